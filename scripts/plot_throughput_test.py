"""plot_throughput.py on real and synthetic result files, on broken ones, and on failed writes."""

import json
import os
import resource
import signal
import subprocess
import sys
import unittest

import test_helpers
from bswap_results import reading

SMALL = test_helpers.testdata("throughput_small.json")  # a real run, without predictions
KNOWN = test_helpers.testdata("throughput_known_medians.json")  # every pass, with predictions
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"
NO_PREDICTIONS = "plot_throughput: note: no llvm-mca predictions"


def setUpModule():
    # matplotlib builds its font cache on first use; do it here, not inside a write-limited run.
    import matplotlib.font_manager  # noqa: F401


def run_script(*args, preexec_fn=None, timeout=120):
    return test_helpers.run_script("plot_throughput.py", *args, preexec_fn=preexec_fn, timeout=timeout)


row = test_helpers.entry


def named(name, **figures):
    """A row of an earlier build's file, known by its name alone."""
    return {"name": name, "run_name": name, "run_type": "iteration", **figures}


GOOD = row("swap_bytes_sse2", 4096, bytes_per_tick=2.5)


# What makes a file the suite's, besides its rows (reading.check_suite).
SUITE_CONTEXT = {"cpu_brand": "Test CPU", "tsc_mhz": "2445.4"}


def document(rows=(GOOD,), **context):
    return json.dumps({"context": SUITE_CONTEXT | test_helpers.FORMAT_2 | context, "benchmarks": list(rows)})


def legacy_document(rows):
    """An earlier build's file, from before the results format."""
    return json.dumps({"context": SUITE_CONTEXT, "benchmarks": list(rows)})


