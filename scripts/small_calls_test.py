"""bswap_results.small_calls and the reading of small-call rows: where the library's entry point beats
the inlined loops, and the rows that say call_bytes read apart from the rest."""

import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import test_helpers  # noqa: E402
from bswap_results import reading, small_calls  # noqa: E402

SIZES = (16, 64, 256, 1024, 2048)


def small_entry(pass_name, size, bits=64, placement="in_place", call_bytes=None, phase="one_thread", **counters):
    """A small-call row's repetition as the suite writes it (format 3: with its size class); counters
    are its figures. Six parameters, the identity's fields a test may change, and the figures."""
    row = {"pass": pass_name, "bytes": size, "threads": 1, "phase": phase, "buffers": "own", "element_bits": bits,
           "placement": placement, "size_class": "none", "call_bytes": size if call_bytes is None else call_bytes}
    name = f"{pass_name}/{size}/manual_time"
    return {"name": name, "run_name": name, "run_type": "iteration", "row": row} | counters


def document(*rows):
    return {"context": {"cpu_brand": "X", "tsc_mhz": "1000", "results_format": "3"}, "benchmarks": list(rows)}


def family_rows(entry_ticks, loop_ticks, bits=64, placement="out_of_place", entry="bswap_copy64",
                loop="compiler_inlined_copy64"):
    """The entry point's and the loop's rows at SIZES with those ticks per call (twice the cycles)."""
    rows = []
    for size, e, l in zip(SIZES, entry_ticks, loop_ticks):
        for name, ticks in ((entry, e), (loop, l)):
            rows.append(small_entry(name, size, bits, placement, ticks_per_call=ticks, cycles_per_call=2 * ticks,
                                    ticks_per_element=ticks / (size * 8 / bits)))
    return rows


class Crossover(unittest.TestCase):
    # The size from which the library stays ahead. Catches a first win taken though a loss follows,
    # a tie within the margin counted as a win, a size without both figures counted, and "never"
    # given where the library wins at the largest size.
    def test_the_size_from_which_the_library_stays_ahead(self):
        cases = {
            "always": ([1, 1, 1, 1, 1], [2, 2, 2, 2, 2], 16),
            "never": ([3, 3, 3, 3, 3], [2, 2, 2, 2, 2], None),
            "from the middle": ([5, 5, 2, 2, 2], [3, 3, 3, 3, 3], 256),
            "only at the largest": ([5, 5, 5, 5, 2], [3, 3, 3, 3, 3], 2048),
            "ahead, then behind at the largest": ([1, 1, 1, 1, 5], [3, 3, 3, 3, 3], None),
            "not monotonic: a win below a loss does not count": ([5, 1, 5, 1, 1], [3, 3, 3, 3, 3], 1024),
            "within the margin is no win": ([2.98, 2.98, 2.98, 2.98, 2.98], [3, 3, 3, 3, 3], None),
            "just past the margin is": ([2.96, 2.96, 2.96, 2.96, 2.96], [3, 3, 3, 3, 3], 16),
            "a size without a figure is left out": ([None, 5, 1, 1, 1], [3, None, 3, 3, 3], 256),
            "no figures at all": ([None] * 5, [None] * 5, None),
        }
        for name, (library, peer, expected) in cases.items():
            with self.subTest(name):
                times = list(zip(SIZES, library, peer))
                self.assertEqual(small_calls.crossover(times), expected)
                # The order the sizes come in does not matter.
                self.assertEqual(small_calls.crossover(list(reversed(times))), expected)


class Reading(unittest.TestCase):
    # Small-call rows are read apart, each family with its limit's, and never among the 64-bit rows the
    # main tables show; comparisons (families) still see them. Catches a small call merged into the
    # main figures, a limit row lost, and the per-call counters not read.
    def test_small_calls_are_read_apart_by_family(self):
        ordinary = {"name": "swap_bytes_sse2/4096/manual_time", "run_name": "swap_bytes_sse2/4096/manual_time",
                    "run_type": "iteration", "ticks_per_element": 2.0,
                    "row": {"pass": "swap_bytes_sse2", "bytes": 4096, "threads": 1, "phase": "one_thread",
                            "buffers": "own", "element_bits": 64, "placement": "in_place", "size_class": "L1"}}
        doc = document(ordinary, small_entry("bswap_swap16", 64, 16, ticks_per_call=9.0, cycles_per_call=10.0),
                       small_entry("inplace_copy", 64, ticks_per_call=3.0),
                       small_entry("outofplace_copy", 64, placement="out_of_place", ticks_per_call=4.0))
        self.assertEqual(set(reading.read_results(doc).figures), {("swap_bytes_sse2", 4096)})
        self.assertEqual(reading.read_small_calls(doc), {
            (16, "in_place"): {("bswap_swap16", 64): {"ticks_per_call": 9.0, "cycles_per_call": 10.0},
                               ("inplace_copy", 64): {"ticks_per_call": 3.0}}})
        self.assertIn(("bswap_swap16", 64), dict(reading.usable_rows(doc, families=True)))
        self.assertEqual(reading.read_widths(doc), {})

    # call_bytes is a small call's whole buffer on one thread: a row that says otherwise is no row, and
    # a file without the field (every file before small calls) reads as before, with no small calls.
    def test_a_call_bytes_that_is_not_the_rows_bytes_is_no_row(self):
        cases = {
            "not the bytes": small_entry("bswap_copy64", 64, call_bytes=128, ticks_per_call=1.0),
            "a thread-sweep row": small_entry("bswap_copy64", 64, phase="thread_sweep", ticks_per_call=1.0),
            "not a whole number": small_entry("bswap_copy64", 64, call_bytes=64.0, ticks_per_call=1.0),
        }
        for name, bad in cases.items():
            with self.subTest(name):
                self.assertEqual(reading.read_small_calls(document(bad)), {})
        old = small_entry("bswap_copy64", 64, ticks_per_element=1.0)
        del old["row"]["call_bytes"]
        self.assertEqual(reading.read_small_calls(document(old)), {})
        self.assertEqual(set(reading.read_results(document(old)).figures), {("bswap_copy64", 64)})


