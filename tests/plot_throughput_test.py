"""scripts/plot_throughput.py on a small real result file, and on broken ones."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "scripts", "plot_throughput.py")
FIXTURE = os.path.join(HERE, "data", "throughput_small.json")
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def run_script(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True, check=False)


class PlotThroughput(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write(text)
        return self.path(name)

    # A real run, with aggregates and, stripped of them, with plain repetition rows only.
    def test_writes_a_png_from_suite_output_with_or_without_aggregates(self):
        with open(FIXTURE, encoding="utf-8") as f:
            document = json.load(f)
        plain = dict(document, benchmarks=[b for b in document["benchmarks"] if b.get("run_type") != "aggregate"])
        for name, results in (("aggregates", FIXTURE), ("plain", self.write("plain.json", json.dumps(plain)))):
            with self.subTest(name):
                output = self.path(name + ".png")
                result = run_script(results, output)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(output, "rb") as f:
                    self.assertEqual(f.read(8), PNG_MAGIC)
                self.assertGreater(os.path.getsize(output), 10_000)

    # Anything but the suite's JSON is one line on stderr and exit status 1, never a traceback.
    def test_bad_or_missing_input_fails_with_one_line_and_no_plot(self):
        cases = {
            "truncated": '{"benchmarks": [',
            "not an object": "[1, 2, 3]",
            "no benchmarks": '{"context": {}}',
            "rows without figures": '{"benchmarks": [{"name": "swap_bytes_sse2/4096/manual_time"}]}',
        }
        inputs = {name: self.write(name + ".json", text) for name, text in cases.items()}
        inputs["missing file"] = self.path("absent.json")
        for name, results in inputs.items():
            with self.subTest(name):
                output = self.path("out.png")
                result = run_script(results, output)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.startswith("plot_throughput: "), result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertFalse(os.path.exists(output))

    def test_wrong_arguments_fail_with_usage(self):
        result = run_script(FIXTURE)
        self.assertEqual(result.returncode, 1)
        self.assertIn("usage", result.stderr)


if __name__ == "__main__":
    unittest.main()
