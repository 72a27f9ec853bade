"""report_html.py: one self-contained page in the order a reader wants it, the run's own text
escaped, and on bad input or a failed write one line, exit status 1 and no page."""

import json
import os
import re
import resource
import signal
import stat
import unittest
import test_helpers
from test_helpers import run_script
from bswap_results import reading

SMALL = test_helpers.testdata("throughput_small.json")  # a real run, without predictions or a sweep
# The sections, in the order the page must give them.
SECTIONS = ["Verdict", "Throughput against size", "By size class", "Machine and build",
            "Measured against predicted cycles", "Thread sweep", "Each row's spread"]


def with_sweep_and_predictions(document):
    """The document with core cycles on every row, llvm-mca predictions on its in-L1 rows and a
    one- and two-thread sweep row beside each of its 4 KiB rows, so that every chart of the page has
    something to draw."""
    rows = []
    for row in document["benchmarks"]:
        if "ticks_per_element" in row:
            row = dict(row, cycles_per_element=row["ticks_per_element"] * 1.33)
        rows.append(row)
        if row["row"]["bytes"] == 4096 and "cycles_per_element" in row:
            rows[-1] = dict(row, predicted_cycles_per_element=row["cycles_per_element"] * 0.9)
            for threads in (1, 2):
                rows.append(dict(test_helpers.moved(row, threads=threads),
                                 bytes_per_tick=row["bytes_per_tick"] * threads, efficiency=1.0))
    return dict(document, benchmarks=rows)


