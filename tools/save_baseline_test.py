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


if __name__ == "__main__":
    unittest.main()
