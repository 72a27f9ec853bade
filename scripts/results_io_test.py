"""results_io.py: what the scripts read from a results document."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import results_io
import test_helpers
from test_helpers import FORMAT_2, as_format_1, entry


def row(name, aggregate=None, **fields):
    """An entry of pass/size name ("swap_bytes_sse2/4096"), as the suite writes it."""
    pass_name, size = name.split("/")
    return entry(pass_name, int(size), aggregate=aggregate, **fields)


# swap_bytes_sse2/4096's median row differs from its repetitions' median on purpose: it must win.
DOCUMENT = {"context": {"cpu_brand": "X"} | FORMAT_2, "benchmarks": [
    row("swap_bytes_sse2/4096", ticks_per_element=3.0),
    row("swap_bytes_sse2/4096", ticks_per_element=1.0, vs_limit=float("nan")),
    row("swap_bytes_sse2/4096", ticks_per_element=2.0),
    row("swap_bytes_sse2/4096", "mean", ticks_per_element=9.0),
    row("swap_bytes_sse2/4096", "median", ticks_per_element=2.5),
    row("swap_bytes_sse2/4096", "cv", ticks_per_element=0.1),
    row("swap_bytes_sse2/4096", ticks_per_element=100.0, error_occurred=True),
    row("swap_bytes_reference/4096", ticks_per_element=4.0),
    row("swap_bytes_reference/4096", ticks_per_element=6.0, vs_limit=-1),
    row("swap_bytes_avx2/4096", "median", ticks_per_element=0.5),
    row("swap_bytes_avx2/4096", "cv", ticks_per_element=0.2),
    dict(row("swap_bytes_avx2/4096", ticks_per_element=7.0), row={"pass": "not a pass"}),
]}
# The same run as an earlier build wrote it, its rows known by name: "not a pass/4096" is no row.
LEGACY = as_format_1(dict(DOCUMENT, benchmarks=DOCUMENT["benchmarks"][:-1] + [
    {"name": "not a pass/4096/manual_time", "run_name": "not a pass/4096/manual_time", "run_type": "iteration",
     "ticks_per_element": 7.0}]))


def with_rows(*rows, context=None):
    return {"context": {"cpu_brand": "X", "tsc_mhz": "1"} | FORMAT_2 | (context or {}), "benchmarks": list(rows)}


class Readers(unittest.TestCase):
    # Catches the mean (or an error row) taken for the median, aggregate rows resampled as if they
    # were repetitions, and rows with a malformed identity or a bad figure read; in a file of either
    # format.
    def test_medians_repetitions_and_aggregates(self):
        for document_name, document in (("format 2", DOCUMENT), ("format 1", LEGACY)):
            cases = {
                "medians": (results_io.read_results(document).figures, {
                    ("swap_bytes_sse2", 4096): {"ticks_per_element": 2.5},
                    ("swap_bytes_reference", 4096): {"ticks_per_element": 5.0},
                    ("swap_bytes_avx2", 4096): {"ticks_per_element": 0.5},
                }),
                "repetitions": (results_io.read_repetitions(document), {
                    ("swap_bytes_sse2", 4096): {"ticks_per_element": [3.0, 1.0, 2.0]},
                    ("swap_bytes_reference", 4096): {"ticks_per_element": [4.0, 6.0]},
                }),
                "cv rows": (results_io.read_aggregate(document, "cv"), {
                    ("swap_bytes_sse2", 4096): {"ticks_per_element": 0.1},
                    ("swap_bytes_avx2", 4096): {"ticks_per_element": 0.2},
                }),
            }
            for name, (actual, expected) in cases.items():
                with self.subTest(name, format=document_name):
                    self.assertEqual(actual, expected)

    # Catches a 0, a true that is not a number, or the label's text taken for the flag, and the
    # flag lost on a file whose figures the reader keeps.
    def test_beats_limit_is_the_number_1_on_a_row(self):
        values = {"one": 1, "one as a double": 1.0, "zero": 0, "zero as a double": 0.0, "true": True, "text": "1",
                  "two": 2, "absent": None}
        document = with_rows(*[
            row(f"pass_{i}/4096", ticks_per_element=1.0, label="beats inplace_copy by more than 3%: a figure is wrong",
                **({} if value is None else {"beats_limit": value}))
            for i, value in enumerate(values.values())])
        flagged = {name for i, name in enumerate(values) if (f"pass_{i}", 4096) in
                   results_io.read_results(document).beats_limit}
        self.assertEqual(flagged, {"one", "one as a double"})


class Identity(unittest.TestCase):
    # The identity is the "row" object's, whatever the name says: names that would give another
    # pass, size or thread count, or none at all, change nothing. Catches a name still parsed in a
    # file of the current format.
    def test_the_row_object_names_the_row_not_its_name(self):
        names = {"as the suite names it": None, "another pass's name": "swap_bytes_avx2/65536/manual_time",
                 "a sweep row's name": "swap_bytes_sse2/4096/threads:4/manual_time", "no name": ""}
        for name, other in names.items():
            with self.subTest(name):
                rows = [row("swap_bytes_sse2/4096", bytes_per_tick=2.0),
                        entry("inplace_copy", 262144, threads=2, buffers="shared", bytes_per_tick=8.0)]
                if other is not None:
                    rows = [dict(r, name=other, run_name=other) for r in rows]
                document = with_rows(*rows)
                self.assertEqual(results_io.read_results(document).figures,
                                 {("swap_bytes_sse2", 4096): {"bytes_per_tick": 2.0}})
                self.assertEqual(results_io.read_sweep(document),
                                 {("inplace_copy", 262144, 2): {"bytes_per_tick": 8.0}})
                self.assertEqual(results_io.read_shared(document), {262144})

    # Each kind of malformed "row" object makes its entry no row of the suite's, as a malformed name
    # does in a format-1 file; with no other row the file is refused as not the suite's. Catches a
    # field read loosely (a bool for a count, a float for a width, text for a size, a pass name that
    # is no identifier) or a row without one read anyway.
    def test_a_malformed_row_object_is_no_row(self):
        good = test_helpers.identity("swap_bytes_sse2", 4096)
        cases = {
            "absent": None,
            "not an object": ["swap_bytes_sse2", 4096],
            "a field missing": {k: v for k, v in good.items() if k != "placement"},
            "a field the format does not know": good | {"alignment": 64},
            "pass not text": good | {"pass": 7},
            "pass not an identifier": good | {"pass": "swap bytes"},
            "pass in non-ASCII letters": good | {"pass": "swap_bytes_ß"},
            "pass longer than 64 characters": good | {"pass": "p" * 65},
            "bytes as text": good | {"bytes": "4096"},
            "bytes as a float": good | {"bytes": 4096.0},
            "bytes zero": good | {"bytes": 0},
            "bytes above 2**50": good | {"bytes": 2**50 + 1},
            "threads as a bool": good | {"threads": True},
            "threads zero": good | {"threads": 0},
            "threads negative": good | {"threads": -2},
            "a one-thread row of two threads": good | {"threads": 2},
            "a one-thread row on a shared buffer": good | {"buffers": "shared"},
            "phase unknown": good | {"phase": "warm_up"},
            "buffers unknown": good | {"buffers": "mine"},
            "element_bits a float": good | {"element_bits": 64.0},
            "element_bits unknown": good | {"element_bits": 8},
            "placement unknown": good | {"placement": "elsewhere"},
        }
        for name, fields in cases.items():
            with self.subTest(name):
                bad = row("swap_bytes_sse2/4096", ticks_per_element=2.0)
                if fields is None:
                    del bad["row"]
                else:
                    bad["row"] = fields
                document = with_rows(bad, row("swap_bytes_avx2/8192", ticks_per_element=1.0))
                self.assertEqual(results_io.read_results(document).figures,
                                 {("swap_bytes_avx2", 8192): {"ticks_per_element": 1.0}})
                with self.assertRaises(results_io.ResultsError) as refusal:
                    results_io.check_suite("r.json", with_rows(bad))
                self.assertIn("r.json is not bswap-throughput results: it holds no rows with a well-formed 'row' "
                              "object", str(refusal.exception))
        # The control: the same entry, its object whole, is a row.
        results_io.check_suite("r.json", with_rows(row("swap_bytes_sse2/4096", ticks_per_element=2.0)))

    # A row of another element width or placement is never merged with the 64-bit in-place row of
    # the same pass and size: it is read apart, by its family, with its limit's rows. Sweep rows
    # that differ only in their buffers make the file refused in one line saying why. Catches the
    # figures of two kinds of row taken for one row's repetitions, and a copy related to the
    # in-place limit.
    def test_rows_that_differ_in_width_placement_or_buffers_are_not_merged(self):
        def variant(name, **fields):
            return dict(row(f"{name}/4096", ticks_per_element=9.0), row=test_helpers.identity(name, 4096, **fields))

        limits = [row("inplace_copy/4096", ticks_per_element=0.5),
                  dict(row("outofplace_copy/4096", ticks_per_element=0.7),
                       row=test_helpers.identity("outofplace_copy", 4096, placement="out_of_place"))]
        cases = {
            "32-bit elements": (variant("swap32_avx2", element_bits=32), (32, "in_place"), "inplace_copy"),
            "16-bit elements": (variant("swap16_avx2", element_bits=16), (16, "in_place"), "inplace_copy"),
            "out of place": (variant("copy64_avx2", placement="out_of_place"), (64, "out_of_place"),
                             "outofplace_copy"),
        }
        for name, (other, family, limit) in cases.items():
            with self.subTest(name):
                document = with_rows(row("swap_bytes_sse2/4096", ticks_per_element=1.0), *limits, other)
                self.assertEqual(results_io.read_results(document).figures,
                                 {("swap_bytes_sse2", 4096): {"ticks_per_element": 1.0},
                                  ("inplace_copy", 4096): {"ticks_per_element": 0.5}})
                widths = results_io.read_widths(document)
                self.assertEqual(set(widths), {family})
                self.assertEqual(widths[family], {(other["row"]["pass"], 4096): {"ticks_per_element": 9.0},
                                                  (limit, 4096): {"ticks_per_element": 0.5 if limit == "inplace_copy"
                                                                  else 0.7}})
                results_io.check_shown("r.json", document)
        document = with_rows(row("swap_bytes_sse2/4096", ticks_per_element=1.0),
                             entry("swap_bytes_sse2", 4096, threads=2, ticks_per_element=1.0),
                             entry("swap_bytes_sse2", 4096, threads=2, buffers="shared", ticks_per_element=9.0))
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "r.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(document, f)
            with self.assertRaises(results_io.ResultsError) as refusal:
                results_io.load_document(path)
            self.assertEqual(str(refusal.exception).split(" holds ")[0], path)
            self.assertIn("holds swap_bytes_sse2/4096 with 2 threads both on buffers of their own and on a shared one",
                          str(refusal.exception))
            self.assertNotIn("\n", str(refusal.exception))

    # The context's results_format says which reader a file gets: none, the names (format 1); "2",
    # the "row" objects; a newer version is refused in words that say so, anything else as not the
    # suite's. Catches a newer file read as if it were this format, or a version taken loosely.
    def test_the_format_version_decides_how_a_file_is_read(self):
        newer = "was written by a newer bswap-throughput (results format 4); these scripts read up to 3"
        not_a_version = "is not bswap-throughput results: its context's results_format is not a version number"
        cases = {
            "absent": ({}, None),
            "2": ({"results_format": "2"}, None),
            "3": ({"results_format": "3"}, None),
            "4": ({"results_format": "4"}, newer),
            "2 as a number": ({"results_format": 2}, not_a_version),
            "not digits": ({"results_format": "two"}, not_a_version),
            "zero": ({"results_format": "0"}, not_a_version),
            "null": ({"results_format": None}, not_a_version),
        }
        for name, (context, message) in cases.items():
            with self.subTest(name):
                document = with_rows(row("swap_bytes_sse2/4096", ticks_per_element=2.0))
                document["context"] = {k: v for k, v in document["context"].items() if k != "results_format"} | context
                if message is None:
                    results_io.check_format("r.json", document)
                    continue
                with self.assertRaises(results_io.ResultsError) as refusal:
                    results_io.check_format("r.json", document)
                self.assertEqual(str(refusal.exception), f"r.json {message}")
                self.assertEqual(results_io.read_results(document).figures, {})


class Vocabulary(test_helpers.ScratchTestCase):
    # A copy of the scripts without results_format.json beside results_io.py (copied by hand, or an
    # install that missed it) stops at once in one line naming the file, whichever script it is.
    # Catches a traceback at import, or names taken from anywhere else.
    def test_without_the_vocabulary_a_script_stops_in_one_line(self):
        for name in ("results_io.py", "summarize_throughput.py", "markdown_table.py"):
            shutil.copy(os.path.join(test_helpers.SCRIPTS, name), self.path(name))
        result = subprocess.run([sys.executable, self.path("summarize_throughput.py"), "x.json"], capture_output=True,
                                text=True, check=False, env=test_helpers.ENV)
        self.assert_one_error_line(result, "summarize_throughput",
                                   f"cannot read {self.path('results_format.json')} (the scripts' copy is incomplete?)")
        self.assertEqual(result.stdout, "")


class PassOrder(unittest.TestCase):
    # Catches the context's list ignored, or followed for the reference, the entry point, the
    # compiler's loop and the limit too; a broken or missing list not falling back to the built-in one; and, with two runs,
    # the passes only the other run has dropped. The kernel timed after zmm code is no kernel: it
    # keeps its place after them wherever a run lists it (catches it ranked among the kernels).
    def test_kernels_come_from_the_context_where_it_lists_them(self):
        built_in = results_io.PASS_ORDER
        after_zmm = "swap_bytes_avx2_after_zmm"
        cases = {
            "no context": ((), built_in),
            "no list": (({"kernels": "swap_bytes_sse2"},), built_in),
            "not text": (({"passes": ["swap_bytes_sse2"]},), built_in),
            "empty": (({"passes": " "},), built_in),
            "the suite's list": (({"passes": "swap_bytes_reference swap_bytes_sse2 bswap_swap_bytes swap_bytes_neon "
                                             "inplace_copy compiler_bswap64"},),
                                 ("swap_bytes_reference", "swap_bytes_sse2", "swap_bytes_neon", after_zmm,
                                  "bswap_swap_bytes", "compiler_bswap64", "inplace_copy")),
            "reference listed later": (({"passes": "swap_bytes_avx2 swap_bytes_reference inplace_copy"},),
                                       ("swap_bytes_reference", "swap_bytes_avx2", after_zmm, "bswap_swap_bytes",
                                        "compiler_bswap64", "inplace_copy")),
            "a newer run and an older one": (
                ({"passes": "swap_bytes_reference swap_bytes_neon swap_bytes_sse2"}, {}),
                ("swap_bytes_reference", "swap_bytes_neon", "swap_bytes_sse2") + results_io.KERNELS[2:]
                + (after_zmm, "bswap_swap_bytes", "compiler_bswap64", "inplace_copy")),
            "the pass after zmm code listed among the kernels": (
                ({"passes": f"swap_bytes_reference swap_bytes_avx2 {after_zmm} swap_bytes_avx512 inplace_copy"},),
                ("swap_bytes_reference", "swap_bytes_avx2", "swap_bytes_avx512", after_zmm, "bswap_swap_bytes",
                 "compiler_bswap64", "inplace_copy")),
        }
        for name, (contexts, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(results_io.pass_order(*contexts), expected)

    # Catches passes the order lacks sorted before it, or dropped.
    def test_passes_outside_the_order_come_last_by_name(self):
        names = ["zeta", "inplace_copy", "alpha", "swap_bytes_sse2"]
        self.assertEqual(sorted(names, key=results_io.pass_rank(results_io.PASS_ORDER)),
                         ["swap_bytes_sse2", "inplace_copy", "alpha", "zeta"])


if __name__ == "__main__":
    unittest.main()
