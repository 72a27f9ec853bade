"""clang++'s loops in the suite are clang's: the object the build compiled them into says clang made
it, and each of their functions in the linked suite is that object's code, instruction for
instruction (catches the build's own compiler standing in for clang++, and a function of the same
name from elsewhere linked in its place).

Usage: clang_loops_test.py CLANG_LOOPS_OBJECT BSWAP_THROUGHPUT
"""

import re
import subprocess
import sys
import unittest

OBJECT = SUITE = None
LOOPS = ("bswap64", "swap16", "swap32", "copy16", "copy32", "copy64")
SYMBOLS = [f"compiler_clang_{loop}" for loop in LOOPS] + [f"compiler_clang_inlined_{loop}_region" for loop in LOOPS]


def instructions(path, symbol):
    """The mnemonics and register operands of symbol's instructions in path's objdump listing (addresses,
    offsets and relocations differ between an object and a linked program; the instructions do not)."""
    listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "--no-addresses", f"--disassemble={symbol}",
                              path], capture_output=True, text=True, check=True).stdout
    body = listing.split(f"<{symbol}>:", 1)[1] if f"<{symbol}>:" in listing else ""
    found = []
    for line in body.splitlines():
        if line.startswith("\t") and line.strip() and not line.strip().startswith("..."):
            text = line.strip()
            found.append((text.split()[0], tuple(re.findall(r"%[a-z0-9]+", text))))
    return found


class ClangLoops(unittest.TestCase):
    def test_the_object_is_clangs(self):
        comment = subprocess.run(["readelf", "-p", ".comment", OBJECT], capture_output=True, text=True,
                                 check=True).stdout
        self.assertRegex(comment, r"clang version")
        self.assertNotIn("GCC:", comment)

    def test_the_suites_clang_loops_are_the_objects_code(self):
        for symbol in SYMBOLS:
            with self.subTest(symbol):
                mine = instructions(OBJECT, symbol)
                self.assertGreater(len(mine), 3, f"{symbol} not found in {OBJECT}")
                self.assertEqual(instructions(SUITE, symbol), mine)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        sys.exit(2)
    OBJECT, SUITE = sys.argv[1:3]
    del sys.argv[1:3]
    unittest.main()