class PlotThroughput(test_helpers.ScratchTestCase):
    def assert_png(self, path):
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), PNG_MAGIC, path)

    def assert_one_error_line(self, result, fragment):
        super().assert_one_error_line(result, "plot_throughput", fragment)

    # A real run (with aggregates, stripped to its repetition rows, and as an earlier build wrote
    # it) draws the throughput chart; only a run with predictions also draws the predicted chart.
    # Catches a broken chart or a second chart written (or demanded) without predictions.
    def test_results_give_the_charts_they_have_data_for(self):
        with open(SMALL, encoding="utf-8") as f:
            small = json.load(f)
        plain = dict(small, benchmarks=[b for b in small["benchmarks"] if b.get("run_type") != "aggregate"])
        with open(KNOWN, encoding="utf-8") as f:
            swept = json.load(f)
        swept["benchmarks"] += [row(p, size, t, "shared" if size == 67108864 else "own", bytes_per_tick=10.0 * t,
                                    vs_limit=1.0)
                                for p in ("swap_bytes_avx2", "inplace_copy") for size in (16384, 67108864)
                                for t in (1, 2, 4)]
        cases = {
            "real run": (SMALL, False),
            "real run, repetition rows only": (self.write("plain.json", json.dumps(plain)), False),
            "real run, as an earlier build wrote it": (
                self.write("legacy.json", json.dumps(test_helpers.as_format_1(small))), False),
            "every pass, with predictions": (KNOWN, True),
            "with the thread sweep": (self.write("swept.json", json.dumps(swept)), True),
        }
        for name, (results, predicted) in cases.items():
            with self.subTest(name):
                os.mkdir(self.path(name))
                output = self.path(name, "chart.png")
                result = run_script(results, output)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_png(output)
                self.assertGreater(os.path.getsize(output), 10_000)
                if predicted:
                    self.assertEqual(result.stderr, "")
                    swept = name == "with the thread sweep"
                    self.assertEqual(self.listing(name), ["chart.png", "chart_predicted.png"]
                                     + (["chart_threads.png"] if swept else []))
                    self.assert_png(self.path(name, "chart_predicted.png"))
                    if swept:
                        self.assert_png(self.path(name, "chart_threads.png"))
                else:
                    self.assertTrue(result.stderr.startswith(NO_PREDICTIONS), result.stderr)
                    self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                    self.assertEqual(self.listing(name), ["chart.png"])

    # Small-call rows get their own chart beside the others; a run of small calls alone (the suite run
    # with a filter for their sizes) writes that chart and says the others are not written, instead
    # of failing for having no buffer-size rows. Catches the small calls' run ending the make target.
    def test_small_calls_draw_their_own_chart_even_alone(self):
        def call(pass_name, size, ticks, bits=64, placement="in_place"):
            r = row(pass_name, size, ticks_per_call=ticks, cycles_per_call=1.2 * ticks,
                    ticks_per_element=ticks * bits / 8 / size, bytes_per_tick=size / ticks)
            r["row"].update(element_bits=bits, placement=placement, size_class="none", call_bytes=size)
            return r
        calls = [call(p, size, t * size / 16) for size in (16, 64, 256)
                 for p, t in (("bswap_swap_bytes", 7.0), ("compiler_inlined_bswap64", 3.0), ("highway_swap64", 12.0))]
        calls += [call("bswap_copy16", size, 6.0, 16, "out_of_place") for size in (16, 64, 256)]
        context = SUITE_CONTEXT | {"results_format": "3"}
        ordinary = []
        for size in (4096, 65536):
            for p, t in (("swap_bytes_avx2", 0.2), ("inplace_copy", 0.15)):
                r = row(p, size, ticks_per_element=t, bytes_per_tick=8 / t, vs_limit=t / 0.15)
                r["row"]["size_class"] = "none"
                ordinary.append(r)
        full = {"context": context, "benchmarks": ordinary + calls}
        alone = {"context": context, "benchmarks": calls}
        cases = {"with the other rows": (full, ["chart.png", "chart_small_calls.png"]),
                 "alone": (alone, ["chart_small_calls.png"])}
        for name, (document, files) in cases.items():
            with self.subTest(name):
                os.mkdir(self.path(name))
                result = run_script(self.write(name + ".json", document), self.path(name, "chart.png"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.listing(name), files)
                self.assert_png(self.path(name, "chart_small_calls.png"))
                if name == "alone":
                    self.assertIn("small calls only", result.stderr)

    # Each broken input is one line naming the problem, exit status 1, and no file; catches
    # tracebacks (deep nesting, huge integers, odd types) and rows read from garbage.
    def test_malformed_input_fails_with_its_one_line_reason_and_no_file(self):
        cases = {
            "truncated": ('{"benchmarks": [', "not valid JSON"),
            "empty file": ("", "not valid JSON"),
            "not UTF-8": (b'{"benchmarks": ["\xff\xfe"]}', "not UTF-8"),
            "integer longer than Python converts": ('{"benchmarks": [' + "1" * 5000 + "]}", "digits long"),
            "nested 100000 deep": ('{"benchmarks": [' + "[" * 100_000 + "]" * 100_000 + "]}", "nested too deeply"),
            "not an object": ("[1, 2, 3]", "no 'benchmarks' list"),
            "benchmarks not a list": ('{"benchmarks": {"swap_bytes_sse2/4096": 1}}', "no 'benchmarks' list"),
            "rows not objects": ('{"benchmarks": [1, "x", null, [], true]}', "holds no rows"),
            "'row' objects malformed": (document([dict(GOOD, row=dict(GOOD["row"], threads=1.5))]),
                                        "holds no rows with a well-formed 'row' object"),
            "an earlier build's run_name not a string": (
                legacy_document([named(["swap_bytes_sse2", 4096], bytes_per_tick=2.5)]), "holds no rows"),
            "an earlier build's size in non-ASCII digits": (
                legacy_document([named("swap_bytes_sse2/\uff14\uff10\uff19\uff16/manual_time", bytes_per_tick=2.5)]),
                "holds no rows"),
            "an earlier build's 400-digit size": (
                legacy_document([named("swap_bytes_sse2/" + "9" * 400 + "/manual_time", bytes_per_tick=2.5)]),
                "holds no rows"),
            "an earlier build's pass name not an identifier": (
                legacy_document([named("$x^{/4096/manual_time", bytes_per_tick=2.5)]), "holds no rows"),
            "no finite positive figure": (
                '{"benchmarks": [' + ", ".join(
                    '{"run_name": "swap_bytes_sse2/%d/manual_time", "bytes_per_tick": %s}' % (4096 * (i + 1), v)
                    for i, v in enumerate(["NaN", "Infinity", "-Infinity", "-2.5", "0", "null", "true", '"2.5"',
                                           "1e400", "1" + "0" * 400, "{}"])) + "]}",
                "finite, positive"),
            "figures but no bytes_per_tick": (
                document([row("swap_bytes_sse2", 4096, ticks_per_element=3.0, bytes_per_tick=None)]),
                "no finite, positive bytes_per_tick"),
        }
        inputs = {name: (self.write(f"case{i}.json", text), fragment) for i, (name, (text, fragment)) in
                  enumerate(cases.items())}
        inputs["missing file"] = (self.path("absent.json"), "cannot read")
        os.mkdir(self.path("out"))
        for name, (results, fragment) in inputs.items():
            with self.subTest(name):
                result = run_script(results, self.path("out", "chart.png"))
                self.assert_one_error_line(result, fragment)
                self.assertEqual(self.listing("out"), [])

    # Odd values in the suite's context are tolerated: the chart is drawn without them. Catches a
    # traceback, or a refusal, on a context value that is not what the suite writes. (A context
    # that is not an object is not the suite's: not_results_test.)
    def test_odd_context_still_gives_a_chart(self):
        cases = {
            "caches not a list": document(caches=5),
            "cache entries malformed": document(caches=[7, {"type": "Data", "level": True, "size": "32768"},
                                                        {"type": "Data", "level": 1, "size": 10**30},
                                                        {"type": "Unified", "level": 2.0, "size": -1}]),
            "non-string values": document(cpu_brand={"a": 1}, tsc_mhz=[2445], compiler=None, mca_note=5),
            "huge cpu_brand with $ and newlines": document(cpu_brand="$\\frac{x}{\n" * 200_000, tsc_mhz="1\n2"),
            "garbage rows beside a good one": document([GOOD, 5, named("x/y"), dict(GOOD, row={"pass": "x"}),
                                                        row("swap_bytes_sse2", 8192, bytes_per_tick=float("nan"))]),
        }
        for i, (name, text) in enumerate(cases.items()):
            with self.subTest(name):
                os.mkdir(self.path(str(i)))
                output = self.path(str(i), "chart.png")
                result = run_script(self.write(f"case{i}.json", text), output)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stderr.startswith(NO_PREDICTIONS), result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assert_png(output)

    # A title stays one short line whatever the context holds; catches an untruncated cpu_brand.
    def test_title_is_one_short_line(self):
        sys.dont_write_bytecode = True  # no __pycache__ in the source tree
        from bswap_results import plot

        plt = plot.import_pyplot()
        results = reading.Results({"cpu_brand": "A\n" * 500_000, "tsc_mhz": "2445.4", "compiler": "B" * 10_000},
                                     {("swap_bytes_sse2", 4096): {"bytes_per_tick": 2.0}}, set(), {})
        title = plot.throughput_figure(plt, results).axes[0].get_title()
        self.assertLess(len(title), 160, title)
        self.assertNotIn("\n", title)

    # The predicted chart names the model, and says when it is only the nearest one LLVM had,
    # without the long reason that the context's note holds. Catches the label cut mid-word.
    def test_predicted_title_names_the_model(self):
        sys.dont_write_bytecode = True  # no __pycache__ in the source tree
        from bswap_results import plot

        plt = plot.import_pyplot()
        figures = {("swap_bytes_sse2", 4096): {"cycles_per_element": 1.0, "predicted_cycles_per_element": 0.9}}
        cases = {
            "the CPU's own": ("znver5", "measured vs llvm-mca (znver5), "),
            "the nearest": ("znver3 (nearest: LLVM 14.0.6 does not know this CPU)",
                            "measured vs llvm-mca (znver3, the nearest), "),
            "none recorded": (None, "measured vs llvm-mca, "),
        }
        for name, (model, expected) in cases.items():
            with self.subTest(name):
                context = {"tsc_mhz": "2445.4"} | ({"mca_model": model} if model else {})
                results = reading.Results(context, figures, set(), {})
                pairs, where = plot.prediction_pairs(results)
                figure = plot.prediction_figure(plt, results, pairs, where)
                title = figure.axes[0].get_title()
                plt.close(figure)
                self.assertIn(expected, title)
                self.assertNotIn("…", title)

    # The legend follows the context's list of passes, where the file has one: the reference, the
    # kernels in its order (one the script does not know among them), the compiler's loop, the
    # limit. Catches the list ignored, or a listed pass taken for an unknown one.
    def test_legend_follows_the_runs_pass_order(self):
        sys.dont_write_bytecode = True  # no __pycache__ in the source tree
        from bswap_results import plot

        names = ["inplace_copy", "swap_bytes_avx2", "swap_bytes_neon", "compiler_bswap64", "swap_bytes_reference"]
        figures = {(name, 4096): {"bytes_per_tick": 2.0} for name in names}
        cases = {
            "listed": ("swap_bytes_reference swap_bytes_neon swap_bytes_avx2 inplace_copy compiler_bswap64",
                       ["swap_bytes_reference", "swap_bytes_neon", "swap_bytes_avx2", "compiler_bswap64",
                        "inplace_copy"]),
            "not listed": (None, ["swap_bytes_reference", "swap_bytes_avx2", "compiler_bswap64", "inplace_copy",
                                  "swap_bytes_neon"]),
        }
        plt = plot.import_pyplot()
        for name, (passes, expected) in cases.items():
            with self.subTest(name):
                context = {} if passes is None else {"passes": passes}
                figure = plot.throughput_figure(plt, reading.Results(context, figures, set(), {}))
                labels = [text.get_text().split(" ")[0] for text in figure.axes[0].get_legend().get_texts()]
                plt.close(figure)
                self.assertEqual(labels, expected)

    # The extension picks the format, for every chart of the run. Catches PNG data written into a
    # chart.svg (a broken picture wherever it is opened) and a name of another kind accepted.
    def test_the_extension_picks_the_format_and_another_is_refused(self):
        magic = {".png": b"\x89PNG", ".svg": b"<?xml", ".pdf": b"%PDF"}
        for extension, start in magic.items():
            with self.subTest(extension):
                output = self.path(f"chart{extension}")
                result = run_script(SMALL, output)
                self.assertEqual(result.returncode, 0, result.stderr)
                for path in (output, self.path(f"chart_threads{extension}")):
                    if os.path.exists(path):
                        with open(path, "rb") as f:
                            self.assertTrue(f.read().startswith(start), path)
        before = self.listing(".")
        result = run_script(SMALL, self.path("chart.jpg"))
        self.assert_one_error_line(result, "name it .png, .svg or .pdf")
        self.assertEqual(self.listing("."), before)

    # The input is never overwritten, however the output path names it; catches a run that
    # destroys the results it was asked to plot.
    def test_output_naming_the_input_is_refused(self):
        os.mkdir(self.path("d"))
        with open(SMALL, "rb") as f:
            original = f.read()
        results = self.write(os.path.join("d", "results.json"), original)
        os.symlink(results, self.path("d", "link.png"))
        os.link(results, self.path("d", "hard.png"))
        second = self.write(os.path.join("d", "run_predicted.png"), original)
        os.link(second, self.path("d", "hard_predicted.png"))
        cases = {
            "same path": (results, results),
            "other spelling": (results, os.path.join(self.folder.name, "d", ".", "..", "d", "results.json")),
            "symbolic link": (results, self.path("d", "link.png")),
            "hard link": (results, self.path("d", "hard.png")),
            "second chart's name": (second, self.path("d", "run.png")),
            "second chart's name, hard-linked": (second, self.path("d", "hard.png")),
        }
        before = self.listing("d")
        for name, (source, output) in cases.items():
            with self.subTest(name):
                result = run_script(source, output)
                self.assert_one_error_line(result, "refusing to write")
                for path in (results, second):
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), original, path)
                self.assertEqual(self.listing("d"), before)

    # A failed write leaves whatever was there before and no temporary file; catches a partial
    # PNG or a stray temporary on a full disk or a bad path.
    def test_failed_write_leaves_the_old_file_and_no_temporary(self):
        def full_disk():  # writes beyond 4 KiB fail with EFBIG, as on a file system that is full
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        os.mkdir(self.path("full"))
        self.write(os.path.join("full", "chart.png"), b"old chart")
        os.mkdir(self.path("taken"))
        os.mkdir(self.path("taken", "chart.png"))
        cases = {
            "full disk": (self.path("full", "chart.png"), full_disk, "File too large", "full"),
            "missing directory": (self.path("nowhere", "chart.png"), None, "No such file or directory", "."),
            "a directory in the way": (self.path("taken", "chart.png"), None, "cannot write", "taken"),
        }
        if os.geteuid() != 0:  # root writes to read-only directories anyway
            os.mkdir(self.path("locked"), 0o500)
            cases["read-only directory"] = (self.path("locked", "chart.png"), None, "Permission denied", "locked")
        for name, (output, preexec_fn, fragment, folder) in cases.items():
            with self.subTest(name):
                before = self.listing(folder)
                result = run_script(SMALL, output, preexec_fn=preexec_fn)
                self.assert_one_error_line(result, f"cannot write {output}")
                self.assertIn(fragment, result.stderr)
                self.assertEqual(self.listing(folder), before)
        with open(self.path("full", "chart.png"), "rb") as f:
            self.assertEqual(f.read(), b"old chart")
        self.assertEqual(self.listing("taken", "chart.png"), [])

    # 100,000 rows (20 passes x 1,000 sizes, four repetitions and a median each) are plotted in
    # seconds; the generous timeout catches work that grows with the square of the rows, or a
    # tick label per size. It bounds the script, it measures nothing.
    def test_100000_rows_are_plotted_within_a_sanity_limit(self):
        passes = ["swap_bytes_reference", "swap_bytes_sse2", "swap_bytes_bswap64", "swap_bytes_movbe",
                  "swap_bytes_ssse3", "swap_bytes_avx2", "swap_bytes_avx512", "compiler_bswap64", "inplace_copy"]
        passes += [f"future_pass_{i}" for i in range(11)]
        rows = []
        for p, name in enumerate(passes):
            for k in range(1, 1001):
                figures = {"bytes_per_tick": 1 + p + 1 / k, "cycles_per_element": 1 + p / 4, "vs_limit": 1.5}
                if name.startswith("swap_bytes_"):
                    figures["predicted_cycles_per_element"] = 1 + p / 3
                rows += [row(name, 4096 * k, repetition_index=i, **figures) for i in range(4)]
                rows.append(row(name, 4096 * k, aggregate="median", **figures))
        self.assertEqual(len(rows), 100_000)
        results = self.write("big.json", json.dumps({"context": json.loads(document())["context"] | {
            "caches": [{"type": "Data", "level": 1, "size": 32768}]}, "benchmarks": rows}))
        output = self.path("big.png")
        try:
            result = run_script(results, output, timeout=20)
        except subprocess.TimeoutExpired:
            self.fail("plotting 100,000 rows took more than 20 s")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "plot_throughput: note: 3 passes the script does not know are not drawn\n")
        self.assert_png(output)
        self.assert_png(self.path("big_predicted.png"))

    def test_wrong_arguments_fail_with_usage(self):
        self.assert_one_error_line(run_script(SMALL), "usage")


