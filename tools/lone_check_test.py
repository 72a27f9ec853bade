"""lone_check.py against a fake bswap-lone that prints canned figures, on a small results file.

Catches a ratio taken the wrong way up or from the mean instead of the medians, a row marked on the
wrong side of 3%, rows of the wrong kind, size or thread count checked (or the right ones missed),
every round run in one order, BSWAP_KERNEL not reaching bswap-lone, and a failing bswap-lone or a
bad input taken silently or answered with a traceback.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lone_check.py")

# Prints the passes of config.json for --list; otherwise logs the call and prints the call's figure,
# the config's values for the pass and size in turn, call after call.
FAKE = """#!{python}
import json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "config.json")) as f:
    config = json.load(f)
if sys.argv[1:] == ["--list"]:
    print("\\n".join(config["known"]))
    sys.exit(0)
key = sys.argv[1] + "/" + sys.argv[2]
with open(os.path.join(here, "calls.log"), "a") as f:
    f.write(json.dumps([key, os.environ.get("BSWAP_KERNEL"), sys.argv[3:]]) + "\\n")
if key == config.get("fail"):
    print("bswap-lone: " + sys.argv[1] + " gave a wrong result", file=sys.stderr)
    sys.exit(1)
with open(os.path.join(here, "calls.log")) as f:
    made = sum(1 for line in f if json.loads(line)[0] == key)
values = config["figures"].get(key, [0.5])
print(json.dumps({{"pass": sys.argv[1], "bytes": int(sys.argv[2]), "ticks_per_pass": 100.0,
                  "cycles_per_element": values[(made - 1) % len(values)], "bytes_per_tick": 1.0,
                  "regions": 2000, "cpu": 0,
                  "entry_point_kernel": os.environ.get("BSWAP_KERNEL", "swap_bytes_avx2")}}))
"""

KNOWN = ["swap_bytes_avx2", "bswap_swap_bytes", "compiler_bswap64", "inplace_copy", "copy16_avx2",
         "bswap_swap32_unaligned", "swap_bytes_avx2_after_zmm"]
# (pass, bytes, element bits, placement, the row's repetitions): each row also has a median
# aggregate (the middle repetition) and a mean aggregate, which must not be read.
ROWS = [
    ("swap_bytes_avx2", 4096, 64, "in_place", [0.3]),
    ("bswap_swap32_unaligned", 4096, 32, "in_place", [0.3]),
    ("swap_bytes_avx2_after_zmm", 4096, 64, "in_place", [0.3]),
    ("swap_bytes_avx2", 16384, 64, "in_place", [0.19, 0.20, 0.20]),
    ("bswap_swap_bytes", 16384, 64, "in_place", [0.24, 0.25, 0.30]),
    ("compiler_bswap64", 16384, 64, "in_place", [0.204]),
    ("copy16_avx2", 16384, 16, "out_of_place", [0.096]),
    ("inplace_copy", 16384, 64, "in_place", [0.19]),
    ("highway_swap16", 16384, 16, "in_place", [0.2]),
    ("swap_bytes_avx2", 1048576, 64, "in_place", [0.5]),
]
# Lone figures, run after run: the median of each is what the table takes.
FIGURES = {"swap_bytes_avx2/16384": [0.20, 0.40, 0.20], "bswap_swap_bytes/16384": [0.20],
           "compiler_bswap64/16384": [0.20], "copy16_avx2/16384": [0.10]}


# One entry of a results file: one parameter per field the tests below vary.
def entry(pass_name, size, bits, placement, cycles, aggregate=None, threads=1):
    row = {"pass": pass_name, "bytes": size, "threads": threads, "phase": "one_thread" if threads == 1 else
           "thread_sweep", "buffers": "own", "element_bits": bits, "placement": placement}
    name = f"{pass_name}/{size}/" + (f"threads:{threads}/" if threads > 1 else "") + "manual_time"
    fields = {"name": name + (f"_{aggregate}" if aggregate else ""), "run_name": name, "row": row,
              "run_type": "aggregate" if aggregate else "iteration", "cycles_per_element": cycles,
              "ticks_per_element": cycles / 2}
    if aggregate:
        fields["aggregate_name"] = aggregate
    return fields


def results(pinned="3"):
    benchmarks = []
    for pass_name, size, bits, placement, repetitions in ROWS:
        benchmarks += [entry(pass_name, size, bits, placement, c) for c in repetitions]
        benchmarks.append(entry(pass_name, size, bits, placement, sorted(repetitions)[len(repetitions) // 2],
                                "median"))
        benchmarks.append(entry(pass_name, size, bits, placement, sum(repetitions) / len(repetitions) + 1, "mean"))
    # A thread-sweep row of a checked pass and size: not a one-thread row, never run alone.
    benchmarks.append(entry("swap_bytes_avx2", 16384, 64, "in_place", 0.2, threads=2))
    context = {"results_format": "2", "cpu_brand": "Test CPU", "tsc_mhz": "2000",
               "entry_point_kernel": "swap_bytes_avx2"}
    if pinned is not None:
        context["pinned_cpu"] = pinned
    return {"context": context, "benchmarks": benchmarks}


def table_rows(stdout):
    """{(pass, bytes): [cells]} of the Markdown table's body."""
    rows = {}
    for line in stdout.splitlines():
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        if line.startswith("|") and cells[1].isdigit():
            rows[(cells[0].replace("\\", ""), int(cells[1]))] = cells[2:]
    return rows


