"""results_io.py: what the scripts read from a results document."""

import unittest

import results_io


def row(name, run_type="iteration", aggregate=None, **fields):
    fields = dict(fields, run_name=f"{name}/manual_time", run_type=run_type)
    if aggregate:
        fields.update(name=f"{name}/manual_time_{aggregate}", aggregate_name=aggregate)
    return fields


# swap_bytes_sse2/4096's median row differs from its repetitions' median on purpose: it must win.
DOCUMENT = {"context": {"cpu_brand": "X"}, "benchmarks": [
    row("swap_bytes_sse2/4096", ticks_per_element=3.0),
    row("swap_bytes_sse2/4096", ticks_per_element=1.0, vs_limit=float("nan")),
    row("swap_bytes_sse2/4096", ticks_per_element=2.0),
    row("swap_bytes_sse2/4096", "aggregate", "mean", ticks_per_element=9.0),
    row("swap_bytes_sse2/4096", "aggregate", "median", ticks_per_element=2.5),
    row("swap_bytes_sse2/4096", "aggregate", "cv", ticks_per_element=0.1),
    row("swap_bytes_sse2/4096", ticks_per_element=100.0, error_occurred=True),
    row("swap_bytes_reference/4096", ticks_per_element=4.0),
    row("swap_bytes_reference/4096", ticks_per_element=6.0, vs_limit=-1),
    row("swap_bytes_avx2/4096", "aggregate", "median", ticks_per_element=0.5),
    row("swap_bytes_avx2/4096", "aggregate", "cv", ticks_per_element=0.2),
    row("not a pass/4096", ticks_per_element=7.0),
]}


class Readers(unittest.TestCase):
    # Catches the mean (or an error row) taken for the median, aggregate rows resampled as if they
    # were repetitions, and rows with a bad name or a bad figure read.
    def test_medians_repetitions_and_aggregates(self):
        cases = {
            "medians": (results_io.read_results(DOCUMENT).figures, {
                ("swap_bytes_sse2", 4096): {"ticks_per_element": 2.5},
                ("swap_bytes_reference", 4096): {"ticks_per_element": 5.0},
                ("swap_bytes_avx2", 4096): {"ticks_per_element": 0.5},
            }),
            "repetitions": (results_io.read_repetitions(DOCUMENT), {
                ("swap_bytes_sse2", 4096): {"ticks_per_element": [3.0, 1.0, 2.0]},
                ("swap_bytes_reference", 4096): {"ticks_per_element": [4.0, 6.0]},
            }),
            "cv rows": (results_io.read_aggregate(DOCUMENT, "cv"), {
                ("swap_bytes_sse2", 4096): {"ticks_per_element": 0.1},
                ("swap_bytes_avx2", 4096): {"ticks_per_element": 0.2},
            }),
        }
        for name, (actual, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(actual, expected)

    # Catches a 0, a true that is not a number, or the label's text taken for the flag, and the
    # flag lost on a file whose figures the reader keeps.
    def test_beats_limit_is_the_number_1_on_a_row(self):
        values = {"one": 1, "one as a double": 1.0, "zero": 0, "zero as a double": 0.0, "true": True, "text": "1",
                  "two": 2, "absent": None}
        document = {"benchmarks": [
            row(f"pass_{i}/4096", ticks_per_element=1.0, label="beats inplace_copy by more than 3%: a figure is wrong",
                **({} if value is None else {"beats_limit": value}))
            for i, value in enumerate(values.values())]}
        flagged = {name for i, name in enumerate(values) if (f"pass_{i}", 4096) in
                   results_io.read_results(document).beats_limit}
        self.assertEqual(flagged, {"one", "one as a double"})


class PassOrder(unittest.TestCase):
    # Catches the context's list ignored, or followed for the reference, the entry point, the
    # compiler's loop and the limit too; a broken or missing list not falling back to the built-in one; and, with two runs,
    # the passes only the other run has dropped.
    def test_kernels_come_from_the_context_where_it_lists_them(self):
        built_in = results_io.PASS_ORDER
        cases = {
            "no context": ((), built_in),
            "no list": (({"kernels": "swap_bytes_sse2"},), built_in),
            "not text": (({"passes": ["swap_bytes_sse2"]},), built_in),
            "empty": (({"passes": " "},), built_in),
            "the suite's list": (({"passes": "swap_bytes_reference swap_bytes_sse2 bswap_swap_bytes swap_bytes_neon "
                                             "inplace_copy compiler_bswap64"},),
                                 ("swap_bytes_reference", "swap_bytes_sse2", "swap_bytes_neon", "bswap_swap_bytes",
                                  "compiler_bswap64", "inplace_copy")),
            "reference listed later": (({"passes": "swap_bytes_avx2 swap_bytes_reference inplace_copy"},),
                                       ("swap_bytes_reference", "swap_bytes_avx2", "bswap_swap_bytes",
                                        "compiler_bswap64", "inplace_copy")),
            "a newer run and an older one": (
                ({"passes": "swap_bytes_reference swap_bytes_neon swap_bytes_sse2"}, {}),
                ("swap_bytes_reference", "swap_bytes_neon", "swap_bytes_sse2") + results_io.KERNELS[2:]
                + ("bswap_swap_bytes", "compiler_bswap64", "inplace_copy")),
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
