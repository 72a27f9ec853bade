"""summarize_throughput.py on a fixture with known medians, and on bad input."""

import json
import os
import re
import unittest

import test_helpers

# Every pass at 4 KiB, 16 KiB, 256 KiB, 16 MiB and 64 MiB; caches L1d 32 KiB, L2 512 KiB, L3 32 MiB.
# Each row has three repetitions (median x1.05, x1, x0.98), a median and a mean (x1.01) row.
KNOWN = test_helpers.testdata("throughput_known_medians.json")

# The fixture's median ticks per element at 16 KiB, the largest size in L1.
TICKS_IN_L1 = {
    "swap_bytes_reference": 3.0,
    "swap_bytes_sse2": 2.0,
    "swap_bytes_bswap64": 1.5,
    "swap_bytes_movbe": 1.2,
    "swap_bytes_ssse3": 0.75,
    "swap_bytes_avx2": 0.5,
    "compiler_bswap64": 0.6,
    "inplace_copy": 0.49,
}
ANSWER = ("Answer, the fastest pass: in L1 swap_bytes_avx2 (1.02x the limit's time), in L2 swap_bytes_ssse3 "
          "(0.80x the limit's time) (flagged), in L3 swap_bytes_avx2 (1.25x the limit's time), beyond L3 "
          "compiler_bswap64 (1.06x the limit's time).")
VERDICT = [
    "- in L1 (16 KiB): SSE2 is 1.50x the reference; the fastest is swap_bytes_avx2 at 6.00x the reference "
    "(40.00 GB/s), taking 1.02x the in-place limit's time",
    "- in L2 (256 KiB): SSE2 is 1.50x the reference; the fastest is swap_bytes_ssse3 at 7.50x the reference "
    "(50.00 GB/s), taking 0.80x the in-place limit's time (flagged: beats inplace_copy, a figure is wrong)",
    "- in L3 (16 MiB): SSE2 is 0.91x the reference (slower); the fastest is swap_bytes_avx2 at 1.60x the reference "
    "(10.00 GB/s), taking 1.25x the in-place limit's time",
    "- beyond L3 (64 MiB): SSE2 is 1.33x the reference; the fastest is compiler_bswap64 (the compiler's loop) at "
    "2.11x the reference (10.53 GB/s), taking 1.06x the in-place limit's time",
]

KiB, MiB = 2**10, 2**20
# The sizes every run measures: 4 KiB to 256 MiB in steps of 4, and 32 MiB.
GRID = [4 * KiB * 4**i for i in range(9)] + [32 * MiB]
BOUNDARY = "on the boundary between two levels, so no verdict uses it."


def with_caches(document, l1, l2, l3):
    """The document with these L1d, L2 and L3 sizes in its context (and an L1i, which must not count)."""
    caches = [{"type": "Data", "level": 1, "size": l1, "num_sharing": 1},
              {"type": "Instruction", "level": 1, "size": 4 * l1, "num_sharing": 1},
              {"type": "Unified", "level": 2, "size": l2, "num_sharing": 1},
              {"type": "Unified", "level": 3, "size": l3, "num_sharing": 8}]
    return dict(document, context=dict(document["context"], caches=caches))


def at_sizes(document, sizes):
    """The document with its 16 KiB rows at each of sizes instead of its own sizes."""
    rows = []
    for size in sizes:
        rows += [test_helpers.moved(row, size=size) for row in document["benchmarks"] if row["row"]["bytes"] == 16384]
    return dict(document, benchmarks=rows)


def of(row, pass_name, size):
    """Whether the fixture's entry is one of the row pass_name at size."""
    return row["row"]["pass"] == pass_name and row["row"]["bytes"] == size


def with_copies(document, pass_name, name, factors):
    """The document with, at each size of factors ({bytes: factor}), a copy of pass_name's rows named
    name whose times are factor times pass_name's (its speeds 1/factor times), listed after it in
    the context's passes, as the suite would list it."""
    document = json.loads(json.dumps(document))
    for row in list(document["benchmarks"]):
        factor = factors.get(row["row"]["bytes"])
        if row["row"]["pass"] == pass_name and factor:
            copy = test_helpers.moved(row, pass_name=name)
            for key in ("ticks_per_element", "cycles_per_element", "vs_limit"):
                copy[key] *= factor
            for key in ("bytes_per_tick", "bytes_per_second"):
                if key in copy:
                    copy[key] /= factor
            document["benchmarks"].append(copy)
    context = document["context"]
    context["passes"] = context["passes"].replace(pass_name, f"{pass_name} {name}", 1)
    return document


def with_intervals(document, intervals):
    """The document with the 95% intervals {(pass, bytes): (low, high)} on those rows."""
    document = json.loads(json.dumps(document))
    for row in document["benchmarks"]:
        interval = intervals.get((row["row"]["pass"], row["row"]["bytes"]))
        if interval:
            row.update(cycles_per_element_low=interval[0], cycles_per_element_high=interval[1])
    return document


def boundary_lines(text):
    """[(section, line)] of the lines on a boundary: the class whose table they follow, or "legend"."""
    section, found = "legend", []
    for line in text.split("\n"):
        if line.startswith("## "):
            section = line[3:].split(":")[0]
        elif "on the boundary" in line:
            found.append((section, line))
    return found


def run_script(*args):
    return test_helpers.run_script("summarize_throughput.py", *args)


def table(text, heading):
    """{pass: {column: cell}} of the Markdown table under heading."""
    lines = text.split("\n")
    header, rows = test_helpers.markdown_table(lines, lines.index(heading) + 2)
    return {cells[0]: dict(zip(header, cells)) for cells in rows}


