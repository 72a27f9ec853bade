"""Each command run straight from a checkout leaves no __pycache__ beside it: a user's checkout stayed
dirty (untracked scripts/bswap_results/__pycache__) after running one script by hand.

Copies scripts/ and tools/ to a scratch folder, runs every command there as a user would (without
PYTHONDONTWRITEBYTECODE; a bad command line is enough to import the package), and looks for any
__pycache__ folder left.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
COMMANDS = ["scripts/compare_builds.py", "scripts/compare_throughput.py", "scripts/history_throughput.py",
            "scripts/plot_throughput.py", "scripts/report_html.py", "scripts/summarize_throughput.py",
            "tools/save_baseline.py", "tools/lone_check.py"]


class NoBytecode(unittest.TestCase):
    def test_no_command_leaves_pycache(self):
        with tempfile.TemporaryDirectory() as scratch:
            for folder in ("scripts", "tools"):
                shutil.copytree(os.path.join(ROOT, folder), os.path.join(scratch, folder),
                                ignore=shutil.ignore_patterns("__pycache__", "*_test.py", "testdata"))
            env = {k: v for k, v in os.environ.items() if k != "PYTHONDONTWRITEBYTECODE"}
            env["PYTHONPATH"] = os.path.join(scratch, "scripts")
            for command in COMMANDS:
                with self.subTest(command):
                    result = subprocess.run([sys.executable, os.path.join(scratch, command), "--no-such-flag"],
                                            cwd=scratch, env=env, capture_output=True, text=True, check=False)
                    self.assertNotEqual(result.returncode, 0, result.stdout)
                    left = [os.path.relpath(path, scratch) for path, dirs, _ in os.walk(scratch)
                            if os.path.basename(path) == "__pycache__"]
                    self.assertEqual(left, [], result.stderr)


if __name__ == "__main__":
    sys.dont_write_bytecode = True  # the test's own imports, too
    unittest.main()
