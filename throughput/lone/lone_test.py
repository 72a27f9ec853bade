"""bswap-lone run as lone_check.py runs it: two short real runs checked field by field, and its
refusals, each one line on stderr with exit status 2 and nothing on stdout.

Catches a field missing or renamed, cycles counted per 64-bit word instead of per element of the
pass's width, the entry point's kernel not reported as BSWAP_KERNEL picked it, and a bad argument
taken silently or answered with a crash.

Usage: lone_test.py PATH_TO_BSWAP_LONE
"""

import json
import os
import subprocess
import sys
import unittest

LONE = None
FIELDS = {"pass", "bytes", "ticks_per_pass", "cycles_per_element", "cycles_per_call", "bytes_per_tick", "regions",
          "cpu", "entry_point_kernel"}


def run(*args, kernel=None):
    environment = {k: v for k, v in os.environ.items() if k != "BSWAP_KERNEL"}
    if kernel is not None:
        environment["BSWAP_KERNEL"] = kernel
    return subprocess.run([LONE, *args], capture_output=True, text=True, env=environment, timeout=60, check=False)


def strict_json(text):
    def refuse(constant):
        raise ValueError(f"not JSON: {constant}")

    return json.loads(text, parse_constant=refuse)


class LonePass(unittest.TestCase):
    # Passes every x86-64 runs: a 64-bit kernel in place, the library's 16-bit copy, whose buffer
    # holds the destination and the source, and a small call of the compiler's 32-bit copy inlined
    # in its region's loop of calls. (pass, bytes, BSWAP_KERNEL, element bits)
    CASES = [("swap_bytes_sse2", 4096, None, 64), ("bswap_copy16", 16384, "swap_bytes_bswap64", 16),
             ("compiler_inlined_copy32", 16, None, 32)]

    @classmethod
    def setUpClass(cls):
        cls.results = {}
        for name, size, kernel, _ in cls.CASES:
            cls.results[name] = run(name, str(size), "--regions=50", kernel=kernel)

    def test_each_run_gives_one_line_of_json_with_every_field(self):
        for name, size, _, bits in self.CASES:
            with self.subTest(name):
                result = self.results[name]
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertEqual(result.stdout.count("\n"), 1, result.stdout)
                figures = strict_json(result.stdout)
                self.assertEqual(set(figures), FIELDS)
                self.assertEqual((figures["pass"], figures["bytes"], figures["regions"]), (name, size, 50))
                self.assertIn(figures["cpu"], os.sched_getaffinity(0))
                for counter in ("ticks_per_pass", "cycles_per_element", "bytes_per_tick"):
                    self.assertGreater(figures[counter], 0, counter)
                self.assertAlmostEqual(figures["bytes_per_tick"] * figures["ticks_per_pass"], size, delta=size * 1e-6)
                # A call is one pass: its cycles are every element's.
                self.assertAlmostEqual(figures["cycles_per_call"], figures["cycles_per_element"] * size * 8 / bits,
                                       delta=figures["cycles_per_call"] * 1e-6)

    def test_cycles_are_per_element_of_the_pass_width(self):
        # Cycles per tick, from each run's figures, is the core's clock over the counter's: the same
        # for both runs within the clock's own moves. Elements counted as 64-bit words for the 16-bit
        # copy would make its reading 4x the other's.
        clock = []
        for name, size, _, bits in self.CASES:
            result = self.results[name]
            self.assertEqual(result.returncode, 0, result.stderr)
            figures = strict_json(result.stdout)
            clock.append(figures["cycles_per_element"] * (size * 8 / bits) / figures["ticks_per_pass"])
        self.assertLess(max(clock) / min(clock), 2, clock)

    def test_the_entry_point_runs_the_kernel_bswap_kernel_names(self):
        result = self.results["bswap_copy16"]
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(strict_json(result.stdout)["entry_point_kernel"], "swap_bytes_bswap64")

    def test_the_passes_it_knows_are_listed(self):
        result = run("--list")
        self.assertEqual(result.returncode, 0, result.stderr)
        names = result.stdout.split()
        for name in ("swap_bytes_sse2", "bswap_swap_bytes", "compiler_bswap64", "bswap_copy16", "copy16_scalar",
                     "bswap_swap32_unaligned", "inplace_copy_16x4", "outofplace_copy_16x4", "compiler_inlined_swap16",
                     "compiler_inlined_bswap64"):
            self.assertIn(name, names)
        self.assertEqual(len(names), len(set(names)), "a name listed twice")

    def test_bad_arguments_are_refused_in_one_line(self):
        cases = [
            (["no_such_pass", "4096"], "no pass named no_such_pass"),
            (["swap_bytes_sse2", "100"], "multiple of 16"),
            (["swap_bytes_sse2", "0"], "multiple of 16"),
            (["swap_bytes_sse2", "8"], "multiple of 16"),
            (["swap_bytes_sse2", "4096x"], "multiple of 16"),
            (["swap_bytes_sse2"], "usage"),
            (["swap_bytes_sse2", "4096", "--regions=0"], "--regions=0"),
            (["swap_bytes_sse2", "4096", "--pin_cpu=-1"], "--pin_cpu=-1"),
            (["swap_bytes_sse2", "4096", "--pin_cpu=1023"], "may run on CPUs"),
            (["swap_bytes_sse2", "4096", "--verbose"], "unknown option --verbose"),
        ]
        for args, words in cases:
            with self.subTest(args):
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn(words, result.stderr)

    def test_a_kernel_name_the_library_would_ignore_is_refused(self):
        result = run("bswap_swap_bytes", "4096", "--regions=1", kernel="swap_bytes_nonsense")
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertIn('BSWAP_KERNEL="swap_bytes_nonsense": no kernel or level has that name', result.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: lone_test.py PATH_TO_BSWAP_LONE")
    LONE = sys.argv.pop(1)
    unittest.main()
