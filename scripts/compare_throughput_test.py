"""compare_throughput.py on two small result files in the suite's format, and on broken input.

compare_old.json and compare_new.json hold 5 repetitions per row plus their aggregate rows. In the new
file swap_bytes_sse2/4096 is the old one times 1.25 in every repetition, swap_bytes_ssse3/4096 times
0.8, swap_bytes_sse2/1048576 and inplace_copy/1048576 are other values within the old spread;
swap_bytes_reference/4096 is only in the old file, swap_bytes_avx2/4096 only in the new one. The new
file lists its passes in its context, as the suite now does; the old one, from before, does not.
The new file is in the current results format, each entry's identity in its "row" object; the old
one is an earlier build's, its rows known by their names.
"""

import json
import math
import os
import shutil
import statistics
import tempfile
import unittest

import test_helpers
from test_helpers import load_json as load

OLD = test_helpers.testdata("compare_old.json")
NEW = test_helpers.testdata("compare_new.json")
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def run_script(*args):
    return test_helpers.run_script("compare_throughput.py", *args)


def table_rows(markdown):
    """{(pass, size): (ratio, (low, high) or None, verdict)} from the Markdown table of common rows."""
    lines = markdown.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("| pass | size | runs |"))
    rows = {}
    for cells in test_helpers.markdown_table(lines, start)[1]:
        interval = None if cells[-3] == "-" else tuple(float(v) for v in cells[-3].split(" .. "))
        ratio = None if cells[-4] == "-" else float(cells[-4])
        rows[(cells[0].strip("`"), cells[1])] = (ratio, interval, cells[-1])
    return rows


def floors(markdown):
    """{(pass, size): floor as a fraction, or None} from the Markdown table of common rows."""
    lines = markdown.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("| pass | size | runs |"))
    return {(cells[0].strip("`"), cells[1]): None if cells[-2] == "-" else float(cells[-2].rstrip("%")) / 100
            for cells in test_helpers.markdown_table(lines, start)[1]}


def repetition_cv_of(path, counter):
    """{run name: cv (stddev / mean of its repetitions)}, computed here independently of the script."""
    values = {}
    for row in load(path)["benchmarks"]:
        if row["run_type"] == "iteration" and counter in row:
            values.setdefault(row["run_name"], []).append(row[counter])
    return {name: statistics.stdev(v) / statistics.fmean(v) for name, v in values.items()}


