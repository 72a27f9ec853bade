"""The CMake package's version file: which find_package(BswapKernels VERSION) requests it takes.

Usage: package_version_test.py CMAKE PACKAGE_DIR VERSION

PACKAGE_DIR holds the configured BswapKernelsConfig.cmake and BswapKernelsConfigVersion.cmake of
VERSION. A 0.x package takes only requests for its own minor version (0.2.0 answers 0.2 and 0.2.0,
not 0.1, 0.3 or 0), since a 0.x minor release may change the interface; from 1.0 on any request of
the same major version up to its own. Exit status 0 when each request is answered as it should be,
1 with the cases that were not.
"""

import os
import shutil
import subprocess
import sys
import tempfile

PROJECT = """cmake_minimum_required(VERSION 3.21)
project(version_request LANGUAGES NONE)
find_package(BswapKernels ${REQUEST} CONFIG)
if(NOT BswapKernels_FOUND)
  message(FATAL_ERROR "not found")
endif()
message(STATUS "found ${BswapKernels_VERSION}")
"""


def requests(version):
    """(request, whether it is to be found) for a package of version "M.m.p"."""
    major, minor, patch = (int(part) for part in version.split("."))
    cases = [("", True), (f"{major}.{minor}", True), (version, True), (f"{major}.{minor + 1}", False),
             (f"{major + 1}", False), (f"{major}.{minor}.{patch + 1}", False)]
    if minor > 0:
        # The one that matters most: an older minor version of a 0.x package is not compatible.
        cases.append((f"{major}.{minor - 1}", major > 0))
    cases.append((f"{major}", major > 0 or minor == 0))
    return cases


def found(cmake, scratch, prefix, request):
    """Whether a project asking for request finds the package under prefix."""
    build = tempfile.mkdtemp(dir=scratch)
    with open(os.path.join(build, "CMakeLists.txt"), "w", encoding="utf-8") as f:
        f.write(PROJECT)
    result = subprocess.run([cmake, "-S", build, "-B", os.path.join(build, "b"), f"-DREQUEST={request}",
                             f"-DCMAKE_PREFIX_PATH={prefix}"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, check=False, timeout=120)
    return result.returncode == 0, result.stdout


def main(argv):
    if len(argv) != 4:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 1
    cmake, package, version = argv[1:]
    wrong = []
    with tempfile.TemporaryDirectory() as scratch:
        prefix = os.path.join(scratch, "prefix")
        folder = os.path.join(prefix, "lib", "cmake", "BswapKernels")
        os.makedirs(folder)
        for name in ("BswapKernelsConfig.cmake", "BswapKernelsConfigVersion.cmake"):
            shutil.copy(os.path.join(package, name), folder)
        for request, expected in requests(version):
            answer, out = found(cmake, scratch, prefix, request)
            said = "found" if answer else "not found"
            print(f"find_package(BswapKernels {request}) against {version}: {said}")
            if answer != expected:
                wrong.append(f"find_package(BswapKernels {request}) against {version}: {said}, expected the "
                             f"opposite\n{out}")
    for case in wrong:
        print(case, file=sys.stderr)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
