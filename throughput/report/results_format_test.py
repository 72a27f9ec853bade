"""The results format as the suite writes it and as the scripts read it agree: the names that
results_format_dump prints from results_format.hpp and the kernel table are the ones in
scripts/results_format.json, spelled alike, and bswap_results.vocabulary's constants are that file's.

Usage: results_format_test.py RESULTS_FORMAT_DUMP
"""

import json
import os
import re
import subprocess
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HEADER = os.path.join(ROOT, "throughput", "report", "results_format.hpp")
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from bswap_results import vocabulary  # noqa: E402  (scripts/ on PYTHONPATH, as bswap_add_python_test sets it)

DUMP = None


def differences(suite, scripts, names=("results_format.hpp", "results_format.json")):
    """The names in one of the two collections and not the other, as one message naming where each
    is; "" when they agree."""
    only = (sorted(set(suite) - set(scripts), key=str), sorted(set(scripts) - set(suite), key=str))
    return "; ".join(f"only in {where}: {', '.join(map(str, names_there))}"
                     for where, names_there in zip(names, only) if names_there)


class Agreement(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.suite = json.loads(subprocess.run([DUMP], capture_output=True, text=True, check=True).stdout)
        with open(vocabulary.VOCABULARY_FILE, encoding="utf-8") as f:
            cls.scripts = json.load(f)

    # Catches a counter, a row field or a key added, dropped or respelled on one side only: a
    # counter the scripts would never find, or one they look for that the suite never writes.
    def test_the_names_agree(self):
        suite, scripts = self.suite, self.scripts
        cases = {
            "counters": (suite["counters"], scripts["counters"]),
            "findings": (suite["findings"], scripts["findings"]),
            "row fields": (suite["row_fields"], scripts["row_fields"]),
            "keys": ([suite["context_key"], suite["row_key"]], [scripts["context_key"], scripts["row_key"]]),
            "cluster counters": ([suite["cluster_counters"][k] for k in ("prefix", "share_suffix", "cycles_suffix")],
                                 [scripts["cluster_counters"][k] for k in ("prefix", "share_suffix", "cycles_suffix")]),
        }
        for field, written in suite["values"].items():
            rule = scripts["row_fields"].get(field, {})
            # The scripts may know values the suite does not write yet, marked "later", and no others.
            known = [v for v in rule.get("values", []) if v not in rule.get("later", [])]
            cases[f"values of {field}"] = (written, known)
        for name, (from_suite, from_scripts) in cases.items():
            with self.subTest(name):
                self.assertEqual(differences(from_suite, from_scripts), "")
        with self.subTest("version"):
            self.assertEqual(scripts["version"], suite["version"])
        with self.subTest("findings are counters"):
            self.assertEqual(sorted(set(scripts["findings"]) - set(scripts["counters"])), [])

    # The kernels in report order are the kernel table's, in its order. Catches a kernel added to
    # the table that the scripts' built-in order lacks, or one renamed.
    def test_the_kernels_are_the_tables(self):
        self.assertEqual(self.scripts["passes"]["kernels"], self.suite["kernels"])
        for role in ("reference", "sse2"):
            with self.subTest(role):
                self.assertIn(self.scripts["passes"][role], self.suite["kernels"])

    # What the scripts use is the file: vocabulary's constants come from it, and every name the
    # header defines is one the dump prints (catches a constant added to the header but not to the
    # dump, which the comparison above would then miss).
    def test_the_scripts_read_the_file_and_the_dump_prints_the_whole_header(self):
        self.assertEqual(vocabulary.FORMAT_VERSION, self.suite["version"])
        self.assertEqual(vocabulary.KERNELS, tuple(self.suite["kernels"]))
        self.assertEqual(set(vocabulary.ROW_FIELDS), set(self.suite["row_fields"]))
        self.assertEqual(set(vocabulary.FINDINGS), set(self.suite["findings"]))
        self.assertEqual(vocabulary.cluster_counters(1),
                         tuple(self.suite["cluster_counters"]["prefix"] + "1" + self.suite["cluster_counters"][k]
                               for k in ("share_suffix", "cycles_suffix")))
        used = [vocabulary.TICKS_PER_ELEMENT, vocabulary.CYCLES_PER_ELEMENT, vocabulary.BYTES_PER_TICK,
                vocabulary.VS_LIMIT, vocabulary.PREDICTED_CYCLES_PER_ELEMENT, vocabulary.EFFICIENCY,
                vocabulary.IMBALANCE, vocabulary.BEATS_LIMIT, vocabulary.SHARED_CORE, vocabulary.INTERVAL_LOW,
                vocabulary.INTERVAL_HIGH, vocabulary.CLUSTERS]
        self.assertEqual(sorted(set(used) - set(self.suite["counters"])), [], "counters the scripts read")
        with open(HEADER, encoding="utf-8") as f:
            defined = set(re.findall(r'inline constexpr const char\* \w+ = "([^"]*)"', f.read()))
        printed = set(self.suite["counters"]) | set(self.suite["row_fields"])
        printed |= set(self.suite["cluster_counters"].values()) | {self.suite["context_key"], self.suite["row_key"]}
        printed |= {value for values in self.suite["values"].values() for value in values}
        self.assertTrue(defined)
        self.assertEqual(differences(defined, printed, ("the header", "results_format_dump's output")), "")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        sys.exit(2)
    DUMP = sys.argv.pop(1)
    unittest.main()
