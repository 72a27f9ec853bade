"""This source tree inside a project of its own (vendored/), as a user's project adds it.

Usage: vendored_test.py add_subdirectory|FetchContent CMAKE CXX CC SOURCE_DIR [--flags=F] [--ldflags=L]

The project is configured with GoogleTest and Google Benchmark out of find_package's reach and
built: only the library's sources are compiled (the wall time and the number of compile steps are
printed), the build tree holds no program of this project's and no tests, and its own program
decodes a big-endian buffer with the library. Installed as it is, nothing of the library's is put
in place; with BSWAP_INSTALL=ON, exactly the library's files (listed). Exit status 0 when it
passed, 1 with the reason on stderr otherwise.
"""

import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.join(HERE, "vendored")
# What a compile step prints, with either generator: "Building CXX object kernels/CMakeFiles/...".
COMPILE_STEP = re.compile(r"Building (C|CXX|ASM) object (\S+)")


class Failed(Exception):
    pass


def run(command, cwd=None):
    """Runs command; its output when it succeeds, else Failed with the command and its output."""
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            check=False, timeout=600)
    if result.returncode != 0:
        raise Failed(f"{' '.join(command)} exited with {result.returncode}:\n{result.stdout}")
    return result.stdout


def configure(cmake, build, way, source, options):
    """Configures the project; the seconds it took."""
    tools = options["tools"]
    start = time.monotonic()
    run([cmake, "-S", PROJECT, "-B", build, f"-DBSWAP_VIA={way}", f"-DBSWAP_SOURCE={source}",
         "-DCMAKE_BUILD_TYPE=Release", f"-DCMAKE_C_COMPILER={tools[1]}", f"-DCMAKE_CXX_COMPILER={tools[0]}",
         f"-DCMAKE_ASM_COMPILER={tools[1]}", f"-DCMAKE_C_FLAGS={options['flags']}",
         f"-DCMAKE_CXX_FLAGS={options['flags']}", f"-DCMAKE_EXE_LINKER_FLAGS={options['ldflags']}",
         "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON", *options["extra"]])
    return time.monotonic() - start


def built_and_timed(cmake, build):
    """Builds; prints the wall time and the compile steps, each of which must be the library's or decode.c."""
    start = time.monotonic()
    out = run([cmake, "--build", build, "--parallel", "4"])
    seconds = time.monotonic() - start
    steps = [m.group(2) for m in COMPILE_STEP.finditer(out)]
    foreign = [s for s in steps if "kernels/" not in s.replace(os.sep, "/") and "decode.c" not in s]
    if foreign or not steps:
        raise Failed(f"compile steps of more than the library: {foreign or 'none at all'}\n{out}")
    print(f"built in {seconds:.1f} s wall time (--parallel 4), {len(steps)} compile steps: "
          + ", ".join(os.path.basename(s) for s in steps))


def programs(build):
    """Every ELF file with an execute bit in the build tree, outside CMake's own compiler checks."""
    found = []
    for folder, dirs, names in os.walk(build):
        dirs[:] = [d for d in dirs if d != "CMakeFiles"]
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path) and os.access(path, os.X_OK):
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        found.append(os.path.relpath(path, build))
    return sorted(found)


def installed(cmake, build, prefix):
    run([cmake, "--install", build, "--prefix", prefix])
    return sorted(os.path.relpath(os.path.join(d, f), prefix) for d, _, names in os.walk(prefix) for f in names)


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return None


def check(way, cmake, source, options, scratch):
    build = os.path.join(scratch, "build")
    print(f"{way}: configured in {configure(cmake, build, way, source, options):.1f} s")
    built_and_timed(cmake, build)
    found = programs(build)
    if found != ["decode"]:
        raise Failed(f"the build tree holds programs beside the project's own decode: {found}")
    tests = run([os.path.join(os.path.dirname(cmake), "ctest"), "--test-dir", build, "-N"])
    if "Total Tests: 0" not in tests:
        raise Failed(f"tests were added to the project:\n{tests}")
    for package in ("GTest_DIR", "benchmark_DIR"):
        if cache_value(build, package) not in (None, f"{package.split('_')[0]}-NOTFOUND"):
            raise Failed(f"{package} was looked for: {cache_value(build, package)}")
    print(run([os.path.join(build, "decode")]).strip())

    nothing = installed(cmake, build, os.path.join(scratch, "default-prefix"))
    if nothing:
        raise Failed(f"installed without BSWAP_INSTALL: {nothing}")
    configure(cmake, build, way, source, dict(options, extra=["-DBSWAP_INSTALL=ON"]))
    libdir = cache_value(build, "CMAKE_INSTALL_LIBDIR")
    files = installed(cmake, build, os.path.join(scratch, "prefix"))
    expected = sorted(["include/bswap/bswap.h", f"{libdir}/libbswapkernels.a", f"{libdir}/pkgconfig/bswap-kernels.pc",
                       f"{libdir}/cmake/BswapKernels/BswapKernelsConfig.cmake",
                       f"{libdir}/cmake/BswapKernels/BswapKernelsConfigVersion.cmake"])
    if files != expected:
        raise Failed(f"installed {files}, expected the library's files {expected}")
    print(f"installed with BSWAP_INSTALL=ON: {' '.join(files)}; without it: nothing")


def main(argv):
    options = dict(arg[2:].split("=", 1) for arg in argv[6:] if arg.startswith(("--flags=", "--ldflags=")))
    if len(argv) - len(options) != 6 or argv[1] not in ("add_subdirectory", "FetchContent"):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 1
    way, cmake, cxx, cc, source = argv[1:6]
    settings = {"tools": (cxx, cc), "flags": options.get("flags", ""), "ldflags": options.get("ldflags", ""),
                "extra": []}
    with tempfile.TemporaryDirectory() as scratch:
        try:
            check(way, cmake, source, settings, scratch)
        except Failed as e:
            print(f"vendored_test {way}: {e}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
