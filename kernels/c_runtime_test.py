"""The archive users link needs nothing but the C library: no C++ runtime (operator new, __cxa_*
guards and exceptions, the personality routine, typeinfo), so that a C program links it with the C
driver alone, and runs every function correctly, in main and at exit.

Usage: c_runtime_test.py ARCHIVE NM CC PROGRAM INCLUDE_DIR [--ldflags=FLAGS]. Exit status 0 when it
holds, 1 with the names or the program's output otherwise.
"""

import os
import subprocess
import sys
import tempfile

from public_symbols_test import symbols as names

# What only the C++ runtime (or the unwinder it brings) defines.
CXX_RUNTIME = ("_Z", "__cxa_", "__gxx_personality", "_Unwind_", "__dso_handle")
# Defined by the link itself, or by the sanitizers' runtimes in a sanitized build.
NOT_LIBC = ("_GLOBAL_OFFSET_TABLE_", "__asan_", "__ubsan_", "__sanitizer_", "__lsan_")


def libc_names(nm, cc):
    """The names libc.so.6 defines, or None where the driver does not say where it is."""
    path = subprocess.run([cc, "-print-file-name=libc.so.6"], check=True, stdout=subprocess.PIPE,
                          text=True).stdout.strip()
    if not os.path.isabs(path):
        return None
    return names(nm, path, "--dynamic", "--defined-only")


def main(argv):
    flags = [a for a in argv[1:] if a.startswith("--ldflags=")]
    args = [a for a in argv[1:] if a not in flags]
    if len(args) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    archive, nm, cc, program, include = args
    ldflags = " ".join(f[len("--ldflags="):] for f in flags).split()
    needed = names(nm, archive, "--undefined-only")
    runtime = sorted(n for n in needed if n.startswith(CXX_RUNTIME))
    libc = libc_names(nm, cc)
    foreign = sorted(n for n in needed if libc is not None and n not in libc and not n.startswith(NOT_LIBC))
    if runtime or foreign:
        for what, found in (("needs the C++ runtime", runtime), ("needs what libc does not define", foreign)):
            if found:
                print(f"{archive}: {what}: {' '.join(found)}", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as scratch:
        exe = os.path.join(scratch, "c_program")
        # No -O: the header's inline code stays out, and every call reaches the library.
        build = subprocess.run([cc, "-std=c11", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-I", include, program,
                                archive, *ldflags, "-o", exe], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
        if build.returncode != 0:
            print(f"{cc} could not link {program} with {archive} alone:\n{build.stdout}", file=sys.stderr)
            return 1
        run = subprocess.run([exe], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    if run.returncode != 0 or "at exit: every function" not in run.stdout:
        print(f"the C program failed (exit status {run.returncode}):\n{run.stdout}{run.stderr}", file=sys.stderr)
        return 1
    print(f"{archive} needs only libc: {' '.join(sorted(needed))}")
    print(run.stdout, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
