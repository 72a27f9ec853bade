"""The library users link leaves only its own names: every symbol it defines for other objects to
see starts with bswap_, and what it needs from elsewhere is never a name of the project's (that it
needs nothing but the C library is c_runtime_test.py's to check).

Usage: public_symbols_test.py ARCHIVE NM. Exit status 0 when it holds, 1 with the names otherwise.

Catches the library's insides exported under plain names (cpuid, cpu_features, kernel_levels,
BYTE_REVERSAL_MASK and the kernels themselves, in C and C++), which a program's own definitions
replaced without a word, and which made a program with its own BYTE_REVERSAL_MASK fail to link.
"""

import subprocess
import sys

PROJECT_NAMES = ("swap_bytes_", "swap16_", "swap32_", "copy16_", "copy32_", "copy64_", "BYTE_REVERSAL", "MASK_BYTES",
                 "cpuid", "cpu_features", "kernel_levels", "find_kernel", "choose_kernel",
                 "choose_entry_point_kernels_again")


def symbols(nm, archive, *flags):
    out = subprocess.run([nm, "--format=posix", *flags, archive], check=True, stdout=subprocess.PIPE,
                         text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        # "name type [value size]"; the archive's member lines end with ':'; a shared library's
        # versioned names (malloc@@GLIBC_2.2.5) by their name alone.
        if len(parts) >= 2 and not parts[0].endswith(":") and not line.endswith(":"):
            names.add(parts[0].split("@")[0])
    return names


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    archive, nm = argv[1], argv[2]
    exported = symbols(nm, archive, "--extern-only", "--defined-only")
    foreign = sorted(n for n in exported if not n.startswith("bswap_"))
    needed = symbols(nm, archive, "--undefined-only")
    ours = sorted(n for n in needed if any(p in n for p in PROJECT_NAMES))
    expected = {"bswap_swap16", "bswap_swap32", "bswap_swap64", "bswap_copy16", "bswap_copy32", "bswap_copy64",
                "bswap_swap_bytes", "bswap_kernel_of", "bswap_kernel_for", "bswap_kernel_name",
                "bswap_library_swap16", "bswap_library_swap32", "bswap_library_swap64", "bswap_library_swap_bytes",
                "bswap_library_copy16", "bswap_library_copy32", "bswap_library_copy64"}
    missing = sorted(expected - exported)
    if foreign or ours or missing:
        for what, names in (("exported without the bswap_ prefix", foreign), ("needed from outside", ours),
                            ("not exported", missing)):
            if names:
                print(f"{archive}: {what}: {' '.join(names)}", file=sys.stderr)
        return 1
    print(f"{archive} exports {len(exported)} names, all bswap_: {' '.join(sorted(exported))}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