class SummarizeThroughput(test_helpers.ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.known = test_helpers.load_json(KNOWN)

    def summarize(self, document, *args):
        results = self.write("results.json", document)
        result = run_script(results, *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        return result.stdout

    # Known medians give the expected classes, representative sizes, ratios and fastest pass, from
    # the median rows or, without aggregates, from the repetitions; the Markdown file holds what was
    # printed; and so from the same run as an earlier build wrote it, its rows known by name. Catches
    # a wrong class boundary, the mean taken for the median, an inverted ratio, the limit counted as
    # fastest.
    def test_known_medians_give_the_expected_verdict(self):
        plain = dict(self.known, benchmarks=[b for b in self.known["benchmarks"] if b["run_type"] != "aggregate"])
        for name, document in (("medians", self.known), ("repetitions only", plain),
                               ("an earlier build's file", test_helpers.as_format_1(self.known))):
            with self.subTest(name):
                text = self.summarize(document)
                with open(self.path("summary.md"), encoding="utf-8") as f:
                    self.assertEqual(f.read(), text)
                lines = text.split("\n")
                self.assertEqual([line for line in lines if line.startswith("- ")], VERDICT, text)
                self.assertIn("CPU: Fixture CPU 9000; compiler: GNU 12.2.0 (-O3);", text)
                # One line first with the answer per class, before the detail.
                self.assertEqual(lines[2], ANSWER)
                self.assertIn("Kernels this CPU could not run: swap_bytes_avx512 (avx512f, avx512bw, os zmm state).",
                              lines)
                headings = [line for line in lines if line.startswith("## ")]
                self.assertEqual(headings, ["## in L1: 16 KiB (L1d 32 KiB)", "## in L2: 256 KiB (L2 512 KiB)",
                                            "## in L3: 16 MiB (L3 32 MiB)", "## beyond L3: 64 MiB (L3 32 MiB)"])
                rows = table(text, headings[0])
                self.assertEqual(list(rows), list(TICKS_IN_L1))
                for pass_name, ticks in TICKS_IN_L1.items():
                    expected = {
                        "x ref": f"{TICKS_IN_L1['swap_bytes_reference'] / ticks:.2f}x",
                        "x SSE2": f"{TICKS_IN_L1['swap_bytes_sse2'] / ticks:.2f}x",
                        "bytes/tick": f"{8 / ticks:.2f}",
                        "GB/s": f"{8 / ticks * 2500.0 / 1000:.2f}",  # at the fixture's TSC of 2500 MHz
                        "vs_limit": f"{ticks / TICKS_IN_L1['inplace_copy']:.2f}",
                    }
                    actual = {column: rows[pass_name][column] for column in expected}
                    self.assertEqual(actual, expected, pass_name)
                self.assertEqual(rows["swap_bytes_avx2"]["note"], "fastest")
                self.assertEqual(rows["inplace_copy"]["note"], "the limit")
                self.assertIn("(!) beats inplace_copy", table(text, headings[1])["swap_bytes_ssse3"]["note"])

    # Passes too close to tell apart are named alike, never one of them the fastest: within 1% of
    # each other, or one's median inside the other's 95% interval, in the answer line, the class's
    # verdict and the table's notes alike. Here AVX-512 is added in L1, 0.5% or 3% faster than AVX2
    # (whose median is 0.625 cycles per element). Catches a pass crowned on a 0.5% lead, two passes
    # 3% apart called alike, a median inside the other's interval ignored, and intervals that merely
    # overlap taken as a tie (in the L3 wide ones overlapped for passes 2x apart).
    def test_passes_within_a_hair_of_the_fastest_are_named_alike(self):
        alike = "swap_bytes_avx512 and swap_bytes_avx2 are alike fastest"
        crowned = ("in L1 swap_bytes_avx512 (0.99x the limit's time)",
                   "the fastest is swap_bytes_avx512 at 6.19x the reference (41.24 GB/s), taking 0.99x the in-place "
                   "limit's time", "fastest", "")
        overlapping = {"swap_bytes_avx2": (0.6, 0.64), "swap_bytes_avx512": (0.59, 0.61)}
        apart = {"swap_bytes_avx2": (0.62, 0.63), "swap_bytes_avx512": (0.6, 0.61)}
        # Each reaches towards the other, but neither median is inside the other's interval.
        merely_overlapping = {"swap_bytes_avx2": (0.61, 0.64), "swap_bytes_avx512": (0.595, 0.612)}
        # AVX-512's time over AVX2's, the rows' intervals; the answer's part for L1, the class's
        # verdict after its SSE2 part, and the notes of AVX-512's and AVX2's rows.
        cases = {
            "0.5% apart": (0.995, {}, (
                "in L1 swap_bytes_avx512 and swap_bytes_avx2 alike (1.02x the limit's time)",
                f"{alike} at 6.00x to 6.03x the reference (40.00 to 40.20 GB/s), taking 1.02x the in-place limit's "
                "time", "alike fastest", "alike fastest")),
            "3% apart": (0.97, {}, crowned),
            "3% apart, a median inside the other's interval": (0.97, overlapping, (
                "in L1 swap_bytes_avx512 and swap_bytes_avx2 alike (0.99x to 1.02x the limit's time)",
                f"{alike} at 6.00x to 6.19x the reference (40.00 to 41.24 GB/s), taking 0.99x to 1.02x the "
                "in-place limit's time", "alike fastest", "alike fastest")),
            "3% apart, the intervals apart": (0.97, apart, crowned),
            "3% apart, the intervals merely overlapping": (0.97, merely_overlapping, crowned),
        }
        for name, (factor, intervals, (answer, verdict, avx512_note, avx2_note)) in cases.items():
            with self.subTest(name):
                document = with_copies(self.known, "swap_bytes_avx2", "swap_bytes_avx512", {16384: factor})
                document = with_intervals(document, {(p, 16384): interval for p, interval in intervals.items()})
                text = self.summarize(document)
                lines = text.split("\n")
                self.assertEqual(lines[2], ANSWER.replace("in L1 swap_bytes_avx2 (1.02x the limit's time)", answer),
                                 text)
                verdicts = [line for line in lines if line.startswith("- ")]
                self.assertEqual(verdicts, [f"- in L1 (16 KiB): SSE2 is 1.50x the reference; {verdict}"]
                                 + VERDICT[1:], text)
                rows = table(text, "## in L1: 16 KiB (L1d 32 KiB)")
                self.assertEqual([rows["swap_bytes_avx512"]["note"], rows["swap_bytes_avx2"]["note"]],
                                 [avx512_note, avx2_note])
                # No other row is named the fastest beside them.
                self.assertEqual(sum("fastest" in row["note"] for row in rows.values()),
                                 (avx512_note != "") + (avx2_note != ""))

    # The rule for ties holds wherever a fastest pass is named: at full load (by the time over the
    # limit's with the same threads) and in the other widths' lines (by cycles per element). AVX-512
    # is 0.8% or 3% slower than AVX2 in each. Catches a tie crowned there while the one-thread
    # verdicts name it alike, and passes 3% apart called alike.
    def test_ties_at_full_load_and_among_other_widths_are_named_alike(self):
        cases = {
            "0.8% apart": (1.008, "in L1 (16 KiB per thread) swap_bytes_avx2 and swap_bytes_avx512 alike (1.00x to "
                                  "1.01x the limit's time)",
                           "the alike fastest, swap_bytes_avx2 and swap_bytes_avx512, 1.00x to 1.01x",
                           "use swap16_avx512 or swap16_avx2 (alike), 0.033 to 0.0333 cycles/elem, 1.00x to 1.01x "
                           "the limit's time."),
            "3% apart": (1.03, "in L1 (16 KiB per thread) swap_bytes_avx2 (1.00x the limit's time)",
                         "swap_bytes_avx2 1.00x", "use swap16_avx512, 0.033 cycles/elem, 1.00x the limit's time."),
        }
        for name, (factor, full_load, named, widths) in cases.items():
            with self.subTest(name):
                document = json.loads(json.dumps(self.known))
                for pass_name, vs_limit in (("swap_bytes_reference", 8.1), ("swap_bytes_avx2", 1.0),
                                            ("swap_bytes_avx512", factor), ("inplace_copy", 1.0)):
                    for threads in (1, 4):
                        document["benchmarks"].append(test_helpers.entry(
                            pass_name, 16384, threads, aggregate="median", bytes_per_tick=40.0 / vs_limit,
                            vs_limit=vs_limit, efficiency=1.0))
                for pass_name, cycles in (("swap16_avx512", 0.033), ("swap16_avx2", 0.033 * factor)):
                    row = test_helpers.entry(pass_name, 16384, aggregate="median", cycles_per_element=cycles,
                                             ticks_per_element=cycles, vs_limit=cycles / 0.033)
                    row["row"] = test_helpers.identity(pass_name, 16384, element_bits=16)
                    document["benchmarks"].append(row)
                text = self.summarize(document)
                self.assertIn(f"At full load (4 threads at once), the fastest pass: {full_load}.", text)
                self.assertIn("- in L1 (16 KiB per thread) with 4 threads swap_bytes_reference takes 8.10x the "
                              f"limit's time and {named}: the kernel still matters at full load", text)
                self.assertIn(f"- in L1 (16 KiB, L1d 32 KiB): {widths}", text.split("### 16-bit, in place")[1])

    # The kernel timed right after a zmm copy gets one line among the machine's, per class that has
    # both its rows and the kernel's own: its time over the kernel's, said plainly where within 3%
    # of 1. It is never the fastest, even where faster, and its table row says what it is. Catches
    # an inverted ratio, a cost claimed where there is none, a line for a run without the rows, and
    # the row ranked among the kernels.
    def test_the_kernel_after_zmm_code_gets_a_line_of_its_own_and_no_rank(self):
        head = ("- After zmm code: swap_bytes_avx2 takes {} its own time in L1 (16 KiB) when it runs right after a zmm "
                "copy on the same core, {} in L2 (256 KiB): ")
        pays = "a program that runs AVX-512 code elsewhere pays that in the ymm code after it"
        no_cost = "zmm code does not slow the ymm code after it"
        cases = {
            "slower in both": ({16384: 1.72, 262144: 1.05}, head.format("1.72x", "1.05x") + pays + "."),
            "slower in L1 alone": ({16384: 1.72, 262144: 1.02},
                                   head.format("1.72x", "1.02x") + pays + " in L1; in L2 " + no_cost + "."),
            "no slower": ({16384: 1.01, 262144: 0.99}, head.format("1.01x", "0.99x") + no_cost + " here."),
            "faster than any kernel": ({16384: 0.5, 262144: 0.5}, head.format("0.50x", "0.50x") + no_cost + " here."),
            "no such rows": ({}, None),
        }
        for name, (factors, expected) in cases.items():
            with self.subTest(name):
                document = with_copies(self.known, "swap_bytes_avx2", "swap_bytes_avx2_after_zmm", factors)
                document["context"]["unsupported_kernels"] = ""  # the suite writes the rows where AVX-512 runs
                text = self.summarize(document)
                lines = text.split("\n")
                said = [line for line in lines if line.startswith("- After zmm code")]
                self.assertEqual(said, [expected] if expected else [], text)
                if expected:
                    # Among the machine's lines, after the answer, before the legend and the verdicts.
                    self.assertEqual(lines[lines.index(expected) - 2][:len("Kernels this CPU")], "Kernels this CPU")
                    rows = table(text, "## in L1: 16 KiB (L1d 32 KiB)")
                    self.assertEqual(rows["swap_bytes_avx2_after_zmm"]["note"],
                                     f"after zmm code: {factors[16384]:.2f}x swap_bytes_avx2's time")
                self.assertEqual(lines[2], ANSWER)
                self.assertEqual([line for line in lines if line.startswith("- ") and line not in said], VERDICT)

    # Rows of other widths and placements get a section of their own, one per family: the fastest
    # kernel at each size in the core's caches with the entry point and the compiler's loop beside
    # it, each against its placement's limit; never a row in the 64-bit tables. Catches a copy
    # related to the in-place limit, the limit counted as the fastest kernel, a family's size taken
    # from the 64-bit limit's rows, and 16-bit rows put beside the 64-bit ones.
    def test_other_widths_and_placements_get_a_section_of_their_own(self):
        # One parameter per column of the table of rows below.
        def of(name, size, bits, placement, cycles, vs):
            row = test_helpers.entry(name, size, aggregate="median", cycles_per_element=cycles, vs_limit=vs,
                                     ticks_per_element=cycles)
            row["row"] = test_helpers.identity(name, size, element_bits=bits, placement=placement)
            return row

        rows = [of("swap16_avx2", 16384, 16, "in_place", 0.05, 1.5), of("swap16_avx512", 16384, 16, "in_place", 0.033, 1.0),
                of("bswap_swap16", 16384, 16, "in_place", 0.034, 1.02),
                of("compiler_swap16", 16384, 16, "in_place", 0.04, 1.2),
                of("bswap_swap16_unaligned", 16384, 16, "in_place", 0.031, 1.0506),
                of("copy64_avx2", 16384, 64, "out_of_place", 0.19, 1.45),
                of("bswap_copy64", 16384, 64, "out_of_place", 0.2, 1.5),
                of("outofplace_copy", 16384, 64, "out_of_place", 0.13, 1.0),
                of("bswap_copy64", 67108864, 64, "out_of_place", 1.3, 1.2),
                of("outofplace_copy", 67108864, 64, "out_of_place", 1.1, 1.0)]
        text = self.summarize(dict(self.known, benchmarks=self.known["benchmarks"] + rows))
        section = text.split("## Other widths and placements\n", 1)[1]
        self.assertEqual([line for line in section.split("\n") if line.startswith(("### ", "- "))], [
            "### 16-bit, in place",
            "- in L1 (16 KiB, L1d 32 KiB): use swap16_avx512, 0.033 cycles/elem, 1.00x the limit's time; the entry "
            "point bswap_swap16 1.02x; the compiler's loop compiler_swap16 1.20x; at a byte offset of 1 the entry "
            "point takes 1.03x its aligned time.",
            "### 64-bit, from a read buffer to another",
            "- in L1 (16 KiB, L1d 32 KiB): use copy64_avx2, 0.19 cycles/elem, 1.45x the limit's time; the entry "
            "point bswap_copy64 1.50x.",
            "- beyond L3 (64 MiB, L3 32 MiB): kernels not measured at this size; the entry point bswap_copy64 1.20x.",
        ])
        main = text.split("## Other widths and placements", 1)[0]
        for name in ("swap16_avx2", "bswap_copy64", "outofplace_copy"):
            self.assertNotIn(name, main)

    # The 64-bit entry point at a byte offset and Highway's loop sit in the 64-bit tables where they
    # were measured. Catches the unaligned entry point ranked as the fastest kernel (it runs one of
    # them), its cost taken against another pass than the aligned entry point, or either row lost.
    def test_the_unaligned_entry_point_and_highway_join_the_64_bit_rows(self):
        extra = [test_helpers.entry("bswap_swap_bytes", 16384, aggregate="median", ticks_per_element=0.5,
                                    cycles_per_element=0.5, vs_limit=1.02),
                 test_helpers.entry("bswap_swap64_unaligned", 16384, aggregate="median", ticks_per_element=0.4,
                                    cycles_per_element=0.4, vs_limit=1.071),
                 test_helpers.entry("highway_swap64", 16384, aggregate="median", ticks_per_element=0.7,
                                    cycles_per_element=0.7, vs_limit=1.43)]
        text = self.summarize(dict(self.known, benchmarks=self.known["benchmarks"] + extra))
        rows = table(text, "## in L1: 16 KiB (L1d 32 KiB)")
        self.assertEqual(rows["swap_bytes_avx2"]["note"], "fastest")
        self.assertEqual(rows["bswap_swap64_unaligned"]["note"],
                         "the entry point at a byte offset of 1: 1.05x the aligned one's time")
        self.assertEqual(rows["highway_swap64"]["note"], "Highway's dynamic dispatch")

    # Text from the results file is shown as text: a CPU name or a kernel name with markup reaches
    # the Markdown escaped, and an impossible figure or clock is no figure. Catches raw HTML in
    # summary.md (a viewer runs it), "TSC nan MHz", and "infx the reference" from a tiny tick count.
    def test_hostile_text_is_escaped_and_impossible_figures_are_left_out(self):
        context = dict(self.known["context"], cpu_brand="<img src=x onerror=alert(1)> *Fast* [CPU](http://x) & co",
                       tsc_mhz="nan", compiler="gcc <b>", unsupported_kernels="<i>k</i>: <u>avx</u>")
        rows = [dict(row) for row in self.known["benchmarks"]]
        for row in rows:
            if row.get("row", {}).get("pass") == "swap_bytes_avx2" and "ticks_per_element" in row:
                row["ticks_per_element"] = 1e-320
        text = self.summarize(dict(self.known, context=context, benchmarks=rows))
        for raw in ("<img", "<b>", "<i>", "<u>", "*Fast*", "[CPU]", "& co"):
            self.assertIsNone(re.search(r"(?<!\\)" + re.escape(raw), text), raw)
        self.assertIn("\\<img src=x onerror=alert(1)\\> \\*Fast\\* \\[CPU\\](http://x) \\& co", text)
        self.assertNotIn("nan", text.lower().replace("nanobench", ""))
        self.assertNotIn("inf", text.replace("info", ""))

    # A row is flagged by its beats_limit counter, not by the label the suite writes beside it.
    # Catches the label's text still matched, or a counter of 0 taken for a flag.
    def test_the_beats_limit_counter_flags_a_row(self):
        listed = 'Rows flagged as "beats inplace_copy" (a figure is wrong): swap_bytes_ssse3/262144.'
        cases = {
            "the counter without the label": (lambda row: row.pop("label", None), True),
            "the label with the counter at 0": (lambda row: row.update(beats_limit=0), False),
        }
        for name, (change, flagged) in cases.items():
            with self.subTest(name):
                document = json.loads(json.dumps(self.known))
                for row in document["benchmarks"]:
                    change(row)
                text = self.summarize(document)
                self.assertEqual(listed in text.split("\n"), flagged, text)
                self.assertEqual("beats inplace_copy" in text, flagged, text)

    # The row findings reach the table: clusters with each share and figure, a shared core (with the
    # row's own typical sample where the file has it), and the
    # median's interval where it is wider than 1% (catches a finding read from one kind of row only,
    # or an interval shown however narrow).
    def test_findings_are_noted(self):
        document = json.loads(json.dumps(self.known))
        for row in document["benchmarks"]:
            if of(row, "compiler_bswap64", 16384):
                row.update(clusters=2, cluster1_share=0.6, cluster1_cycles_per_element=0.27,
                           cluster2_share=0.4, cluster2_cycles_per_element=0.55,
                           cycles_per_element_low=0.1, cycles_per_element_high=9)
            if of(row, "swap_bytes_sse2", 16384):
                row.update(shared_core=1, cycles_per_element_low=1e-9, cycles_per_element_high=1e-9 * 1.001)
            if of(row, "swap_bytes_movbe", 16384):
                row.update(shared_core=1, typical_vs_figure=1.46)
        rows = table(self.summarize(document), "## in L1: 16 KiB (L1d 32 KiB)")
        # The row's own typical sample where the file has it, not the threshold (a note said "1.2x
        # or more" of a row at 1.46x).
        self.assertIn("(!) typical sample 1.46x the figure", rows["swap_bytes_movbe"]["note"])
        self.assertIn("(!) 2 clusters: 60% at 0.270, 40% at 0.550", rows["compiler_bswap64"]["note"])
        self.assertRegex(rows["compiler_bswap64"]["cycles/elem"], r"^[0-9.]+ \(0\.100-9\.000\)$")
        self.assertIn("(!) typical sample 1.2x or more the figure", rows["swap_bytes_sse2"]["note"])
        self.assertNotIn("(", rows["swap_bytes_sse2"]["cycles/elem"])
        self.assertNotIn("clusters", rows["swap_bytes_avx2"]["note"])

    # Each class stands at a size well inside its cache: at most half of it, above the cache below
    # (twice it where the run has such a size); beyond the last level, at least twice it. A cache's
    # own size is named as a boundary under its level's table, or in the legend where that level has
    # none. Catches a size on a cache's edge taken for its level (1 MiB in a 1 MiB L2, 32 MiB in a
    # 32 MiB L3), a size just above the level below preferred to one twice it, and a boundary lost
    # with its class.
    def test_each_class_stands_well_inside_its_cache(self):
        def note(size, cache):
            return f"{size} is at {cache}'s size: {BOUNDARY}"

        cases = {
            "Zen 3": ((32 * KiB, 512 * KiB, 32 * MiB), GRID,
                      ["in L1: 16 KiB (L1d 32 KiB)", "in L2: 256 KiB (L2 512 KiB)", "in L3: 16 MiB (L3 32 MiB)",
                       "beyond L3: 256 MiB (L3 32 MiB)"],
                      [("in L3", note("32 MiB", "L3"))]),
            "Zen 5": ((48 * KiB, MiB, 32 * MiB), GRID,
                      ["in L1: 16 KiB (L1d 48 KiB)", "in L2: 256 KiB (L2 1 MiB)", "in L3: 16 MiB (L3 32 MiB)",
                       "beyond L3: 256 MiB (L3 32 MiB)"],
                      [("in L2", note("1 MiB", "L2")), ("in L3", note("32 MiB", "L3"))]),
            "Intel, 30 MiB L3": ((48 * KiB, 1280 * KiB, 30 * MiB), GRID,
                                 ["in L1: 16 KiB (L1d 48 KiB)", "in L2: 256 KiB (L2 1.25 MiB)",
                                  "in L3: 4 MiB (L3 30 MiB)", "beyond L3: 256 MiB (L3 30 MiB)"], []),
            "L2 2 MiB, L3 6 MiB": ((32 * KiB, 2 * MiB, 6 * MiB), sorted(GRID + [3 * MiB]),
                                   ["in L1: 16 KiB (L1d 32 KiB)", "in L2: 1 MiB (L2 2 MiB)", "in L3: 3 MiB (L3 6 MiB)",
                                    "beyond L3: 256 MiB (L3 6 MiB)"], []),
            "L2 2 MiB, L3 6 MiB, without 3 MiB": ((32 * KiB, 2 * MiB, 6 * MiB), GRID,
                                                  ["in L1: 16 KiB (L1d 32 KiB)", "in L2: 1 MiB (L2 2 MiB)",
                                                   "beyond L3: 256 MiB (L3 6 MiB)"], []),
            "L3 4 MiB: 2 MiB, twice L2, over 1 MiB": ((32 * KiB, 768 * KiB, 4 * MiB), sorted(GRID + [2 * MiB]),
                                                      ["in L1: 16 KiB (L1d 32 KiB)", "in L2: 256 KiB (L2 768 KiB)",
                                                       "in L3: 2 MiB (L3 4 MiB)", "beyond L3: 256 MiB (L3 4 MiB)"],
                                                      [("in L3", note("4 MiB", "L3"))]),
            "L3 4 MiB without 2 MiB: 1 MiB, above L2": ((32 * KiB, 768 * KiB, 4 * MiB), GRID,
                                                        ["in L1: 16 KiB (L1d 32 KiB)", "in L2: 256 KiB (L2 768 KiB)",
                                                         "in L3: 1 MiB (L3 4 MiB)", "beyond L3: 256 MiB (L3 4 MiB)"],
                                                        [("in L3", note("4 MiB", "L3"))]),
            "L3 192 MiB": ((48 * KiB, MiB, 192 * MiB), sorted(GRID + [768 * MiB]),
                           ["in L1: 16 KiB (L1d 48 KiB)", "in L2: 256 KiB (L2 1 MiB)", "in L3: 64 MiB (L3 192 MiB)",
                            "beyond L3: 768 MiB (L3 192 MiB)"], [("in L2", note("1 MiB", "L2"))]),
            "Zen 3, the old sizes only": ((32 * KiB, 512 * KiB, 32 * MiB), [16 * KiB, 256 * KiB, 32 * MiB, 256 * MiB],
                                          ["in L1: 16 KiB (L1d 32 KiB)", "in L2: 256 KiB (L2 512 KiB)",
                                           "beyond L3: 256 MiB (L3 32 MiB)"],
                                          [("legend", note("32 MiB", "L3"))]),
        }
        for name, (caches, sizes, headings, boundaries) in cases.items():
            with self.subTest(name):
                text = self.summarize(with_caches(at_sizes(self.known, sizes), *caches))
                lines = text.split("\n")
                self.assertEqual([line[3:] for line in lines if line.startswith("## ")], headings, text)
                # "in L1: 16 KiB (L1d 32 KiB)" answers on the line "- in L1 (16 KiB): ..."
                verdicts = [f"- {heading.split(': ')[0]} ({heading.split(': ')[1].split(' (')[0]})"
                            for heading in headings]
                self.assertEqual([line.split(":")[0] for line in lines if line.startswith("- ")], verdicts, text)
                self.assertEqual(boundary_lines(text), boundaries, text)

    # Beyond L2 a one-thread figure depends on the run's other rows: the classes there say so under
    # their tables, and those in L1 and L2, where a core's own cache holds the data, do not. The note
    # gives no figure but this run's own: the widest 95% interval of a median at that size, where the
    # run has intervals. Catches the note lost or put under a class in a core's own cache, and a
    # figure measured elsewhere (another machine's 28% and 10%) printed as if of this run.
    def test_classes_beyond_l2_say_their_figures_depend_on_the_selection(self):
        # At 16 MiB, medians of 2.5 and 3.125 cycles per element.
        intervals = {("swap_bytes_avx2", 16777216): (2.45, 2.55), ("swap_bytes_ssse3", 16777216): (3.1, 3.15)}
        cases = {
            "no intervals": ({}, {"in L3": ["95%"], "beyond L3": ["95%"]}, "This run records no 95% intervals here"),
            "intervals at 16 MiB": (intervals, {"in L3": ["95%", "4.0%"], "beyond L3": ["95%"]},
                                    "In this run the widest 95% interval of a median here is 4.0% of it "
                                    "(swap_bytes_avx2's, of the 2 rows with an interval)"),
        }
        for name, (found, percentages, in_l3) in cases.items():
            with self.subTest(name):
                text = self.summarize(with_intervals(self.known, found))
                sections = {part.split("\n")[0]: part for part in text.split("\n## ")[1:]}
                notes = {heading.split(":")[0]: [line for line in part.split("\n") if line.startswith("Beyond L2")]
                         for heading, part in sections.items()}
                self.assertEqual({where: len(lines) for where, lines in notes.items()},
                                 {"in L1": 0, "in L2": 0, "in L3": 1, "beyond L3": 1}, text)
                for where, expected in percentages.items():
                    note = notes[where][0]
                    self.assertIn("Compare these rows only with runs that selected the same rows.", note)
                    self.assertEqual(re.findall(r"[0-9.]+%", note), expected, note)
                self.assertIn(in_l3, notes["in L3"][0])

    # The thread sweep's rows stay out of the one-thread tables and make a section of their own: the
    # fewest threads within 5% of the limit, the answer at full load, and how the CPUs scale, in a
    # file of either format (catches sweep rows read as one-thread rows of the same size, or
    # thresholds turned round).
    def test_thread_sweep_section(self):
        document = json.loads(json.dumps(self.known))
        # vs_limit at 1, 2 and 4 threads; efficiency at 4 threads in L1.
        sweep = {("swap_bytes_reference", 16384): (8.0, 8.0, 8.1), ("swap_bytes_avx2", 16384): (1.0, 1.0, 1.0),
                 ("inplace_copy", 16384): (1.0, 1.0, 1.0),
                 ("swap_bytes_reference", 262144): (6.0, 6.0, 6.0), ("swap_bytes_avx2", 262144): (1.0, 1.0, 1.0),
                 ("inplace_copy", 262144): (1.0, 1.0, 1.0),
                 ("swap_bytes_reference", 67108864): (1.6, 1.2, 0.98), ("swap_bytes_avx2", 67108864): (1.0, 1.0, 1.0),
                 ("inplace_copy", 67108864): (1.0, 1.0, 1.0)}
        for (name, size), ratios in sweep.items():
            for threads, vs_limit in zip((1, 2, 4), ratios):
                document["benchmarks"].append(test_helpers.entry(
                    name, size, threads, "shared" if size == 67108864 else "own", "median", bytes_per_tick=1000.0,
                    vs_limit=vs_limit, efficiency=0.55 if threads == 4 else 1.0, cycles_per_element=99.0))
        for form, text in (("format 2", self.summarize(document)),
                           ("format 1", self.summarize(test_helpers.as_format_1(document)))):
            with self.subTest(form):
                self.check_thread_sweep_section(text)

    def check_thread_sweep_section(self, text):
        lines = text.split("\n")
        # The answer at full load comes second, the fastest pass of each size at the most threads.
        self.assertEqual(lines[lines.index(ANSWER) + 2],
                         "At full load (4 threads at once), the fastest pass: in L1 (16 KiB per thread) swap_bytes_avx2 "
                         "(1.00x the limit's time), in L2 (256 KiB per thread) swap_bytes_avx2 (1.00x the limit's "
                         "time), beyond L3 (64 MiB shared) swap_bytes_reference (0.98x the limit's time).", text)
        self.assertEqual([line for line in lines[:lines.index("At full load (the thread sweep, all threads at once):")]
                          if line.startswith("- ")], VERDICT, text)
        self.assertIn("- beyond L3 (64 MiB shared) with 4 threads every pass is within 5% of the in-place limit", text)
        self.assertIn("- in L1 (16 KiB per thread) with 4 threads swap_bytes_reference takes 8.10x the limit's time "
                      "and swap_bytes_avx2 1.00x: the kernel still matters at full load; swap_bytes_avx2 is 8.00x "
                      "to 8.10x the reference at 1 to 4 threads", text)
        self.assertIn("each thread runs at 0.55 of its one-thread throughput (the median over passes): these CPUs "
                      "do not scale independently", text)
        rows = table(text, "### beyond L3: 64 MiB shared, vs_limit (time over inplace_copy's, same threads)")
        self.assertEqual(rows["swap_bytes_reference"]["within 5% of the limit from"], "4 threads")
        self.assertEqual(rows["swap_bytes_avx2"]["within 5% of the limit from"], "1 thread")
        self.assertNotIn("99", table(text, "## in L1: 16 KiB (L1d 32 KiB)")["swap_bytes_reference"]["cycles/elem"])

    # A sweep group is named by the cache its size fits in; it is shared where its rows say so, or
    # in a file of earlier builds, whose rows do not say, where it is the largest and larger than L2,
    # whatever the number of sizes (without cache sizes, the last of three: in L1, in L2 and beyond
    # L3). Catches names taken from the count of sizes alone (a sweep of two sizes lost its names and
    # its shared buffer), the shared size told by its place alone, and the rows' own word ignored.
    def test_sweep_groups_are_named_from_the_caches(self):
        zen3, odd = (32 * KiB, 512 * KiB, 32 * MiB), (32 * KiB, 2 * MiB, 6 * MiB)
        # The rows' shared size, and the groups in each format where those differ.
        cases = {
            "three sizes": (zen3, [16 * KiB, 256 * KiB, 256 * MiB], 256 * MiB,
                            ["in L1: 16 KiB per thread", "in L2: 256 KiB per thread", "beyond L3: 256 MiB shared"]),
            "1 MiB in an L2 of 2 MiB": (odd, [16 * KiB, MiB, 256 * MiB], 256 * MiB,
                                        ["in L1: 16 KiB per thread", "in L2: 1 MiB per thread",
                                         "beyond L3: 256 MiB shared"]),
            "two sizes": (zen3, [16 * KiB, 256 * MiB], 256 * MiB,
                          ["in L1: 16 KiB per thread", "beyond L3: 256 MiB shared"]),
            "per-thread sizes only": (zen3, [16 * KiB, 256 * KiB], None,
                                      ["in L1: 16 KiB per thread", "in L2: 256 KiB per thread"]),
            "no caches, three sizes": (None, [16 * KiB, 256 * KiB, 256 * MiB], 256 * MiB,
                                       ["in L1: 16 KiB per thread", "in L2: 256 KiB per thread",
                                        "beyond L3: 256 MiB shared"]),
            # No class names the sizes: each line names its size once, not "16 KiB (16 KiB per thread)".
            "no caches, two sizes": (None, [16 * KiB, 256 * MiB], 256 * MiB,
                                     {"format 2": ["16 KiB per thread", "256 MiB shared"],
                                      "format 1": ["16 KiB per thread", "256 MiB per thread"]}),
            "no caches, one size": (None, [16 * KiB], None, ["16 KiB per thread"]),
            "a shared buffer in L2": (zen3, [16 * KiB, 256 * KiB], 256 * KiB,
                                      {"format 2": ["in L1: 16 KiB per thread", "in L2: 256 KiB shared"],
                                       "format 1": ["in L1: 16 KiB per thread", "in L2: 256 KiB per thread"]}),
        }
        for name, (caches, sizes, shared, expected) in cases.items():
            document = json.loads(json.dumps(self.known))
            if caches:
                document = with_caches(document, *caches)
            else:
                del document["context"]["caches"]
            for size in sizes:
                for pass_name in ("swap_bytes_avx2", "inplace_copy"):
                    for threads in (1, 2):
                        document["benchmarks"].append(test_helpers.entry(
                            pass_name, size, threads, "shared" if size == shared else "own", repetitions=1,
                            repetition_index=0, bytes_per_tick=10.0, vs_limit=1.0))
            for form, text in (("format 2", self.summarize(document)),
                               ("format 1", self.summarize(test_helpers.as_format_1(document)))):
                with self.subTest(name, format=form):
                    self.assertEqual([line[4:].split(", vs_limit")[0] for line in text.split("\n")
                                      if line.startswith("### ")],
                                     expected[form] if isinstance(expected, dict) else expected, text)

    # The table lists the passes in the order of the context's "passes", the reference first and
    # the compiler's loop and the limit last, or in the built-in order for a file that lists none.
    # Catches the context's list ignored, or taken as it is for the compiler's loop and the limit.
    def test_passes_are_listed_in_the_runs_order(self):
        built_in = list(TICKS_IN_L1)
        cases = {
            "the fixture's list": (self.known["context"]["passes"], built_in),
            "no list": (None, built_in),
            "another order": ("swap_bytes_avx2 swap_bytes_ssse3 swap_bytes_movbe swap_bytes_bswap64 swap_bytes_sse2 "
                              "swap_bytes_reference inplace_copy compiler_bswap64",
                              ["swap_bytes_reference", "swap_bytes_avx2", "swap_bytes_ssse3", "swap_bytes_movbe",
                               "swap_bytes_bswap64", "swap_bytes_sse2", "compiler_bswap64", "inplace_copy"]),
        }
        for name, (passes, expected) in cases.items():
            with self.subTest(name):
                context = {k: v for k, v in self.known["context"].items() if k != "passes"}
                if passes is not None:
                    context["passes"] = passes
                text = self.summarize(dict(self.known, context=context))
                self.assertEqual(list(table(text, "## in L1: 16 KiB (L1d 32 KiB)")), expected)

    # The entry point's line: the kernel it runs, at how many sizes that is the fastest kernel or
    # alike it (the compiler's loop and the limit are not kernels), where it is not and by how much,
    # and its time over that kernel's. Its own rows, here faster than any, are never "the fastest":
    # the class verdicts stay as they were. Catches an inverted ratio, the compiler's loop taken for
    # a kernel (it is fastest at 64 MiB), the entry point ranked as a kernel of its own, and a kernel
    # whose median lies inside the fastest one's 95% interval still called slower.
    def test_the_entry_point_line_says_whether_it_runs_the_fastest_kernel(self):
        overlapping = {("swap_bytes_ssse3", 16777216): (3.0, 3.2), ("swap_bytes_avx2", 16777216): (2.4, 3.3)}
        cases = {
            "avx2, faster than it": ("swap_bytes_avx2", 0.9, {},
                                     "runs swap_bytes_avx2, the fastest kernel (or alike with it) at 3 of 5 sizes "
                                     "(not at 4 KiB: swap_bytes_ssse3 1.17x faster; 256 KiB: swap_bytes_ssse3 1.50x "
                                     "faster); it takes 0.90x swap_bytes_avx2's time (the median over sizes)"),
            "ssse3": ("swap_bytes_ssse3", 1.0, {},
                      "runs swap_bytes_ssse3, the fastest kernel (or alike with it) at 2 of 5 sizes (not at "
                      "16 KiB: swap_bytes_avx2 1.50x faster; 16 MiB: swap_bytes_avx2 1.25x faster; 64 MiB: "
                      "swap_bytes_avx2 1.10x faster); it takes 1.00x swap_bytes_ssse3's time (the median over sizes)"),
            "ssse3, its median inside avx2's interval at 16 MiB": (
                "swap_bytes_ssse3", 1.0, overlapping,
                "runs swap_bytes_ssse3, the fastest kernel (or alike with it) at 3 of 5 sizes (not at "
                "16 KiB: swap_bytes_avx2 1.50x faster; 64 MiB: swap_bytes_avx2 1.10x faster); it takes 1.00x "
                "swap_bytes_ssse3's time (the median over sizes)"),
            "not recorded": (None, 1.0, {}, "was measured, but the JSON does not say which kernel it runs"),
        }
        for name, (kernel, factor, intervals, expected) in cases.items():
            with self.subTest(name):
                document = json.loads(json.dumps(self.known))
                for row in document["benchmarks"]:
                    interval = intervals.get((row["row"]["pass"], row["row"]["bytes"]))
                    if interval:
                        row.update(cycles_per_element_low=interval[0], cycles_per_element_high=interval[1])
                rows = [test_helpers.moved(row, pass_name="bswap_swap_bytes") for row in document["benchmarks"]
                        if row["row"]["pass"] == (kernel or "swap_bytes_avx2")]
                for row in rows:
                    for key in ("ticks_per_element", "cycles_per_element", "vs_limit"):
                        row[key] *= factor
                    row["bytes_per_tick"] /= factor
                document["benchmarks"] += rows
                document["context"]["passes"] = document["context"]["passes"].replace(
                    "inplace_copy", "bswap_swap_bytes inplace_copy")
                if kernel:
                    document["context"]["entry_point_kernel"] = kernel
                text = self.summarize(document)
                lines = [line for line in text.split("\n") if line.startswith("- ")]
                verdict = VERDICT if not intervals else [
                    VERDICT[0], VERDICT[1],
                    "- in L3 (16 MiB): SSE2 is 0.91x the reference (slower); swap_bytes_avx2, compiler_bswap64 (the "
                    "compiler's loop) and swap_bytes_ssse3 are alike fastest at 1.28x to 1.60x the reference (8.00 to "
                    "10.00 GB/s), taking 1.25x to 1.56x the in-place limit's time", VERDICT[3]]
                self.assertEqual(lines, verdict + [f"- The entry point (bswap_swap_bytes) {expected}"], text)
                in_l1 = table(text, "## in L1: 16 KiB (L1d 32 KiB)")
                self.assertEqual(in_l1["bswap_swap_bytes"]["note"], f"the entry point: {kernel}" if kernel
                                 else "the entry point")
                self.assertEqual(list(in_l1)[-3:], ["bswap_swap_bytes", "compiler_bswap64", "inplace_copy"])

    # A run made with BSWAP_KERNEL set said "the library's bswap_swap_bytes runs swap_bytes_ssse3
    # here" as if that were the library's choice. Catches the override left unsaid in the answer or
    # the entry point's line, said for a choice the library made itself, and a hostile value (a
    # newline, Markdown) carried raw into the summary.
    def test_a_kernel_the_environment_named_is_said_to_be_so(self):
        cases = {
            "the library's own": ("zmm code wins on AMD family 0x1a model 0x02: the widest kernel first", None),
            "named": ("BSWAP_KERNEL=swap_bytes_ssse3",
                      " (set by BSWAP_KERNEL=swap_bytes_ssse3, not the library's own choice)"),
            "hostile": ("BSWAP_KERNEL=swap_bytes_ssse3\n# *x*", "(set by BSWAP_KERNEL=swap_bytes_ssse3"),
        }
        for name, (why, said) in cases.items():
            with self.subTest(name):
                document = json.loads(json.dumps(self.known))
                rows = [test_helpers.moved(row, pass_name="bswap_swap_bytes") for row in document["benchmarks"]
                        if row["row"]["pass"] == "swap_bytes_ssse3"]
                document["benchmarks"] += rows
                document["context"]["passes"] = document["context"]["passes"].replace(
                    "inplace_copy", "bswap_swap_bytes inplace_copy")
                document["context"].update(entry_point_kernel="swap_bytes_ssse3", entry_point_choice=why)
                text = self.summarize(document)
                answer = next(line for line in text.split("\n") if line.startswith("Answer"))
                entry = next(line for line in text.split("\n") if line.startswith("- The entry point"))
                for line in (answer, entry):
                    if said is None:
                        self.assertNotIn("BSWAP_KERNEL", line)
                    else:
                        self.assertIn(said, line)
                self.assertNotIn("\n# *x*", text)

    # Without cache sizes the summary still reports the smallest and largest sizes and says why;
    # catches a crash, or an invented class, on a context without caches.
    def test_without_cache_sizes_the_smallest_and_largest_sizes_stand_in(self):
        for name, caches in (("absent", None), ("not a list", {"L1": 32768})):
            with self.subTest(name):
                context = {k: v for k, v in self.known["context"].items() if k != "caches"}
                if caches is not None:
                    context["caches"] = caches
                text = self.summarize(dict(self.known, context=context), self.path("out.md"))
                verdict = [line.split(":")[0] for line in text.split("\n") if line.startswith("- ")]
                self.assertEqual(verdict, ["- smallest size (4 KiB)", "- largest size (64 MiB)"])
                self.assertIn("records no cache sizes", text)

    # Bad input or an impossible output is one line, exit status 1, nothing printed and no file
    # written; catches tracebacks, partial summaries, and overwriting the results.
    def test_bad_input_or_output_fails_with_one_line_and_no_file(self):
        os.mkdir(self.path("d"))
        results = os.path.join(self.path("d"), "results.json")
        with open(results, "w", encoding="utf-8") as f:
            json.dump(self.known, f)
        os.symlink(results, self.path("d", "link.md"))
        os.link(results, self.path("d", "hard.md"))
        os.mkdir(self.path("d2"))
        os.link(results, self.path("d2", "summary.md"))  # the default output beside it
        os.mkdir(self.path("d", "taken.md"))
        inputs = {
            "truncated": '{"benchmarks": [',
            "nested 100000 deep": '{"benchmarks": [' + "[" * 100_000 + "]" * 100_000 + "]}",
            "no benchmarks": '{"context": {}}',
            "no usable rows": json.dumps({"benchmarks": [{"run_name": "swap_bytes_sse2/４０９６/manual_time",
                                                          "ticks_per_element": 3.0},
                                                         {"run_name": "swap_bytes_sse2/4096/manual_time",
                                                          "ticks_per_element": float("nan")}]}),
        }
        cases = {name: (self.write(f"bad{i}.json", text), [], "") for i, (name, text) in enumerate(inputs.items())}
        cases.update({
            "missing input": (self.path("absent.json"), [], "cannot read"),
            "output is the input": (results, [results], "refusing to write"),
            "output links to the input": (results, [self.path("d", "link.md")], "refusing to write"),
            "output hard-links to the input": (results, [self.path("d", "hard.md")], "refusing to write"),
            "the default output is the input": (self.path("d2", "summary.md"), [], "refusing to write"),
            "output directory missing": (results, [self.path("nowhere", "summary.md")], "cannot write"),
            "output is a directory": (results, [self.path("d", "taken.md")], "cannot write"),
        })
        with open(results, "rb") as f:
            original = f.read()
        before = {folder: sorted(os.listdir(self.path(folder)))
                  for folder in (".", "d", "d2", os.path.join("d", "taken.md"))}
        for name, (source, args, fragment) in cases.items():
            with self.subTest(name):
                result = run_script(source, *args)
                self.assert_one_error_line(result, "summarize_throughput", fragment)
                self.assertEqual(result.stdout, "")
                after = {folder: sorted(os.listdir(self.path(folder))) for folder in before}
                self.assertEqual(after, before)
                with open(results, "rb") as f:
                    self.assertEqual(f.read(), original)

    def test_wrong_arguments_fail_with_usage(self):
        result = run_script()
        self.assertEqual(result.returncode, 1)
        self.assertIn("usage", result.stderr)


if __name__ == "__main__":
    unittest.main()
