"""The install tree, installed from a build into a temporary prefix and then moved elsewhere (so
that nothing in it may name the prefix it was installed to).

Usage: install_test.py tree|find_package|pkg-config|shared BUILD_DIR CMAKE CXX CC SOURCE_DIR [--flags=F] [--ldflags=L] [--shared=ON|OFF]

CC compiles the consumer's C file (the C driver beside CXX). --flags and
--ldflags are the build's own compiler and linker flags (the sanitizers' runtime, for one): the
consumer is built with them too. --shared: whether BUILD_DIR has libbswapkernels.so.

tree: what a user gets and nothing else (no tests, test helpers or test data), and the script
commands run from another folder on the system python3. find_package, pkg-config: a project of its
own (consumer/) built against the moved copy through the CMake package or the .pc file, and run:
the entry point against a per-byte reversal. shared: the same through Bswap::kernels_shared and
bswap-kernels-shared.pc, from BUILD_DIR or, when it has no shared library, from the library alone
built from SOURCE_DIR with BSWAP_SHARED on; the programs load the .so, which exports only bswap_
names, and the static library's ways in still link the static one beside it. Exit status 0 when it passed, 77 when the way in is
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


def consumer_by_find_package(prefix, scratch, tools, cmake, shared=False):
    """The C++ consumer and the C program built through the CMake package: their paths."""
    build = os.path.join(scratch, "consumer-build" + ("-shared" if shared else ""))
    run([cmake, "-S", CONSUMER, "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}", f"-DCMAKE_CXX_COMPILER={tools.cxx}",
         f"-DCMAKE_C_COMPILER={tools.cc}", f"-DCMAKE_CXX_FLAGS={tools.flags}", f"-DCMAKE_C_FLAGS={tools.flags}",
         f"-DCMAKE_EXE_LINKER_FLAGS={tools.ldflags}", f"-DBSWAP_CONSUMER_SHARED={'ON' if shared else 'OFF'}"])
    run([cmake, "--build", build])
    return os.path.join(build, "consumer"), os.path.join(build, "c_only")


def consumer_by_pkg_config(prefix, scratch, tools, module="bswap-kernels"):
    """The C++ consumer and the C program built with what the module's .pc file says: their paths."""
    cxx, cc, flags, ldflags = tools
    pc = glob.glob(os.path.join(prefix, "**", "pkgconfig", f"{module}.pc"), recursive=True)
    if len(pc) != 1:
        raise Failed(f"one {module}.pc expected under {prefix}, found {pc}")
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(pc[0]))
    # Read as a shell reads it (pkg-config escapes a space in a path with a backslash).
    cflags = shlex.split(run(["pkg-config", "--cflags", module], env=env))
    libs = shlex.split(run(["pkg-config", "--libs", module], env=env))
    warnings = ["-Wall", "-Wextra", "-Wpedantic", "-Werror", *shlex.split(flags)]
    out = os.path.join(scratch, module)
    os.makedirs(out, exist_ok=True)
    c_object = os.path.join(out, "header_is_c.o")
    run([cc, *warnings, *cflags, "-c", os.path.join(CONSUMER, "header_is_c.c"), "-o", c_object])
    program = os.path.join(out, "consumer")
    run([cxx, *warnings, *cflags, os.path.join(CONSUMER, "consumer.cpp"), c_object, *libs, *shlex.split(ldflags),
         "-o", program])
    # A C program linked by the C driver alone, with what the .pc file says.
    c_program = os.path.join(out, "c_only")
    run([cc, *warnings, *cflags, os.path.join(CONSUMER, "c_only.c"), *libs, *shlex.split(ldflags), "-o", c_program])
    return program, c_program


def library_alone(source, scratch, tools, cmake):
    """A build of the library alone with the shared one, as make install-library makes it: its folder."""
    build = os.path.join(scratch, "library-build")
    run([cmake, "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBSWAP_BUILD_TESTS=OFF",
         "-DBSWAP_BUILD_PROGRAMS=OFF", "-DBSWAP_SHARED=ON", f"-DCMAKE_CXX_COMPILER={tools.cxx}",
         f"-DCMAKE_ASM_COMPILER={tools.cc}", f"-DCMAKE_CXX_FLAGS={tools.flags}",
         f"-DCMAKE_SHARED_LINKER_FLAGS={tools.ldflags}"])
    run([cmake, "--build", build, "--target", "bswap_library", "--parallel", "4"])
    return build


def needed(program):
    """The shared libraries program names (DT_NEEDED), as objdump lists them."""
    out = run(["objdump", "-p", program])
    return [line.split()[1] for line in out.splitlines() if line.split()[:1] == ["NEEDED"]]