class Summary(unittest.TestCase):
    def lines(self, *rows):
        doc = document(*rows)
        results = reading.Results(doc["context"], {}, set(), {}, small_calls=reading.read_small_calls(doc))
        return small_calls.small_call_lines(results)

    # The line names the size from which the entry point beats the loop, or says it never does; the
    # table gives each pass's ticks and cycles per call at each size. Catches the sizes read in the
    # wrong order, the peers' roles swapped and per-element figures shown as per call.
    def test_each_family_names_its_crossover_and_tabulates_per_call(self):
        lines = self.lines(*family_rows([9, 9, 4, 4, 4], [5, 5, 5, 5, 5]),
                           *family_rows([9, 9, 9, 9, 9], [5, 5, 5, 5, 5], 16, "in_place", "bswap_swap16",
                                        "compiler_clang_inlined_swap16"))
        text = "\n".join(lines)
        self.assertIn("- 64-bit, from a read buffer to another: bswap_copy64 beats the compiler's inlined loop "
                      "(compiler_inlined_copy64) from 256 B, 4 against 5 ticks per call there.", lines)
        self.assertIn("- 16-bit, in place: bswap_swap16 never beats clang's inlined loop "
                      "(compiler_clang_inlined_swap16) in the sizes measured.", lines)
        start = lines.index("### 64-bit, from a read buffer to another: ticks per call (core cycles per call)") + 2
        header, table = test_helpers.markdown_table(lines, start)
        self.assertEqual(header, ["pass", "16 B", "64 B", "256 B", "1 KiB", "2 KiB"])
        self.assertEqual(table[0], ["bswap_copy64", "9 (18)", "9 (18)", "4 (8)", "4 (8)", "4 (8)"])
        self.assertEqual(table[1], ["compiler_inlined_copy64", "5 (10)", "5 (10)", "5 (10)", "5 (10)", "5 (10)"])
        self.assertNotIn("(compiler_inlined_swap16)", text)

    # The entry point at a byte offset: its cost per call over the aligned call's at each size, in the
    # family's line, and its row in the table right after the entry point's. Catches the ratio taken
    # the wrong way up, the unaligned row taken for the entry point or for a peer, and a row missing.
    def test_the_unaligned_entry_point_is_given_over_its_aligned_cost(self):
        rows = family_rows([4, 4, 4, 4, 4], [5, 5, 5, 5, 5])
        rows += [small_entry("bswap_copy64_unaligned", size, 64, "out_of_place", ticks_per_call=ticks,
                             cycles_per_call=2 * ticks) for size, ticks in zip(SIZES, [4, 5, 6, 4, 4.1])]
        lines = self.lines(*rows)
        self.assertIn("- 64-bit, from a read buffer to another: bswap_copy64 beats the compiler's inlined loop "
                      "(compiler_inlined_copy64) from 16 B (the smallest measured), 4 against 5 ticks per call "
                      "there; at a byte offset of 1 (bswap_copy64_unaligned) a call takes, against an aligned one, "
                      "1.00x at 16 B, 1.25x at 64 B, 1.50x at 256 B, 1.00x at 1 KiB, 1.02x at 2 KiB.", lines)
        start = lines.index("### 64-bit, from a read buffer to another: ticks per call (core cycles per call)") + 2
        _, table = test_helpers.markdown_table(lines, start)
        self.assertEqual([row[0] for row in table],
                         ["bswap_copy64", "bswap_copy64_unaligned", "compiler_inlined_copy64"])
        self.assertEqual(table[1][1:], ["4 (8)", "5 (10)", "6 (12)", "4 (8)", "4.1 (8.2)"])

    # The answer's line names each family's size against the build compiler's loop, not clang's.
    def test_the_answer_names_each_familys_size(self):
        # bswap_swap16 beats clang's loop everywhere and the build compiler's nowhere.
        clang = [small_entry("compiler_clang_inlined_swap16", size, 16, ticks_per_call=20.0) for size in SIZES]
        doc = document(*family_rows([9, 9, 4, 4, 4], [5, 5, 5, 5, 5]),
                       *family_rows([9, 9, 9, 9, 9], [5, 5, 5, 5, 5], 16, "in_place", "bswap_swap16",
                                    "compiler_inlined_swap16"), *clang)
        self.assertEqual(small_calls.answer_lines(reading.read_small_calls(doc)),
                         ["Small calls (16 B to 2 KiB), where the library beats the compiler's loop inlined in the "
                          "caller: bswap_swap16 never, bswap_copy64 from 256 B.", ""])

    def test_a_run_without_small_calls_has_no_part(self):
        self.assertEqual(small_calls.small_call_lines(reading.Results({}, {}, set(), {})), [])
        self.assertEqual(small_calls.answer_lines({}), [])


if __name__ == "__main__":
    unittest.main()
