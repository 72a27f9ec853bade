"""The public header in every mode a user's build may put it in: C89 to C17 and C++98 to C++20, each
at -O0, -O1, -O2, -Os and -O3, for the baseline x86-64 and for AVX2 (where the header swaps arrays
in the caller's own vectors), with gcc, g++, clang and clang++ wherever they are installed; every
one warning-free under -Wall -Wextra -Wpedantic -Werror. The C program that checks every function
against a per-byte reversal is then built in each optimisation mode, linked with the archive and run
(the AVX2 builds only where this CPU has AVX2).

Usage: header_modes_test.py ARCHIVE INCLUDE_DIR PROGRAM [COMPILER...] [--ldflags=FLAGS]. Exit
status 0 when every build and run passed, 1 with each failure's command and output otherwise.
"""

import concurrent.futures
import os
import platform
import shutil
import subprocess
import sys
import tempfile

C_STANDARDS = ("c89", "c99", "c11", "c17")
CXX_STANDARDS = ("c++98", "c++11", "c++17", "c++20")
LEVELS = (["-O0"], ["-O1"], ["-O2"], ["-Os"], ["-O3"])
WARNINGS = ["-Wall", "-Wextra", "-Wpedantic", "-Werror"]

# Every function, called by name: the header's inline code where the mode has it.
CALLS = """#include <bswap/bswap.h>
int call_every_function(void* d, const void* s, size_t n);
int call_every_function(void* d, const void* s, size_t n) {
    bswap_swap16(d, n);
    bswap_swap32(d, n);
    bswap_swap64(d, n);
    bswap_swap_bytes((uint64_t*)d, n);
    return bswap_copy16(d, s, n) + bswap_copy32(d, s, n) + bswap_copy64(d, s, n);
}
"""


def cpu_has_avx2():
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            return any(line.startswith("flags") and " avx2" in line for line in cpuinfo)
    except OSError:
        return False


def run(command):
    """None where the command succeeded, else the command and what it printed."""
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    if done.returncode == 0:
        return None
    return f"{' '.join(command)}\n(exit status {done.returncode})\n{done.stdout}"


def is_cxx(compiler):
    name = os.path.basename(compiler)
    return "++" in name or name.startswith("c++")


def main(argv):
    flags = [a for a in argv[1:] if a.startswith("--ldflags=")]
    args = [a for a in argv[1:] if a not in flags]
    if len(args) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    archive, include, program = args[:3]
    ldflags = " ".join(f[len("--ldflags="):] for f in flags).split()
    compilers = []
    for name in [*args[3:], "gcc", "clang", "g++", "clang++"]:
        path = shutil.which(name)
        # One of each driver (clang and clang++ may be links to one program, which each name runs as
        # the one language).
        seen = [(os.path.realpath(c), is_cxx(c)) for c in compilers]
        if path is not None and (os.path.realpath(path), is_cxx(path)) not in seen:
            compilers.append(path)
    x86 = platform.machine() in ("x86_64", "AMD64")
    targets = [[]] + ([["-mavx2"]] if x86 else [])
    avx2_runs = cpu_has_avx2()
    with tempfile.TemporaryDirectory() as scratch:
        sources = {}
        for suffix in ("c", "cpp"):
            sources[suffix] = os.path.join(scratch, f"calls.{suffix}")
            with open(sources[suffix], "w") as out:
                out.write(CALLS)
        jobs = []
        for compiler in compilers:
            cxx = is_cxx(compiler)
            for standard in CXX_STANDARDS if cxx else C_STANDARDS:
                for level in LEVELS:
                    for target in targets:
                        jobs.append([compiler, f"-std={standard}", *level, *target, *WARNINGS, "-I", include, "-c",
                                     sources["cpp" if cxx else "c"], "-o", os.devnull])
        checks = []
        for compiler in (c for c in compilers if not is_cxx(c)):
            for level in LEVELS:
                for target in targets:
                    exe = os.path.join(scratch, f"check_{len(checks)}")
                    checks.append(([compiler, "-std=c11", *level, *target, *WARNINGS, "-I", include, program, archive,
                                    *ldflags, "-o", exe], exe if avx2_runs or not target else None))
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            failures = [f for f in pool.map(run, jobs) if f is not None]
            built = list(pool.map(run, [command for command, _ in checks]))
            failures += [f for f in built if f is not None]
            runs = [[exe] for (_, exe), b in zip(checks, built) if b is None and exe is not None]
            failures += [f for f in pool.map(run, runs) if f is not None]
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        print(f"{len(failures)} of {len(jobs) + len(checks) + len(runs)} builds and runs failed", file=sys.stderr)
        return 1
    skipped = "" if avx2_runs or not x86 else " (the AVX2 programs built, not run: this CPU lacks AVX2)"
    print(f"{len(jobs)} compiles with {', '.join(os.path.basename(c) for c in compilers)} warning-free; "
          f"{len(checks)} programs built, {len(runs)} of them run against the oracle{skipped}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
