"""BSWAP_KERNEL as the library takes it: a name it can use runs silently; any other value gives one
line on stderr, once per process however many threads race on the first call, with the value
quoted, escaped and cut short, the reason, and the kernel it runs instead (the one it picks
unset), which it then runs.

Usage: override_message_test.py PROBE (override_message_probe.cpp's program).
"""

import os
import subprocess
import sys
import unittest

PROBE = None
UNKNOWN = (b"no kernel or level has that name (the levels: scalar, ssse3, avx2, avx512; the kernels: "
           b"swap_bytes_reference, swap_bytes_sse2, swap_bytes_bswap64, swap_bytes_movbe, swap_bytes_ssse3, "
           b"swap_bytes_avx2, swap_bytes_avx512, or one of another width or placement, such as copy16_avx2 or "
           b"swap64_avx2; any case)")


def run(value):
    env = {k: v for k, v in os.environb.items() if k != b"BSWAP_KERNEL"}
    if value is not None:
        env[b"BSWAP_KERNEL"] = value
    return subprocess.run([PROBE], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


class OverrideMessage(unittest.TestCase):
    def setUp(self):
        unset = run(None)
        self.assertEqual((unset.returncode, unset.stderr), (0, b""))
        self.default = unset.stdout.strip()

    def test_a_name_the_library_takes_runs_silently(self):
        for value, kernel in [(b"", self.default), (b"scalar", b"swap_bytes_bswap64"),
                              (b"SWAP64_Scalar", b"swap_bytes_bswap64"), (b"copy32_scalar", b"swap_bytes_bswap64"),
                              (b"swap_bytes_reference", b"swap_bytes_reference")]:
            with self.subTest(value):
                result = run(value)
                self.assertEqual((result.returncode, result.stderr, result.stdout.strip()), (0, b"", kernel))

    # Catches a value copied out raw (a CR that overwrites the line, an escape sequence the terminal
    # acts on), a value of any length copied in whole, a line per thread or per call, and a refused
    # value that runs anything but the default.
    def test_any_other_value_gives_one_quoted_line_and_runs_the_default(self):
        cases = [
            (b"no_such_kernel", b'"no_such_kernel"', UNKNOWN),
            (b" scalar", b'" scalar"', UNKNOWN),
            (b"scalar\n", b'"scalar\\x0a"', UNKNOWN),
            (b"avx2\r\x1b[2J", b'"avx2\\x0d\\x1b[2J"', UNKNOWN),
            (b'say "hi" \\o/', b'"say \\"hi\\" \\\\o/"', UNKNOWN),
            (b"caf\xc3\xa9\xff", b'"caf\\xc3\\xa9\\xff"', UNKNOWN),
            (b"x" * 5000, b'"' + b"x" * 64 + b'"...', UNKNOWN),
            (b"swap_bytes_sse2", b'"swap_bytes_sse2"',
             b"swap_bytes_sse2 needs 16-byte aligned elements, and the entry point takes a pointer of any alignment"),
        ]
        for value, shown, why in cases:
            with self.subTest(value[:20]):
                result = run(value)
                self.assertEqual(result.returncode, 0, result.stderr)
                expected = b"bswap: BSWAP_KERNEL=" + shown + b": " + why + b"; running " + self.default + b"\n"
                self.assertEqual(result.stderr, expected)
                self.assertEqual(result.stdout.strip(), self.default)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    PROBE = sys.argv.pop()
    unittest.main()
