"""The pages a reader opens, opened as a reader would: a short real run of the suite, twice, its
report.html and the two runs' comparison.html, each in headless Chromium with the network off.

Usage: report_browser_test.py PATH_TO_BSWAP_THROUGHPUT [--require-browser] [--screenshots DIR]

Each page must show no console message, ask for nothing but itself, hold its verdict's text, have
every chart drawn, and show a value under the cursor. Screenshots go to DIR (default: a temporary
folder). Without Chromium, its driver or Selenium the test is skipped with the reason (exit status
77), or fails under --require-browser.
"""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts")
import browser_check
import test_helpers

SKIPPED = 77
SUITE = None
SCREENSHOTS = None


def rows():
    """Four passes at one size, and a one- and two-thread in-L1 sweep row of them: every chart of the
    report has something to draw, in a few seconds; and the 64-bit copy's small calls with its
    inlined loop, for the small calls' part."""
    in_l1 = test_helpers.sweep_size_in_l1(SUITE)
    return [f"--benchmark_filter=(reference|sse2|avx2|inplace_copy)/(4096/manual_time|{in_l1}/threads:(1|2)/)"
            "|(bswap_copy64|compiler_inlined_copy64)/(16|256)/",
            "--benchmark_repetitions=3", "--benchmark_min_time=0.002"]


def script(name, *args):
    result = test_helpers.run_script(name, *args)
    if result.returncode != 0:
        raise AssertionError(f"{name} failed: {result.stderr}")
    return result.stdout


class Pages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.runs = []
        selected = rows()
        for name in ("a", "b"):
            out = os.path.join(cls.folder.name, f"{name}.json")
            result = subprocess.run([SUITE, *selected, f"--benchmark_out={out}"], capture_output=True, text=True,
                                    check=False)
            if result.returncode != 0:
                raise AssertionError(f"the suite failed: {result.stderr}")
            cls.runs.append(out)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def open_page(self, page, expect, screenshot):
        self.assertLess(os.path.getsize(page), 2 * 2**20)
        shot = os.path.join(SCREENSHOTS, screenshot)
        self.assertEqual(browser_check.check_page(page, expect, shot), [])
        self.assertGreater(os.path.getsize(shot), 10_000)

    # Catches a chart that fails to draw (a script error, an SVG the browser rejects), anything the
    # page fetches or tries to, and a verdict missing from the page as a reader sees it.
    def test_report_of_a_real_run(self):
        page = os.path.join(self.folder.name, "report.html")
        script("report_html.py", self.runs[0], page)
        summary = script("summarize_throughput.py", self.runs[0], os.path.join(self.folder.name, "summary.md"))
        answers = [line[2:] for line in summary.splitlines() if line.startswith("- in L")]
        self.assertTrue(answers, summary)
        calls = [line[2:] for line in summary.splitlines() if line.startswith("- 64-bit, from a read buffer")]
        self.assertEqual(len(calls), 1, summary)
        self.open_page(page, answers + calls + ["Machine and build", "Thread sweep", "Small calls"], "report.png")

    def test_comparison_of_two_real_runs(self):
        out = os.path.join(self.folder.name, "comparison")
        printed = script("compare_throughput.py", *self.runs, "--out", out)
        summary = next(line for line in printed.splitlines() if line.startswith("Summary: "))
        self.open_page(os.path.join(out, "comparison.html"), [summary.removeprefix("Summary: "), "Context"],
                       "comparison.png")

    # The checker itself: a page that fetches and logs must not pass.
    def test_the_check_finds_a_fetch_and_a_console_error(self):
        page = os.path.join(self.folder.name, "bad.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write('<!DOCTYPE html><html><body><p>bad</p><img src="http://example.invalid/x.png">'
                    '<script>console.error("broken")</script></body></html>')
        problems = browser_check.check_page(page, ["not there"])
        for wanted in ("request for http://example.invalid/x.png", "console SEVERE", "text not in the page",
                       "no chart in the page", "no value under the cursor"):
            self.assertTrue(any(p.startswith(wanted) for p in problems), f"{wanted!r} not in {problems}")


def main():
    global SUITE, SCREENSHOTS
    args = sys.argv[1:]
    require = "--require-browser" in args
    args = [a for a in args if a != "--require-browser"]
    if "--screenshots" in args:
        at = args.index("--screenshots")
        SCREENSHOTS = args[at + 1]
        del args[at:at + 2]
    if len(args) != 1:
        sys.exit(__doc__)
    SUITE = args[0]
    try:
        browser_check.find_browser()
    except browser_check.NoBrowser as e:
        print(f"report_browser_test: skipped: {e}", file=sys.stderr)
        sys.exit(1 if require else SKIPPED)
    scratch = None
    if SCREENSHOTS is None:
        scratch = tempfile.TemporaryDirectory()
        SCREENSHOTS = scratch.name
    os.makedirs(SCREENSHOTS, exist_ok=True)
    result = unittest.main(argv=[sys.argv[0]], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