class Colours(unittest.TestCase):
    # One colour per pass on every chart: the throughput chart, the thread sweep's, the report's and
    # the comparison's all take plot.pass_colour. Catches a colour taken from the pass's
    # place among the drawn ones (AVX2 was brown in one chart and orange in the next), for a listed
    # pass and for one outside the list.
    def test_a_pass_keeps_its_colour_whatever_else_is_drawn(self):
        from bswap_results import plot

        # A pass outside the built-in list takes no listed pass's colour.
        listed = {plot.pass_colour(name) for name in plot.PASS_ORDER}
        for name in ("highway_swap64", "bswap_swap64_unaligned"):
            self.assertNotIn(plot.pass_colour(name), listed, name)

        document = reading.load_document(SMALL)
        results = reading.read_results(document, sweep=True)
        results = results._replace(sweep=reading.read_sweep(document))
        plt = plot.import_pyplot()
        charts = [plot.throughput_figure(plt, results)]
        if results.sweep:
            charts.append(plot.threads_figure(plt, results))
        seen = {}
        for chart in charts:
            for axes in chart.axes:
                for line in axes.get_lines():
                    label = line.get_label().split(" (")[0]
                    if label.startswith("_"):
                        continue
                    seen.setdefault(label, set()).add(line.get_color())
            plt.close(chart)
        self.assertTrue(seen)
        for label, colours in seen.items():
            self.assertEqual(len(colours), 1, f"{label}: {colours}")
            self.assertEqual(colours, {plot.pass_colour(label)}, label)


if __name__ == "__main__":
    unittest.main()