def check_shared_library(prefix):
    """The installed .so: its soname and the names it exports. The soname's file name."""
    libraries = glob.glob(os.path.join(prefix, "**", "libbswapkernels.so.*.*.*"), recursive=True)
    if len(libraries) != 1:
        raise Failed(f"one libbswapkernels.so.X.Y.Z expected under {prefix}, found {libraries}")
    library = libraries[0]
    version = library.rsplit(".so.", 1)[1].split(".")
    soname = [line.split()[1] for line in run(["objdump", "-p", library]).splitlines() if line.split()[:1] == ["SONAME"]]
    # A 0.x library's soname carries the minor version, a later one its major version alone.
    expected = "libbswapkernels.so." + (".".join(version[:2]) if version[0] == "0" else version[0])
    if soname != [expected]:
        raise Failed(f"{library}: soname {soname}, expected {expected}")
    for link in (expected, "libbswapkernels.so"):
        if os.path.realpath(os.path.join(os.path.dirname(library), link)) != os.path.realpath(library):
            raise Failed(f"{link} does not lead to {os.path.basename(library)}")
    out = run(["nm", "-D", "--defined-only", library])
    exported = sorted(line.split()[-1] for line in out.splitlines() if line.strip())
    foreign = [name for name in exported if not name.startswith("bswap_")]
    if foreign or "bswap_copy16" not in exported:
        raise Failed(f"{library} exports {' '.join(exported)}: only bswap_ names expected")
    print(f"{os.path.basename(library)}, soname {expected}, exports {len(exported)} names, all bswap_: "
          f"{' '.join(exported)}")
    return expected


def check_shared(prefix, scratch, tools, cmake):
    """Programs through each shared way in load the .so; through each static way in they do not."""
    soname = check_shared_library(prefix)
    libdir = os.path.dirname(glob.glob(os.path.join(prefix, "**", "libbswapkernels.so"), recursive=True)[0])
    env = dict(os.environ, LD_LIBRARY_PATH=libdir)
    ways = {"CMake package, Bswap::kernels_shared": (consumer_by_find_package(prefix, scratch, tools, cmake, True), True),
            "bswap-kernels-shared.pc": (consumer_by_pkg_config(prefix, scratch, tools, "bswap-kernels-shared"), True),
            "CMake package, Bswap::kernels": (consumer_by_find_package(prefix, scratch, tools, cmake), False),
            "bswap-kernels.pc": (consumer_by_pkg_config(prefix, scratch, tools), False)}
    for way, (programs, shared) in ways.items():
        for program in programs:
            loads = [name for name in needed(program) if name.startswith("libbswapkernels")]
            if loads != ([soname] if shared else []):
                raise Failed(f"{way}: {os.path.basename(program)} needs {loads or 'no libbswapkernels'}")
            print(f"{way}, {os.path.basename(program)}: {'loads ' + soname if shared else 'static'}; "
                  + run([program], env=env).strip())


def main(argv):
    options = dict(arg[2:].split("=", 1) for arg in argv[7:] if arg.startswith(("--flags=", "--ldflags=", "--shared=")))
    if len(argv) - len(options) != 7 or argv[1] not in ("tree", "find_package", "pkg-config", "shared"):
        print(__doc__.split("\n\n")[1].replace("\n", " "), file=sys.stderr)
        return 1
    way, build, cmake, cxx, cc, source = argv[1:7]
    tools = Toolchain(cxx, cc, options.get("flags", ""), options.get("ldflags", ""))
    if way == "pkg-config" and shutil.which("pkg-config") is None:
        print("skipped: pkg-config is not installed (Debian: pkg-config)")
        return SKIPPED
    with tempfile.TemporaryDirectory() as scratch:
        try:
            if way == "shared" and options.get("shared", "OFF").upper() not in ("ON", "TRUE", "1", "YES"):
                build = library_alone(source, scratch, tools, cmake)
            first, prefix = installed_and_moved(build, cmake, scratch)
            if way == "tree":
                check_tree(first, prefix, build, source, cmake)
                return 0
            if way == "shared":
                check_shared(prefix, scratch, tools, cmake)
                return 0
            if way == "find_package":
                program, c_program = consumer_by_find_package(prefix, scratch, tools, cmake)
            else:
                program, c_program = consumer_by_pkg_config(prefix, scratch, tools)
            print(run([c_program]).strip())
            print(run([program]), end="")
        except Failed as e:
            print(f"install_test {way}: {e}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
