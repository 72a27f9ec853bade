"""make install-library and make uninstall, run as a user runs them, into scratch prefixes.

Usage: make_install_test.py CMAKE CXX CC SOURCE_DIR [--flags=F] [--ldflags=L]

The library alone is built apart (in seconds; the time is printed) and installed: exactly the
header, the archive, the CMake package and the .pc file. Then into a second prefix, and into one
that cannot be made (beneath a plain file), which fails. make uninstall of the failed prefix
removes nothing anywhere; of the second, its files alone, naming it; run again, it says there is
nothing to remove. Exit status 0 when it passed, 1 with the reason on stderr otherwise.
"""

import os
import subprocess
import sys
import tempfile
import time

LIBRARY_FILES = ["include/bswap/bswap.h", "lib/cmake/BswapKernels/BswapKernelsConfig.cmake",
                 "lib/cmake/BswapKernels/BswapKernelsConfigVersion.cmake", "lib/libbswapkernels.a",
                 "lib/pkgconfig/bswap-kernels.pc"]


class Failed(Exception):
    pass


def files(prefix):
    return sorted(os.path.relpath(os.path.join(d, f), prefix) for d, _, names in os.walk(prefix) for f in names)


def make(where, goal, prefix, expect_success=True):
    """make goal PREFIX=prefix in the source tree, everything else it writes in scratch: its output.
    where: (source tree, scratch folder, (C++ compiler, C compiler))."""
    source, scratch, (cxx, cc) = where
    command = ["make", "--no-print-directory", "-C", source, goal, f"PREFIX={prefix}", "JOBS=4",
               f"PYTHON={sys.executable}", f"LIBRARY_BUILD_DIR={os.path.join(scratch, 'build')}",
               f"INSTALL_RECORDS={os.path.join(scratch, 'records')}",
               f"CMAKE_FLAGS=-DCMAKE_CXX_COMPILER={cxx} -DCMAKE_ASM_COMPILER={cc} -DCMAKE_INSTALL_LIBDIR=lib"]
    # A make of its own, not a part of one that runs ctest (its jobserver is not ours).
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False,
                            timeout=600, env=env)
    if (result.returncode == 0) != expect_success:
        raise Failed(f"make {goal} PREFIX={prefix}: exit status {result.returncode}:\n{result.stdout}")
    return result.stdout


def defaults_pass_their_checks(source):
    """make install, install-library and uninstall with PREFIX alone: their other folders' defaults
    must be set before the Makefile checks them (they were not, and make install stopped with
    "INSTALL_RECORDS is empty"). A dry run: the checks run as the Makefile is read."""
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    for goal in ("install", "install-library", "uninstall"):
        result = subprocess.run(["make", "--no-print-directory", "-n", "-C", source, goal, "PREFIX=/nonexistent/prefix"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False, env=env)
        if result.returncode != 0:
            raise Failed(f"make -n {goal} PREFIX=...: exit status {result.returncode}:\n{result.stdout}")


def check(where):
    defaults_pass_their_checks(where[0])
    scratch = where[1]
    first, second = os.path.join(scratch, "first"), os.path.join(scratch, "second prefix")
    start = time.monotonic()
    make(where, "install-library", first)
    print(f"make install-library: configured, built and installed in {time.monotonic() - start:.1f} s")
    if files(first) != LIBRARY_FILES:
        raise Failed(f"make install-library installed {files(first)}, expected {LIBRARY_FILES}")
    print("installed: " + " ".join(files(first)))
    make(where, "install-library", second)
    blocker = os.path.join(scratch, "a file")
    with open(blocker, "w", encoding="utf-8"):
        pass
    unwritable = os.path.join(blocker, "prefix")
    make(where, "install-library", unwritable, expect_success=False)

    said = make(where, "uninstall", unwritable)
    if "nothing to remove" not in said or files(first) != LIBRARY_FILES or files(second) != LIBRARY_FILES:
        raise Failed(f"make uninstall after a failed install touched other prefixes, or said:\n{said}")
    said = make(where, "uninstall", second)
    if f"uninstall {second}: removed {len(LIBRARY_FILES)} installed files" not in said or files(second):
        raise Failed(f"make uninstall PREFIX='{second}' left {files(second)}, and said:\n{said}")
    if files(first) != LIBRARY_FILES:
        raise Failed(f"make uninstall of another prefix removed {sorted(set(LIBRARY_FILES) - set(files(first)))}")
    again = make(where, "uninstall", second)
    if "nothing to remove" not in again or "removed" in again:
        raise Failed(f"make uninstall run again said:\n{again}")
    print(f"make uninstall: {said.strip().splitlines()[-1]}; again: {again.strip().splitlines()[-1]}")


def main(argv):
    args = [arg for arg in argv[1:] if not arg.startswith(("--flags=", "--ldflags="))]
    if len(args) != 4:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 1
    _, cxx, cc, source = args
    with tempfile.TemporaryDirectory() as scratch:
        try:
            check((source, scratch, (cxx, cc)))
        except Failed as e:
            print(f"make_install_test: {e}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
