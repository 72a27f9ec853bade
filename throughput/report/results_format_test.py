"""The results format as the suite writes it and as the scripts read it agree: the names that
results_format_dump prints from the generated results_format.hpp and the kernel table are the ones
in scripts/results_format.json, bswap_results.vocabulary's constants are that file's, and a short real run
writes every row's identity with the fields and values the file allows.

Usage: results_format_test.py RESULTS_FORMAT_DUMP GENERATED_HEADER BSWAP_THROUGHPUT
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from bswap_results import reading, vocabulary  # noqa: E402  (scripts/ on PYTHONPATH, as bswap_add_python_test sets it)

DUMP = HEADER = SUITE = None


def differences(suite, scripts, names=("results_format.hpp", "results_format.json")):
    """The names in one of the two collections and not the other, as one message naming where each
    is; "" when they agree."""
    only = (sorted(set(suite) - set(scripts), key=str), sorted(set(scripts) - set(suite), key=str))
    return "; ".join(f"only in {where}: {', '.join(map(str, names_there))}"
                     for where, names_there in zip(names, only) if names_there)


def in_order_within(part, whole):
    """Whether every name of part is in whole, in the same order (whole may have more)."""
    rest = iter(whole)
    return all(name in rest for name in part)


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
        affixes = ("prefix", "share_suffix", "cycles_suffix")
        roles = ("after_zmm", "after_zmm_kernel", "reference", "sse2", "entry_point", "compiler", "limit",
                 "outofplace_limit")
        cases = {
            "counters": (suite["counters"], scripts["counters"]),
            "findings": (suite["findings"], scripts["findings"]),
            "row fields": (suite["row_fields"], scripts["row_fields"]),
            "keys": ([suite["context_key"], suite["row_key"]], [scripts["context_key"], scripts["row_key"]]),
            "cluster counters": ([suite["cluster_counters"][k] for k in affixes],
                                 [scripts["cluster_counters"][k] for k in affixes]),
            "passes by role": ([f"{r}={suite['passes'][r]}" for r in roles],
                               [f"{r}={scripts['passes'][r]}" for r in roles]),
            "affixes": ([f"{k}={v}" for k, v in suite["affixes"].items()],
                        [f"{k}={v}" for k, v in scripts["affixes"].items()]),
            "thresholds": ([f"{k}={v!r}" for k, v in suite["thresholds"].items()],
                           [f"{k}={v!r}" for k, v in scripts["thresholds"].items()]),
            "context keys": (suite["context_keys"], scripts["context_keys"]),
            "library context keys": (suite["library_context_keys"], scripts["library_context_keys"]),
            "reserved context keys": (suite["reserved_context_keys"],
                                      list(scripts["context_keys"]) + scripts["library_context_keys"]),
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
        with self.subTest("older files' kernels"):
            self.assertEqual(scripts["passes"]["kernels"], suite["passes"]["kernels"])
        with self.subTest("findings are counters"):
            self.assertEqual(sorted(set(scripts["findings"]) - set(scripts["counters"])), [])

    # The kernels of older files are the kernel table's first ones, in its order: a kernel added to
    # the table needs no edit here, but one renamed or reordered is caught.
    def test_older_files_kernels_are_in_the_table(self):
        self.assertTrue(in_order_within(self.scripts["passes"]["kernels"], self.suite["kernels"]),
                        f"{self.scripts['passes']['kernels']} not in order within {self.suite['kernels']}")
        for role in ("reference", "sse2", "after_zmm_kernel"):
            with self.subTest(role):
                self.assertIn(self.scripts["passes"][role], self.suite["kernels"])

    # What the scripts use is the file: vocabulary's constants come from it, and every name the
    # header defines is one the dump prints (catches a constant added to the vocabulary but not to
    # the dump, which the comparison above would then miss).
    def test_the_scripts_read_the_file_and_the_dump_prints_the_whole_header(self):
        self.assertEqual(vocabulary.FORMAT_VERSION, self.suite["version"])
        self.assertEqual(vocabulary.KERNELS, tuple(self.suite["passes"]["kernels"]))
        self.assertEqual(set(vocabulary.ROW_FIELDS) - set(self.suite["row_fields"]), set())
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
        printed = set(self.suite["counters"]) | set(self.suite["row_fields"]) | set(self.suite["context_keys"])
        printed |= set(self.suite["cluster_counters"].values()) | {self.suite["context_key"], self.suite["row_key"]}
        printed |= {value for values in self.suite["values"].values() for value in values}
        printed |= {v for k, v in self.suite["passes"].items() if k != "kernels"}
        printed |= {v for v in self.suite["affixes"].values() if isinstance(v, str)}
        self.assertTrue(defined)
        self.assertEqual(differences(defined, printed, ("the header", "results_format_dump's output")), "")


class WrittenRows(unittest.TestCase):
    """A short real run: what the suite writes is what the vocabulary says."""

    @classmethod
    def setUpClass(cls):
        with open(vocabulary.VOCABULARY_FILE, encoding="utf-8") as f:
            cls.vocabulary = json.load(f)
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "results.json")
            subprocess.run([SUITE, "--benchmark_filter=(swap_bytes_sse2|inplace_copy)/(4096|16384)/"
                            "(manual_time|threads:2/)|bswap_copy16/64/", "--benchmark_repetitions=3",
                            "--benchmark_min_time=0.002",
                            f"--benchmark_out={out}"], stdout=subprocess.DEVNULL, check=True, timeout=240)
            with open(out, encoding="utf-8") as f:
                cls.document = json.load(f)

    # Catches an entry without its identity, a field missing or of a value the scripts refuse, a
    # thread-sweep row given no class, and a small call without its call size (or another row with one).
    def test_every_row_carries_every_field_with_an_allowed_value(self):
        fields = self.vocabulary["row_fields"]
        entries = self.document["benchmarks"]
        self.assertTrue(entries)
        phases = set()
        for entry in entries:
            row = entry.get(self.vocabulary["row_key"])
            with self.subTest(entry["name"]):
                self.assertIsInstance(row, dict)
                # An optional field only on the rows it concerns: call_bytes on the small call.
                required = {name for name, rule in fields.items() if not rule.get("optional")}
                self.assertEqual(set(row) - required, {"call_bytes"} if row["pass"] == "bswap_copy16" else set())
                self.assertLessEqual(required, set(row))
                for name, value in row.items():
                    if "values" in fields[name]:
                        self.assertIn(value, fields[name]["values"], name)
                phases.add(row["phase"])
        self.assertEqual(phases, {"one_thread", "thread_sweep"})

    # Each row's class is the one the summary's verdict gives its size (its size_classes over the
    # run's one-thread sizes and the caches in the context): the C++ rule and the Python one agree.
    def test_the_class_is_the_summarys(self):
        rows = [entry["row"] for entry in self.document["benchmarks"]]
        # A small call stands for no cache level, and its size takes no part in the classes.
        sizes = {row["bytes"] for row in rows if row["phase"] == "one_thread" and "call_bytes" not in row}
        caches = reading.cache_sizes(self.document["context"])
        if not caches:
            self.skipTest("this machine's caches are unknown")
        named = reading.derive_size_classes(sizes, caches)
        for row in rows:
            with self.subTest(f"{row['pass']}/{row['bytes']}/{row['threads']}"):
                self.assertEqual(row["size_class"], named.get(row["bytes"], vocabulary.NO_CLASS))

    # Every context key the suite writes is in the vocabulary (no --benchmark_context given).
    def test_every_context_key_is_in_the_vocabulary(self):
        known = set(self.vocabulary["context_keys"]) | set(self.vocabulary["library_context_keys"])
        self.assertEqual(sorted(set(self.document["context"]) - known), [])
        self.assertEqual(self.document["context"][self.vocabulary["context_key"]], str(self.vocabulary["version"]))


if __name__ == "__main__":
    if len(sys.argv) < 4:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        sys.exit(2)
    DUMP, HEADER, SUITE = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
