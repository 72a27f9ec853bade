"""The install tree, installed from a build into a temporary prefix and then moved elsewhere (so
that nothing in it may name the prefix it was installed to).

Usage: install_test.py tree|find_package|pkg-config BUILD_DIR CMAKE CXX CC SOURCE_DIR [--flags=F] [--ldflags=L]

CC compiles the consumer's C file (the C driver beside CXX). --flags and
--ldflags are the build's own compiler and linker flags (the sanitizers' runtime, for one): the
consumer is built with them too.

tree: what a user gets and nothing else (no tests, test helpers or test data), and the script
commands run from another folder on the system python3. find_package, pkg-config: a project of its
own (consumer/) built against the moved copy through the CMake package or the .pc file, and run:
the entry point against a per-byte reversal. Exit status 0 when it passed, 77 when the way in is
not installed here (pkg-config), 1 with the reason on stderr otherwise.
"""

import glob
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
from collections import namedtuple

HERE = os.path.dirname(os.path.abspath(__file__))
CONSUMER = os.path.join(HERE, "consumer")
SKIPPED = 77
# Installed or not, what each script command is named for.
COMMANDS = {"bswap-summarize": "summarize_throughput.py", "bswap-plot": "plot_throughput.py",
            "bswap-compare": "compare_throughput.py", "bswap-compare-builds": "compare_builds.py",
            "bswap-report-html": "report_html.py", "bswap-history": "history_throughput.py"}
# The package the commands import, beside them.
PACKAGE = "bswap_results"


def modules(source):
    """What the commands need beside them: every module of the package, and the format's vocabulary."""
    package = os.path.join(source, "scripts", PACKAGE)
    return ["results_format.json"] + [f"{PACKAGE}/{name}" for name in sorted(os.listdir(package)) if name.endswith(".py")]
# What builds the consumer: the C++ and C drivers and the build's own compiler and linker flags.
Toolchain = namedtuple("Toolchain", "cxx cc flags ldflags")


class Failed(Exception):
    pass


def run(command, cwd=None, env=None):
    """Runs command; its output when it succeeds, else Failed with the command and its output."""
    result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            check=False, timeout=300)
    if result.returncode != 0:
        raise Failed(f"{' '.join(command)} exited with {result.returncode}:\n{result.stdout}")
    return result.stdout


def installed_and_moved(build, cmake, scratch):
    """(the prefix installed to, the prefix it was moved to) of a copy installed from build."""
    # A relative prefix, from the working folder, as `make install PREFIX=inst` gives; then moved to
    # one with a space in it, which every way in must take.
    first = os.path.join(scratch, "installed")
    run([cmake, "--install", os.path.abspath(build), "--prefix", "installed"], cwd=scratch)
    moved = os.path.join(scratch, "moved prefix")
    os.rename(first, moved)
    return first, moved


def check_tree(first, prefix, build, source, cmake):
    files = {os.path.relpath(os.path.join(d, f), prefix) for d, _, names in os.walk(prefix) for f in names}
    scripts = "share/bswap-bench/scripts"
    expected = ["bin/bswap-bench", "include/bswap/bswap.h", "share/doc/bswap-bench/README.md"]
    expected += [f"share/doc/bswap-bench/docs/{page}.md" for page in ("library", "suite", "comparing", "architecture", "adding-a-kernel")]
    expected += [f"bin/{c}" for c in COMMANDS] + [f"{scripts}/{s}" for s in list(COMMANDS.values()) + modules(source)]
    if os.path.exists(os.path.join(build, "throughput", "bswap-throughput")):
        expected.append("bin/bswap-throughput")
    missing = [f for f in expected if f not in files]
    for suffix in ("libbswapkernels.a", "cmake/BswapKernels/BswapKernelsConfig.cmake", "pkgconfig/bswap-kernels.pc"):
        if not any(f.endswith("/" + suffix) for f in files):
            missing.append(f"*/{suffix}")
    if missing:
        raise Failed("not installed: " + ", ".join(missing))
    unwanted = sorted(f for f in files if "test" in os.path.basename(f) or "/testdata/" in f or "__pycache__" in f
                      or "browser_check" in f)
    if unwanted:
        raise Failed("installed, but only the project's tests need it: " + ", ".join(unwanted))
    for name in files:
        with open(os.path.join(prefix, name), "rb") as f:
            if first.encode() in f.read():
                raise Failed(f"{name} names the prefix it was installed to: the tree cannot be moved")

    # Each command from another folder, with no python3 on PATH but the system's: the wrapper must
    # find its script and the script its modules. A summary of a small results file, then each
    # command without arguments: one line on stderr and a non-zero exit, not a traceback.
    elsewhere = tempfile.mkdtemp(dir=os.path.dirname(prefix))
    env = dict(os.environ, PATH="/usr/bin:/bin")
    results = os.path.join(source, "scripts", "testdata", "throughput_small.json")
    summary = os.path.join(elsewhere, "summary.md")
    out = run([os.path.join(prefix, "bin", "bswap-summarize"), results, summary], cwd=elsewhere, env=env)
    if "the verdict" not in out or not os.path.exists(summary):
        raise Failed(f"bswap-summarize wrote no verdict:\n{out}")
    for command in COMMANDS:
        result = subprocess.run([os.path.join(prefix, "bin", command)], cwd=elsewhere, env=env, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, timeout=60)
        if result.returncode == 0 or len(result.stderr.strip().splitlines()) != 1:
            raise Failed(f"{command} without arguments: exit status {result.returncode}, one line on stderr "
                         f"expected, got:\n{result.stderr}")
        if not result.stderr.startswith(f"{command}: ") or ".py" in result.stderr:
            raise Failed(f"{command} does not name itself as installed: {result.stderr.strip()}")
        # --help: what the command does, under its own name, and exit status 0.
        helped = subprocess.run([os.path.join(prefix, "bin", command), "--help"], cwd=elsewhere, env=env, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, timeout=60)
        if helped.returncode != 0 or command not in helped.stdout or ".py" in helped.stdout.split("\n", 3)[0]:
            raise Failed(f"{command} --help: exit status {helped.returncode}:\n{helped.stdout}{helped.stderr}")
    cache = [d for d, _, _ in os.walk(prefix) if os.path.basename(d) == "__pycache__"]
    if cache:
        raise Failed(f"running the commands wrote {cache[0]} into the installed tree")
    # Uninstalled by the manifest of a fresh install: nothing of the project's is left.
    again = os.path.join(os.path.dirname(prefix), "again")
    run([cmake, "--install", build, "--prefix", again])
    run([sys.executable, os.path.join(source, "tools", "uninstall.py"), os.path.join(build, "install_manifest.txt")])
    left = [os.path.join(d, f) for d, _, names in os.walk(again) for f in names]
    if left:
        raise Failed(f"uninstall left {len(left)} files, such as {left[0]}")
    print(f"the install tree holds {len(files)} files, no tests; the commands run from any folder; "
          "uninstalled, nothing is left")