class CompareThroughput(test_helpers.ScratchTestCase):
    @classmethod
    def setUpClass(cls):
        # The plain comparison of the two fixtures, shared by the tests that only read it.
        with tempfile.TemporaryDirectory() as out:
            result = run_script(OLD, NEW, "--out", out)
            with open(os.path.join(out, "comparison.md"), encoding="utf-8") as f:
                cls.default = (result, f.read())

    def default_report(self):
        result, markdown = self.default
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        return result.stdout, markdown

    def compare(self, old, new, *options):
        """Runs the script into a fresh folder; returns (console text, Markdown text)."""
        out = tempfile.mkdtemp(dir=self.folder.name)
        result = run_script(old, new, "--out", out, *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        with open(os.path.join(out, "comparison.md"), encoding="utf-8") as f:
            return result.stdout, f.read()

    # Catches a wrong ratio direction, a paired or pooled resampling, or a floor ignored in the verdict.
    def test_scaled_rows_are_called_and_noise_is_not(self):
        _, markdown = self.default_report()
        rows, floor = table_rows(markdown), floors(markdown)
        expected = {
            ("swap_bytes_sse2", "4 KiB"): (1.25, "slower"),
            ("swap_bytes_ssse3", "4 KiB"): (0.8, "faster"),
            ("swap_bytes_sse2", "1 MiB"): (1.0, "no change"),
            ("inplace_copy", "1 MiB"): (1.0, "no change"),
        }
        for key, (factor, verdict) in expected.items():
            with self.subTest(key):
                ratio, (low, high), actual = rows[key]
                self.assertEqual(actual, verdict, f"{key}: expected {verdict}, got {rows[key]}")
                self.assertAlmostEqual(ratio, factor, delta=0.008 if verdict == "no change" else 0.0005)
                if verdict != "no change":
                    # Strictly around the factor: pairing repetition i with repetition i would
                    # give an interval of width 0 here, as the scaled runs match rep by rep.
                    self.assertLess(low, factor - 0.01, rows[key])
                    self.assertGreater(high, factor + 0.01, rows[key])
                    self.assertTrue(low > 1 + floor[key] or high < 1 - floor[key], f"{rows[key]}, floor {floor[key]}")

    # Several runs a side: a row moved by 4% in every new run is slower, a row whose runs only spread
    # as the old ones do is no change, and each row's floor is twice its own spread between runs
    # (catches runs pooled into one, a floor from all rows, or the spread taken within a run).
    def test_several_runs_a_side(self):
        drift = (1.0, 1.004, 0.996, 1.002, 0.998)
        sides = {"old": [], "new": []}
        for side, moved in (("old", 1.0), ("new", 1.04)):
            for i, level in enumerate(drift):
                document = load(OLD)
                for row in document["benchmarks"]:
                    if row["run_name"].startswith("swap_bytes_sse2/4096/"):
                        for counter in ("vs_limit", "cycles_per_element"):
                            if counter in row and row.get("aggregate_name") not in ("stddev", "cv"):
                                row[counter] *= level * moved
                sides[side].append(self.write(f"{side}-{i}.json", document))
        out = tempfile.mkdtemp(dir=self.folder.name)
        result = run_script("--old", *sides["old"], "--new", *sides["new"], "--out", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(out, "comparison.md"), encoding="utf-8") as f:
            markdown = f.read()
        rows, floor = table_rows(markdown), floors(markdown)
        self.assertEqual(rows[("swap_bytes_sse2", "4 KiB")][2], "slower", markdown)
        self.assertAlmostEqual(rows[("swap_bytes_sse2", "4 KiB")][0], 1.04, places=6)
        spread = statistics.stdev([math.log(d) for d in drift])
        self.assertAlmostEqual(floor[("swap_bytes_sse2", "4 KiB")], max(0.01, 2 * spread), delta=0.0006)
        self.assertEqual(rows[("swap_bytes_ssse3", "4 KiB")][2], "no change", markdown)
        self.assertIn("| `process runs` | 5 | 5 |", markdown)

    # Catches context differences hidden, unmarked, or printed after the table.
    def test_context_differences_come_first_and_are_marked(self):
        console, markdown = self.default_report()
        self.assertLess(console.index("Context:"), console.index("new/old"))
        self.assertRegex(console, r"\n\* compiler +GNU 12\.2\.0 +GNU 13\.2\.0\n")
        self.assertRegex(console, r"\n  cpu_brand +AMD EPYC +AMD EPYC\n")
        self.assertRegex(console, r"\n\* kernels only here +swap_bytes_reference +swap_bytes_avx2\n")
        self.assertIn("| `compiler` | GNU 12.2.0 | GNU 13.2.0 | yes |", markdown)
        self.assertLess(markdown.index("## Context"), markdown.index("| pass | size |"))

    # Two runs whose entry points ran different kernels (one with BSWAP_KERNEL set) had no
    # entry_point_kernel line and no word that the entry point's rows compare two kernels. Catches the
    # context rows missing or unmarked, and the note given when both ran the same kernel.
    def test_entry_points_that_ran_different_kernels_are_said_to(self):
        cases = {"different": ("swap_bytes_avx512", True), "the same": ("swap_bytes_avx2", False)}
        for name, (new_kernel, noted) in cases.items():
            with self.subTest(name):
                old, new = load(OLD), load(NEW)
                old["context"].update(entry_point_kernel="swap_bytes_avx2",
                                      entry_point_choice="zmm code wins nothing: AVX2 first")
                new["context"].update(entry_point_kernel=new_kernel, entry_point_choice="BSWAP_KERNEL=" + new_kernel)
                console, markdown = self.compare(self.write(f"old-{noted}.json", old),
                                                 self.write(f"new-{noted}.json", new))
                self.assertIn(f"| `entry_point_kernel` | swap_bytes_avx2 | {new_kernel} | "
                              + ("yes" if noted else "") + " |", markdown)
                self.assertIn("| `entry_point_choice` |", markdown)
                self.assertEqual("The entry points ran different kernels" in console, noted, console)

    # With one run a side each row's floor is three times its larger cv within a run, at least 1%, of
    # whichever of cycles and vs_limit spread less (catches one floor for all rows, or a row decided
    # by its noisier figure).
    def test_one_run_a_side_floors_each_row_by_its_own_cv(self):
        _, markdown = self.default_report()
        for (name, size), floor in floors(markdown).items():
            counters = ["cycles_per_element"] if name == "inplace_copy" else ["cycles_per_element", "vs_limit"]
            run = f"{name}/{ {'4 KiB': 4096, '1 MiB': 1048576}[size]}/manual_time"
            spreads = [max(repetition_cv_of(path, counter)[run] for path in (OLD, NEW)) for counter in counters]
            self.assertAlmostEqual(floor, max(0.01, 3 * min(spreads)), delta=0.0006, msg=(name, size))

    # Catches --noise-floor being parsed but not used for the verdicts.
    def test_noise_floor_option_sets_the_band(self):
        console, markdown = self.compare(OLD, NEW, "--noise-floor", "30")
        self.assertIn("Noise floor: 30.00% for every row (set with --noise-floor)", console)
        verdicts = {verdict for _, _, verdict in table_rows(markdown).values()}
        self.assertEqual(verdicts, {"no change"}, markdown)

    # Catches rows in an order of the script's own rather than the newer file's list of passes (or,
    # where neither file has one, the built-in list).
    def test_rows_follow_the_pass_order(self):
        built_in = [("swap_bytes_sse2", "4 KiB"), ("swap_bytes_sse2", "1 MiB"), ("swap_bytes_ssse3", "4 KiB"),
                    ("inplace_copy", "4 KiB"), ("inplace_copy", "1 MiB")]
        cases = {
            "the fixture's list": (load(NEW)["context"]["passes"], built_in),
            "no list in either file": (None, built_in),
            "another order": ("swap_bytes_ssse3 swap_bytes_avx2 swap_bytes_sse2 inplace_copy",
                              [built_in[2], *built_in[:2], *built_in[3:]]),
        }
        for name, (passes, expected) in cases.items():
            with self.subTest(name):
                document = load(NEW)
                del document["context"]["passes"]
                if passes is not None:
                    document["context"]["passes"] = passes
                new = self.write(f"{name}.json", document)
                _, markdown = self.compare(OLD, new)
                self.assertEqual(list(table_rows(markdown)), expected)

    # The new file's rows are matched with the old one's by their "row" objects, not their names:
    # every entry of the new file renamed (to names that say nothing) gives the same table. Catches a
    # name still parsed in a file of the current format, or rows of the two formats not matched.
    def test_rows_are_matched_by_their_identity_not_their_names(self):
        document = load(NEW)
        for i, row in enumerate(document["benchmarks"]):
            row["name"] = row["run_name"] = f"entry_{i}"
        _, markdown = self.compare(OLD, self.write("renamed.json", document))
        expected = table_rows(self.default_report()[1])
        self.assertEqual(len(expected), 5)
        self.assertEqual(table_rows(markdown), expected)

    # The rows of the other widths and placements are compared too, each against its own old row.
    # Catches them left out (a 16-bit copy made 25% slower read as nothing) or merged with the 64-bit
    # row of the same kernel level.
    def test_rows_of_other_widths_and_placements_are_compared(self):
        def with_copy16(path):
            document = load(path)
            extra = []
            for row in document["benchmarks"]:
                if row.get("row", {}).get("pass") == "swap_bytes_sse2" or row.get("run_name", "").startswith(
                        "swap_bytes_sse2/"):
                    size = row["row"]["bytes"] if "row" in row else int(row["run_name"].split("/")[1])
                    copy = test_helpers.moved(dict(row, row=test_helpers.identity("swap_bytes_sse2", size)),
                                              "copy16_avx2")
                    copy["row"].update(element_bits=16, placement="out_of_place")
                    extra.append(copy)
            document["benchmarks"] += extra
            return self.write(os.path.basename(path), document)

        _, markdown = self.compare(with_copy16(OLD), with_copy16(NEW))
        rows = table_rows(markdown)
        self.assertEqual(rows[("copy16_avx2", "4 KiB")][2], "slower")
        self.assertEqual(rows[("copy16_avx2", "4 KiB")][0], rows[("swap_bytes_sse2", "4 KiB")][0])

    # A CI job gates on --fail-on: a documented status when a row is called slower (or changed at
    # all), the report written all the same; 0 otherwise. Catches "slower" with exit 0, a gate that
    # fires on noise, and a report left out when the gate fails.
    def test_fail_on_gives_a_status_a_ci_job_can_gate_on(self):
        cases = [((OLD, NEW), "slower", 3), ((OLD, NEW), "change", 3), ((NEW, NEW), "change", 0),
                 ((NEW, NEW), "slower", 0), ((OLD, NEW), None, 0)]
        for (old, new), gate, status in cases:
            with self.subTest(old=os.path.basename(old), gate=gate):
                out = tempfile.mkdtemp(dir=self.folder.name)
                result = run_script(old, new, "--out", out, *(["--fail-on", gate] if gate else []))
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertTrue(os.path.exists(os.path.join(out, "comparison.md")))
                if status:
                    self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                    self.assertIn(f"--fail-on {gate}: ", result.stderr)
                else:
                    self.assertEqual(result.stderr, "")

    # Catches rows of one file only being dropped silently.
    def test_rows_in_one_file_only_are_listed(self):
        console, markdown = self.default_report()
        for text, heading in ((console, "Only in {}"), (markdown, "## Only in `{}`")):
            old_part = text.split(heading.format(OLD))[1].split(heading.format(NEW))[0]
            new_part = text.split(heading.format(NEW))[1]
            self.assertIn("swap_bytes_reference", old_part, text)
            self.assertNotIn("swap_bytes_avx2", old_part, text)
            self.assertIn("swap_bytes_avx2", new_part, text)
        self.assertNotIn(("swap_bytes_avx2", "4 KiB"), table_rows(markdown))
        # Beyond L2 a row depends on what else its run selected: a comparison of two selections says so,
        # one of the same rows does not.
        self.assertIn("The sides have different rows", markdown)
        _, same = self.compare(NEW, NEW)
        self.assertNotIn("The sides have different rows", same)

    # Catches an interval (or a verdict) from fewer than 3 repetitions, or a crash when there are none.
    def test_few_repetitions_give_no_interval_and_no_verdict(self):
        cuts = {
            "two repetitions": lambda row: row["run_type"] == "aggregate" or row["repetition_index"] < 2,
            "aggregates only": lambda row: row["run_type"] == "aggregate",
        }
        for name, keep in cuts.items():
            with self.subTest(name):
                files = []
                for source in (OLD, NEW):
                    document = load(source)
                    document["benchmarks"] = [row for row in document["benchmarks"] if keep(row)]
                    files.append(self.write(f"{name}-{os.path.basename(source)}", json.dumps(document)))
                console, markdown = self.compare(*files)
                rows = table_rows(markdown)
                intervals_and_verdicts = {(i, v) for _, i, v in rows.values()}
                self.assertEqual(intervals_and_verdicts, {(None, "too few repetitions")}, markdown)
                self.assertIsNotNone(rows[("swap_bytes_sse2", "4 KiB")][0])
                self.assertIn("fewer than 3 runs and no run with 3 repetition rows", console)

    # Catches ticks compared across machines whose time-stamp counters run at different rates.
    def test_different_cpus_compare_cycles_and_vs_limit_not_ticks(self):
        document = load(NEW)
        document["context"]["cpu_brand"] = "Intel Xeon"
        other = self.write("other_cpu.json", json.dumps(document))
        console, markdown = self.compare(OLD, other)
        self.assertIn("Different CPUs (AMD EPYC / Intel Xeon)", console)
        for text in (console, markdown):
            self.assertNotIn("ticks/elem", text)
            self.assertIn("vs_limit old", text)
        result = run_script(OLD, other, "--out", self.path("ticks"), "--metric", "ticks_per_element")
        self.assertEqual(result.returncode, 1)
        self.assertIn("not comparable", result.stderr)

    # Catches rejecting an A/A comparison, or a run that differs from itself.
    def test_a_file_against_itself_is_no_change_everywhere(self):
        _, markdown = self.compare(NEW, NEW)
        for key, (ratio, _, verdict) in table_rows(markdown).items():
            self.assertEqual((ratio, verdict), (1.0, "no change"), key)

    # Catches missing or partial outputs, temporary files left behind, a wrong default folder, and
    # intervals that change from one run to the next.
    def test_outputs_are_complete_reproducible_and_default_to_the_new_folder(self):
        folder = self.path("results")
        os.mkdir(folder)
        new = shutil.copy(NEW, folder)
        reports = []
        for _ in range(2):
            result = run_script(OLD, new)
            self.assertEqual(result.returncode, 0, result.stderr)
            files = sorted(os.listdir(folder))
            self.assertEqual(files, ["compare_new.json", "comparison.html", "comparison.md", "comparison.png"])
            reports.append([])
            for name in ("comparison.md", "comparison.html"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    reports[-1].append(f.read())
        self.assertEqual(reports[0], reports[1])
        reports = reports[0]
        # The page puts the rows that changed first, each verdict in its colour.
        changed = reports[1].split("<h2>Rows that changed</h2>")[1].split("<h2>")[0]
        self.assertEqual(changed.count("<tr>"), 3, changed)  # the header, one slower and one faster
        self.assertIn('<td class="v-slower">slower</td>', changed)
        self.assertIn('<td class="v-faster">faster</td>', changed)
        self.assertEqual(len(table_rows(reports[0])), 5, reports[0])
        with open(os.path.join(folder, "comparison.png"), "rb") as f:
            self.assertEqual(f.read(8), PNG_MAGIC)
        self.assertGreater(os.path.getsize(os.path.join(folder, "comparison.png")), 10_000)

    # Catches a file name read as matplotlib math text in the picture's title, where a "$...$" that
    # does not parse fails the whole run.
    def test_a_dollar_in_a_file_name_is_plain_text(self):
        name = "run $\\frac{1}{$.json"
        new = shutil.copy(NEW, self.path(name))
        out = self.path("out")
        result = run_script(OLD, new, "--out", out)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        with open(os.path.join(out, "comparison.png"), "rb") as f:
            self.assertEqual(f.read(8), PNG_MAGIC)
        with open(os.path.join(out, "comparison.md"), encoding="utf-8") as f:
            self.assertIn(f"`{new}` (new)", f.read())

    # An input that is comparison.md or comparison.png in the output folder, however it is named,
    # is refused before anything is written; catches a comparison that replaces a run it compares.
    def test_an_output_naming_an_input_is_refused(self):
        folder = self.path("d")
        os.mkdir(folder)
        markdown = shutil.copy(OLD, os.path.join(folder, "comparison.md"))
        picture = shutil.copy(NEW, os.path.join(folder, "comparison.png"))
        os.symlink(folder, self.path("link"))
        os.symlink(markdown, self.path("link.json"))
        os.link(picture, self.path("hard.json"))
        cases = {
            "old is comparison.md": (markdown, NEW, "--out", folder),
            "new is comparison.png in its own folder, the default": (OLD, picture),
            "the folder spelled otherwise": (markdown, NEW, "--out", os.path.join(folder, ".", "..", "d")),
            "the folder through a symbolic link": (OLD, picture, "--out", self.path("link")),
            "an input that is a symbolic link to an output": (self.path("link.json"), NEW, "--out", folder),
            "an input hard-linked to an output": (OLD, self.path("hard.json"), "--out", folder),
        }
        before = test_helpers.snapshot(self.folder.name)
        for name, args in cases.items():
            with self.subTest(name):
                result = run_script(*args)
                self.assert_one_error_line(result, "compare_throughput", "refusing to write")
                self.assertEqual(result.stdout, "")
                self.assertEqual(test_helpers.snapshot(self.folder.name), before)

    # Anything but two comparable suite results is one line on stderr and status 1, and no files.
    def test_bad_input_fails_with_one_line_and_writes_nothing(self):
        other = load(OLD)
        for row in other["benchmarks"]:
            row["run_name"] = row["run_name"].replace("/", "_x/", 1)
        files = {
            "not JSON": self.write("truncated.json", '{"benchmarks": ['),
            "not an object": self.write("list.json", "[1, 2, 3]"),
            "no benchmarks": self.write("context.json", '{"context": {}}'),
            "rows without counters": self.write(
                "bare.json", '{"benchmarks": [{"name": "swap_bytes_sse2/4096/m", "real_time": 1}]}'),
            "no rows in common": self.write("other.json", json.dumps(other)),
        }
        cases = {name: (OLD, path) for name, path in files.items()}
        cases["missing old file"] = (self.path("absent.json"), NEW)
        cases["missing new file"] = (OLD, self.path("absent.json"))
        cases["negative noise floor"] = (OLD, NEW, "--noise-floor", "-1")
        cases["unknown option"] = (OLD, NEW, "--bogus")
        # One file counted as several runs would turn "too few runs" into a verdict.
        os.symlink(OLD, self.path("old-link.json"))
        cases["one file twice on a side"] = ("--old", OLD, OLD, "--new", NEW)
        cases["one file twice, by a link"] = ("--old", OLD, self.path("old-link.json"), "--new", NEW)
        cases["one file twice, by another spelling"] = (
            "--old", OLD, os.path.join(os.path.dirname(OLD), ".", os.path.basename(OLD)), "--new", NEW)
        # Runs of two machines on one side would be pooled as if their spread were noise.
        other_cpu = load(NEW)
        other_cpu["context"]["cpu_brand"] = "Another CPU"
        cases["two CPUs on one side"] = ("--old", OLD, "--new", NEW, self.write("other-cpu.json", json.dumps(other_cpu)))
        fragments = {"one file twice on a side": "names one file twice", "two CPUs on one side": "mixes runs of two CPUs"}
        for name, args in cases.items():
            with self.subTest(name):
                out = self.path("out-" + name.replace(" ", "-"))
                result = run_script(*args, "--out", out)
                self.assert_one_error_line(result, "compare_throughput", fragments.get(name, ""))
                self.assertFalse(os.path.exists(out), name)

    # A name from the command line or a file is printed as text, never as the terminal's commands.
    # Catches an escape sequence in a file name reaching the terminal raw (it can recolour or clear
    # it, or hide the rest of the message).
    def test_escape_sequences_in_names_are_printed_escaped(self):
        result = run_script(self.path("\x1b[2Jgone.json"), NEW, "--out", self.path("out"))
        self.assert_one_error_line(result, "compare_throughput")
        self.assertNotIn("\x1b", result.stderr)
        self.assertIn("\\x1b[2Jgone.json", result.stderr)


if __name__ == "__main__":
    unittest.main()