class ReportHtml(test_helpers.ScratchTestCase):
    def page(self, document, name="run.json"):
        source = self.write(name, document)
        output = self.path("report.html")
        result = run_script("report_html.py", source, output)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(output, encoding="utf-8") as f:
            return f.read()

    # Catches a page that needs the network (a script, style, font or image fetched from anywhere),
    # sections out of order or missing, the verdict's answer lines left out or not first, the main
    # chart not right after them (before any table), and two charts' SVG ids
    # colliding (the second chart would clip to the first one's box); from a file of either format.
    def test_page_is_self_contained_in_order_and_holds_the_verdict(self):
        document = with_sweep_and_predictions(test_helpers.load_json(SMALL))
        for form, run in (("format 2", document), ("format 1", test_helpers.as_format_1(document))):
            with self.subTest(form):
                self.check_page(self.page(run))

    def check_page(self, page):
        self.assertIn("Content-Security-Policy", page)
        self.assertIn("default-src 'none'", page)
        self.assertIsNone(re.search(r"""(src|href)\s*=\s*["']?(https?:|//)|url\(\s*["']?(https?:|//)|@import""",
                                    page, re.I))
        headings = re.findall(r"<h2[^>]*>([^<]*)</h2>", page)
        self.assertEqual(headings, [s.replace("'", "&#x27;") for s in SECTIONS])
        self.assertEqual(page.count("<svg"), 5)  # throughput, predicted, threads, two spreads
        summary = run_script("summarize_throughput.py", SMALL, self.path("summary.md")).stdout
        answers = [line[2:] for line in summary.splitlines() if line.startswith("- in L")]
        self.assertTrue(answers)
        for answer in answers:
            self.assertIn(f"<li>{answer.replace(chr(39), '&#x27;')}</li>", page)
        headline = next(line for line in summary.splitlines() if line.startswith("Answer"))
        self.assertLess(page.index(headline.replace("'", "&#x27;")), page.index("<svg"))
        self.assertLess(page.index("<svg"), page.index("<table"))
        self.assertLess(page.index("<svg"), page.index(answers[0].replace("'", "&#x27;")))
        ids = re.findall(r'\bid="([^"]+)"', page)
        self.assertEqual(sorted(i for i in set(ids) if ids.count(i) > 1), [])
        tips = json.loads(re.search(r'<script type="application/json" id="tip-data">(.*?)</script>', page,
                                    re.S).group(1))
        self.assertTrue(all(f'id="{tip}"' in page for tip in tips), "a tooltip names no element")
        self.assertLess(len(page.encode()), 2 * 2**20)

    # A size at a cache's own size is named on the page as the summary names it, and no verdict
    # line stands on it (catches the summary's notes left off the page).
    def test_a_size_at_a_caches_size_is_marked_on_the_page(self):
        document = test_helpers.load_json(SMALL)  # 4 KiB and 1 MiB
        for cache in document["context"]["caches"]:
            if cache["level"] == 2:
                cache["size"] = 2**20
        page = self.page(document)
        note = "1 MiB is at L2&#x27;s size: on the boundary between two levels, so no verdict uses it."
        self.assertIn(note, page)
        self.assertEqual(re.findall(r"<li>([^<:]*):", page), ["in L1 (4 KiB)"])

    # The summary's line on what zmm code costs the ymm code after it is on the page beside the
    # answers, as the summary prints it (catches a line of the summary left off the page).
    def test_the_after_zmm_line_is_on_the_page(self):
        document = test_helpers.load_json(SMALL)
        for row in list(document["benchmarks"]):
            if row["row"]["pass"] == "swap_bytes_sse2" and row["row"]["bytes"] == 4096:
                for name, factor in (("swap_bytes_avx2", 0.5), ("swap_bytes_avx2_after_zmm", 0.75)):
                    document["benchmarks"].append(dict(test_helpers.moved(row, pass_name=name),
                                                       ticks_per_element=row["ticks_per_element"] * factor,
                                                       bytes_per_tick=row["bytes_per_tick"] / factor))
        source = self.write("zmm.json", document)
        summary = run_script("summarize_throughput.py", source, self.path("summary.md")).stdout
        said = [line[2:] for line in summary.splitlines() if line.startswith("- After zmm code")]
        self.assertEqual(len(said), 1, summary)
        self.assertIn("takes 1.50x its own time in L1 (4 KiB)", said[0])
        self.assertIn(f"<li>{said[0].replace(chr(39), '&#x27;')}</li>", self.page(document))

    # Catches the run's own text (a CPU name, a file name) reaching the page as markup: a script that
    # runs, or a tag that breaks the page, from whatever the context holds.
    def test_text_from_the_run_is_escaped(self):
        document = test_helpers.load_json(SMALL)
        hostile = '<script>alert(1)</script> "$x$" & </script>'
        document["context"]["cpu_brand"] = hostile
        page = self.page(document, "<i>run.json")
        self.assertNotIn("<script>alert", page)
        self.assertNotIn("<i>run", page)
        self.assertIn("&lt;script&gt;alert(1)&lt;/script&gt;", page)
        # Only the page's own two scripts, the tooltips' data and their code.
        self.assertEqual(page.count("<script"), 2)

    # With one size the spread chart keeps each pass's repetitions together over that size's tick.
    # Catches a log axis autoscaled around a single size, which spread them across the whole panel.
    def test_one_size_does_not_scatter_the_spread_chart(self):
        from bswap_results import plot, report

        document = test_helpers.load_json(SMALL)
        document["benchmarks"] = [dict(row, cycles_per_element=row.get("ticks_per_element", 1.0))
                                  for row in document["benchmarks"] if row.get("row", {}).get("bytes") == 4096]
        results = reading.read_results(document)
        plt = plot.import_pyplot()
        figure, _ = report.spread_figure(plt, results, reading.read_repetitions(document))
        for axes in figure.axes:
            if axes.get_visible():
                low, high = axes.get_xlim()
                self.assertGreaterEqual(low, 4096 / 2.01)
                self.assertLessEqual(high, 4096 * 2.01)
        plt.close(figure)

    # A caption says only what its chart draws. Catches "black dashed: inplace_copy" under a chart
    # of a run that selected no copy row.
    def test_captions_name_only_what_is_drawn(self):
        document = test_helpers.load_json(SMALL)
        self.assertIn("black dashed: inplace_copy", self.page(document))
        document["benchmarks"] = [row for row in document["benchmarks"]
                                  if row.get("row", {}).get("pass") != "inplace_copy"
                                  and not row.get("run_name", "").startswith("inplace_copy/")]
        self.assertNotIn("black dashed", self.page(document, "no-copy.json"))

    # Catches a partial page (or a stray temporary) on a full disk, a page written over its input,
    # and a traceback instead of the one line.
    def test_bad_input_and_failed_writes_leave_no_page(self):
        def full_disk():  # writes beyond 4 KiB fail with EFBIG, as on a file system that is full
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        source = self.write("run.json", test_helpers.load_json(SMALL))
        broken = self.write("broken.json", '{"context": {"cpu_brand": "x", "tsc_mhz": "1"}, "benchmarks": [')
        os.mkdir(self.path("out"))
        self.write(os.path.join("out", "report.html"), "old page")
        cases = {
            "full disk": ((source, self.path("out", "report.html")), full_disk, "File too large"),
            "broken file": ((broken, self.path("out", "report.html")), None, "broken.json"),
            "output is the input": ((source, source), None, "refusing to write"),
            "missing folder": ((source, self.path("nowhere", "report.html")), None, "No such file or directory"),
            "no arguments": ((), None, "usage: report_html.py RESULTS.json [OUT.html]"),
        }
        def files():  # a folder's time changes with a temporary made and removed in it; its entries may not
            return {path: entry if entry[0] != stat.S_IFDIR else None
                    for path, entry in test_helpers.snapshot(self.folder.name).items()}

        for name, (args, preexec_fn, fragment) in cases.items():
            with self.subTest(name):
                before = files()
                result = run_script("report_html.py", *args, preexec_fn=preexec_fn)
                self.assert_one_error_line(result, "report_html", fragment)
                self.assertEqual(files(), before)

    # Catches the default output landing anywhere but beside the results.
    def test_default_output_is_report_html_beside_the_results(self):
        os.mkdir(self.path("run"))
        source = self.write(os.path.join("run", "throughput.json"), test_helpers.load_json(SMALL))
        result = run_script("report_html.py", source, cwd=self.folder.name)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.listing("run"), ["report.html", "throughput.json"])


if __name__ == "__main__":
    unittest.main()