def consumer_by_find_package(prefix, scratch, tools, cmake):
    build = os.path.join(scratch, "consumer-build")
    run([cmake, "-S", CONSUMER, "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}", f"-DCMAKE_CXX_COMPILER={tools.cxx}",
         f"-DCMAKE_C_COMPILER={tools.cc}", f"-DCMAKE_CXX_FLAGS={tools.flags}", f"-DCMAKE_C_FLAGS={tools.flags}",
         f"-DCMAKE_EXE_LINKER_FLAGS={tools.ldflags}"])
    run([cmake, "--build", build])
    print(run([os.path.join(build, "c_only")]).strip())
    return os.path.join(build, "consumer")


def consumer_by_pkg_config(prefix, scratch, tools):
    cxx, cc, flags, ldflags = tools
    pc = glob.glob(os.path.join(prefix, "**", "pkgconfig", "bswap-kernels.pc"), recursive=True)
    if len(pc) != 1:
        raise Failed(f"one bswap-kernels.pc expected under {prefix}, found {pc}")
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(pc[0]))
    # Read as a shell reads it (pkg-config escapes a space in a path with a backslash).
    cflags = shlex.split(run(["pkg-config", "--cflags", "bswap-kernels"], env=env))
    libs = shlex.split(run(["pkg-config", "--libs", "bswap-kernels"], env=env))
    warnings = ["-Wall", "-Wextra", "-Wpedantic", "-Werror", *shlex.split(flags)]
    c_object = os.path.join(scratch, "header_is_c.o")
    run([cc, *warnings, *cflags, "-c", os.path.join(CONSUMER, "header_is_c.c"), "-o", c_object])
    program = os.path.join(scratch, "consumer")
    run([cxx, *warnings, *cflags, os.path.join(CONSUMER, "consumer.cpp"), c_object, *libs, *shlex.split(ldflags),
         "-o", program])
    # A C program linked by the C driver alone, with what the .pc file says.
    c_program = os.path.join(scratch, "c_only")
    run([cc, *warnings, *cflags, os.path.join(CONSUMER, "c_only.c"), *libs, *shlex.split(ldflags), "-o", c_program])
    print(run([c_program]).strip())
    return program


def main(argv):
    options = dict(arg[2:].split("=", 1) for arg in argv[7:] if arg.startswith(("--flags=", "--ldflags=")))
    if len(argv) - len(options) != 7 or argv[1] not in ("tree", "find_package", "pkg-config"):
        print(__doc__.split("\n\n")[1].replace("\n", " "), file=sys.stderr)
        return 1
    way, build, cmake, cxx, cc, source = argv[1:7]
    tools = Toolchain(cxx, cc, options.get("flags", ""), options.get("ldflags", ""))
    if way == "pkg-config" and shutil.which("pkg-config") is None:
        print("skipped: pkg-config is not installed (Debian: pkg-config)")
        return SKIPPED
    with tempfile.TemporaryDirectory() as scratch:
        try:
            first, prefix = installed_and_moved(build, cmake, scratch)
            if way == "tree":
                check_tree(first, prefix, build, source, cmake)
                return 0
            if way == "find_package":
                program = consumer_by_find_package(prefix, scratch, tools, cmake)
            else:
                program = consumer_by_pkg_config(prefix, scratch, tools)
            print(run([program]), end="")
        except Failed as e:
            print(f"install_test {way}: {e}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
