"""Every script refuses a file that is not bswap-throughput's results: in the same one line from
every script, with exit status 1, and writing nothing."""

import json
import os
import socket
import unittest

import results_io
import test_helpers

GOOD = test_helpers.testdata("compare_new.json")
SUITE_CONTEXT = {"cpu_brand": "Test CPU", "tsc_mhz": "2445.4"} | test_helpers.FORMAT_2
SUITE_ROW = test_helpers.entry("swap_bytes_sse2", 4096, ticks_per_element=2.0, cycles_per_element=2.0,
                               bytes_per_tick=4.0, vs_limit=1.1)
# The same as an earlier build wrote it, before the results format: the row known by its name.
LEGACY_CONTEXT = {"cpu_brand": "Test CPU", "tsc_mhz": "2445.4"}
LEGACY_ROW = {k: v for k, v in SUITE_ROW.items() if k != "row"}
# What any benchmark of the library writes, the suite's or not.
LIBRARY_CONTEXT = {"date": "2024-01-01T00:00:00+00:00", "host_name": "h", "executable": "./bm", "num_cpus": 4,
                   "mhz_per_cpu": 2445, "cpu_scaling_enabled": False, "caches": [], "library_build_type": "release"}
LIBRARY_ROW = {"name": "BM_copy/4096", "run_name": "BM_copy/4096", "run_type": "iteration", "iterations": 1000,
               "real_time": 10.0, "cpu_time": 10.0, "time_unit": "ns", "bytes_per_second": 4.0e8}
# Every script and where it is given the file; compare takes it as either run.
RUNS = {
    "plot": lambda bad, out: ("plot_throughput.py", bad, os.path.join(out, "chart.png")),
    "summarize": lambda bad, out: ("summarize_throughput.py", bad, os.path.join(out, "summary.md")),
    "report": lambda bad, out: ("report_html.py", bad, os.path.join(out, "report.html")),
    "compare, old": lambda bad, out: ("compare_throughput.py", bad, GOOD, "--out", os.path.join(out, "cmp")),
    "compare, new": lambda bad, out: ("compare_throughput.py", GOOD, bad, "--out", os.path.join(out, "cmp")),
}


def results(rows, context=SUITE_CONTEXT):
    return json.dumps({"context": context, "benchmarks": rows})


# Each wrong in one way; the control below is the same file right in every way.
CONTENTS = {
    "plain Google Benchmark results": results([LIBRARY_ROW], LIBRARY_CONTEXT),
    "the suite's counters, the library's context": results([SUITE_ROW], LIBRARY_CONTEXT),
    "the suite's context, the library's counters": results([LIBRARY_ROW]),
    "tsc_mhz missing from the context": results([SUITE_ROW], SUITE_CONTEXT | {"tsc_mhz": None}),
    "results_format not a version": results([SUITE_ROW], SUITE_CONTEXT | {"results_format": "2.0"}),
    "rows without their 'row' objects": results([LEGACY_ROW]),
    "'row' objects malformed": results([dict(SUITE_ROW, row=dict(SUITE_ROW["row"], bytes="4096"))]),
    "an earlier build's file with the names malformed": results(
        [dict(LEGACY_ROW, name="swap_bytes_sse2/4k/manual_time", run_name="swap_bytes_sse2/4k/manual_time")],
        LEGACY_CONTEXT),
    "context not an object": results([SUITE_ROW], "Test CPU"),
    "empty object": "{}",
    "array of rows": json.dumps([SUITE_ROW]),
    "number": "42",
    "null": "null",
    "string": '"results"',
    "empty file": "",
    "binary junk": bytes(range(256)) * 4,
    "rows not objects": results([1, "x", None, [], True]),
    "every row an error": results([dict(SUITE_ROW, error_occurred=True, error_message="failed")] * 3),
    "every counter NaN, infinite, negative, zero or null": results([
        dict(SUITE_ROW, ticks_per_element=float("nan"), cycles_per_element=-2.0, bytes_per_tick=0,
             vs_limit=None, predicted_cycles_per_element=float("inf"), bytes_per_second=4.0e8)]),
}


class NotResults(test_helpers.ScratchTestCase):
    def inputs(self):
        """{case: path}, in the scratch folder but for the device."""
        paths = {name: self.write(f"case{i}.json", text) for i, (name, text) in enumerate(CONTENTS.items())}
        os.mkdir(self.path("folder.json"))
        paths["a directory"] = self.path("folder.json")
        os.mkfifo(self.path("fifo.json"))  # nobody writes to it: opening it to read would wait forever
        paths["a FIFO"] = self.path("fifo.json")
        server = socket.socket(socket.AF_UNIX)
        self.addCleanup(server.close)
        server.bind(self.path("socket.json"))
        paths["a socket"] = self.path("socket.json")
        paths["a character device"] = os.devnull
        with open(self.path("huge.json"), "wb") as f:  # sparse: it costs no disk space
            f.write(b'{"benchmarks": [')
            f.truncate(results_io.MAX_INPUT_BYTES + 1)
        paths["larger than the bound"] = self.path("huge.json")
        return paths

    # Catches a script that accepts what another refuses (a plain Google Benchmark file summarized
    # into an empty verdict), words the refusal its own way, hangs on a FIFO, reads a huge file
    # whole, or leaves an output or a temporary file behind.
    def test_every_script_refuses_it_in_the_same_line_and_writes_nothing(self):
        os.mkdir(self.path("out"))
        for name, bad in self.inputs().items():
            before = test_helpers.snapshot(self.folder.name)
            messages = set()
            for run_name, arguments in RUNS.items():
                with self.subTest(name, run=run_name):
                    script, *args = arguments(bad, self.path("out"))
                    result = test_helpers.run_script(script, *args, timeout=20)
                    program = script.removesuffix(".py")
                    self.assert_one_error_line(result, program, f"{program}: {bad} is not bswap-throughput results: ")
                    self.assertEqual(result.stdout, "")
                    messages.add(result.stderr.removeprefix(f"{program}: "))
                    self.assertEqual(test_helpers.snapshot(self.folder.name), before)
            with self.subTest(name, run="all"):
                self.assertEqual(len(messages), 1, messages)

    # A file of a newer results format is refused by every script in the same one line, saying so,
    # before it is read as if it were of a format the scripts know (its rows look like theirs).
    def test_every_script_refuses_a_newer_format_in_the_same_line(self):
        newer = self.write("newer.json", results([SUITE_ROW], SUITE_CONTEXT | {"results_format": "4"}))
        os.mkdir(self.path("out"))
        for run_name, arguments in RUNS.items():
            with self.subTest(run_name):
                script, *args = arguments(newer, self.path("out"))
                result = test_helpers.run_script(script, *args, timeout=20)
                program = script.removesuffix(".py")
                self.assert_one_error_line(result, program, f"{program}: {newer} was written by a newer "
                                                            "bswap-throughput (results format 4); these scripts "
                                                            "read up to 3\n")
                self.assertEqual(self.listing("out"), [])

    # The cases above are wrong in one way each, not in some way the scripts refuse anyway: the
    # same rows and context, right, are the suite's; so is a file of earlier builds, its rows known
    # by their names.
    def test_the_control_is_accepted(self):
        controls = {"the current format": results([SUITE_ROW]),
                    "an earlier build's file": results([LEGACY_ROW], LEGACY_CONTEXT)}
        for name, text in controls.items():
            with self.subTest(name):
                result = test_helpers.run_script("summarize_throughput.py", self.write("control.json", text),
                                                 self.path("summary.md"))
                self.assertEqual((result.returncode, result.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
