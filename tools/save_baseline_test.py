"""save_baseline.py: a run kept under a name, whole, and only under a name that is a file name.

Catches a name that climbs out of the folder (../x) or is an option, a half-written baseline, and
a missing results file taken silently.
"""

import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "save_baseline.py")


def run(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True, check=False)


class SaveBaseline(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.results = os.path.join(self.folder.name, "throughput.json")
        with open(self.results, "w", encoding="utf-8") as f:
            f.write('{"context": {}, "benchmarks": []}')
        self.baselines = os.path.join(self.folder.name, "baselines")

    def test_a_run_is_kept_and_replaced_under_its_name(self):
        for said in ("baseline before: ", "(replaced)"):
            result = run(self.results, self.baselines, "before")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn(said, result.stdout)
        with open(os.path.join(self.baselines, "before.json"), encoding="utf-8") as f:
            self.assertEqual(f.read(), '{"context": {}, "benchmarks": []}')
        self.assertEqual(os.listdir(self.baselines), ["before.json"])

    def test_bad_names_and_missing_results_are_refused_in_one_line(self):
        cases = {"../evil": "no baseline name", ".hidden": "no baseline name", "-x": "no baseline name",
                 "a/b": "no baseline name", "": "no baseline name"}
        for name, words in cases.items():
            with self.subTest(name):
                result = run(self.results, self.baselines, name)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn(words, result.stderr)
        result = run(os.path.join(self.folder.name, "absent.json"), self.baselines, "before")
        self.assertEqual(result.returncode, 1)
        self.assertIn("run the suite first", result.stderr)
        self.assertFalse(os.path.exists(self.baselines))


    # make throughput BASELINE=a/b refused the name only after the whole run. Catches a check that
    # passes a bad name or a folder under a regular file, refuses a good one, or writes anything.
    def test_the_check_before_a_run_refuses_what_the_save_would(self):
        a_file = os.path.join(self.folder.name, "a_file")
        with open(a_file, "w", encoding="utf-8") as f:
            f.write("x")
        cases = [
            ((self.baselines, "before"), 0, ""),
            ((self.baselines, "a/b"), 1, "no baseline name"),
            ((self.baselines, "../up"), 1, "no baseline name"),
            ((os.path.join(a_file, "baselines"), "before"), 1, "is a file, not a folder"),
        ]
        for args, status, words in cases:
            with self.subTest(args):
                result = run("--check", *args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertEqual(result.stderr.count("\n"), status, result.stderr)
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["a_file", "throughput.json"])

if __name__ == "__main__":
    unittest.main()