class LoneCheck(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.results = os.path.join(self.folder, "throughput.json")
        with open(self.results, "w", encoding="utf-8") as f:
            json.dump(results(), f)
        self.lone = os.path.join(self.folder, "bswap-lone")
        with open(self.lone, "w", encoding="utf-8") as f:
            f.write(FAKE.format(python=sys.executable))
        os.chmod(self.lone, 0o755)
        self.configure()

    def configure(self, fail=None):
        with open(os.path.join(self.folder, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"known": KNOWN, "figures": FIGURES, "fail": fail}, f)

    def run_tool(self, *args, kernel=None, lone=None, results=None):
        environment = {k: v for k, v in os.environ.items() if k != "BSWAP_KERNEL"}
        environment["PYTHONDONTWRITEBYTECODE"] = "1"
        if kernel is not None:
            environment["BSWAP_KERNEL"] = kernel
        return subprocess.run([sys.executable, TOOL, results or self.results, lone or self.lone, *args],
                              capture_output=True, text=True, env=environment, timeout=120, check=False)

    def forget_calls(self):
        if os.path.exists(os.path.join(self.folder, "calls.log")):
            os.remove(os.path.join(self.folder, "calls.log"))

    def calls(self):
        path = os.path.join(self.folder, "calls.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def test_the_table_gives_suite_over_lone_medians_and_marks_beyond_3_percent(self):
        out = os.path.join(self.folder, "table.md")
        result = self.run_tool("--sizes=16384", f"--out={out}")
        self.assertEqual(result.returncode, 0, result.stderr)
        # (suite median, lone median, ratio, marked)
        expected = {("swap_bytes_avx2", 16384): ("0.2000", "0.2000", "1.000", ""),
                    ("bswap_swap_bytes", 16384): ("0.2500", "0.2000", "1.250", "*"),
                    ("compiler_bswap64", 16384): ("0.2040", "0.2000", "1.020", ""),
                    ("copy16_avx2", 16384): ("0.0960", "0.1000", "0.960", "*")}
        self.assertEqual({key: tuple(cells) for key, cells in table_rows(result.stdout).items()}, expected)
        self.assertEqual(result.stdout.splitlines()[-1], "2 of 4 rows within 3% of their lone program (*: the others).")
        with open(out, encoding="utf-8") as f:
            self.assertEqual(f.read(), result.stdout)

    def test_only_one_thread_rows_of_checked_passes_at_the_sizes_run_each_round_reversed(self):
        cases = [
            ([], {"swap_bytes_avx2/4096", "bswap_swap32_unaligned/4096", "swap_bytes_avx2_after_zmm/4096",
                  "swap_bytes_avx2/16384", "bswap_swap_bytes/16384", "compiler_bswap64/16384", "copy16_avx2/16384"}),
            (["--sizes=4096,1048576", "--passes=avx2"],
             {"swap_bytes_avx2/4096", "swap_bytes_avx2_after_zmm/4096", "swap_bytes_avx2/1048576"}),
            (["--passes=^bswap_"], {"bswap_swap32_unaligned/4096", "bswap_swap_bytes/16384"}),
        ]
        for args, rows in cases:
            with self.subTest(args):
                self.forget_calls()
                result = self.run_tool("--runs=2", *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                made = [key for key, _, _ in self.calls()]
                self.assertEqual(set(made), rows)
                self.assertEqual(len(made), 2 * len(rows))
                self.assertEqual(made[len(rows):], made[:len(rows)][::-1])
                self.assertEqual({f"{p}/{s}" for p, s in table_rows(result.stdout)}, rows)
        # highway_swap16 is a checked pass bswap-lone does not know here: said, not run.
        self.assertIn("Left out, unknown to bswap-lone here: highway_swap16.", self.run_tool().stdout)

    def test_bswap_kernel_reaches_bswap_lone_and_another_kernel_is_noted(self):
        for kernel, noted in ((None, False), ("swap_bytes_sse2", True)):
            with self.subTest(kernel):
                result = self.run_tool("--sizes=16384", "--runs=1", kernel=kernel)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual({passed for _, passed, _ in self.calls()[-4:]}, {kernel})
                self.assertEqual("bswap\\_ rows compare different kernels" in result.stdout, noted, result.stdout)

    # Catches lone runs on whatever processor each process starts on, while the run's rows all come
    # from the one it was pinned to: processors of one guest differ by up to a quarter at 256 KiB.
    def test_bswap_lone_runs_on_the_processor_the_run_was_pinned_to(self):
        for pinned, flags, words in (("3", ["--pin_cpu=3"], "on CPU 3, the run's"),
                                     ("none", ["--pin_cpu=none"], "unpinned as the run was"),
                                     (None, [], "regions.")):
            with self.subTest(pinned):
                path = os.path.join(self.folder, "pinned.json")
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(results(pinned), f)
                self.forget_calls()
                result = self.run_tool("--sizes=16384", "--runs=1", results=path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual({tuple(extra) for _, _, extra in self.calls()}, {tuple(flags)})
                self.assertIn(words, result.stdout)

    def test_failures_are_one_line_and_a_nonzero_status(self):
        missing = os.path.join(self.folder, "absent")
        cases = [
            ({"fail": "compiler_bswap64/16384"}, [],
             "bswap-lone failed on compiler_bswap64/16384 (exit status 1): bswap-lone: compiler_bswap64 gave a wrong"),
            ({"lone": missing}, [], f"cannot run {missing}"),
            ({"results": missing}, [], f"cannot read {missing}"),
            ({}, ["--passes=no_such_pass"], "no row selected"),
            ({}, ["--sizes=512"], "no row selected"),
            ({}, ["--runs=0"], "--runs=0"),
            ({}, ["--sizes=4k"], "--sizes=4k"),
            ({}, ["--passes=("], "not a regular expression"),
        ]
        for where, args, words in cases:
            with self.subTest(words):
                self.configure(fail=where.get("fail"))
                result = self.run_tool(*args, lone=where.get("lone"), results=where.get("results"))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn(words, result.stderr)


if __name__ == "__main__":
    unittest.main()
