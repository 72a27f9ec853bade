#!/usr/bin/env python3
"""Compare two bswap-throughput JSON results: which (pass, size) rows got faster or slower.

Usage: compare_throughput.py OLD.json NEW.json [--out DIR] [--noise-floor PCT] [--seed N]
                             [--metric cycles_per_element|ticks_per_element|vs_limit]

For every (pass, size) row in both files it reports the old and new medians of cycles_per_element,
ticks_per_element and vs_limit, and the new/old ratio of the chosen metric's medians (above 1: the
new run takes longer) with a 95% confidence interval and a verdict. Writes comparison.md and
comparison.png into --out (default: NEW.json's folder) and prints the same table.

The interval. Each run's repetition rows are resampled independently (the two runs are separate
samples, nothing pairs repetition i of one with repetition i of the other), the ratio of the two
resampled medians is taken 10,000 times, and its 2.5th and 97.5th percentiles are the interval
(scipy.stats.bootstrap, percentile method). Medians, because one disturbed repetition (an
interrupt, a migration) moves a mean but hardly a median; the percentile method rather than BCa,
because BCa's correction rests on a jackknife of the statistic, which is unreliable for a median of
3 to 10 values. With that few repetitions the interval is coarse and tends to be too narrow, one
reason for the noise floor below. The resampling seed is fixed (--seed) so that the same inputs
give the same report. With fewer than 3 repetition rows in either run there is no interval and the
verdict is "too few repetitions".

The noise floor f. The interval only sees the spread within each run; two runs also differ by what
stays constant within a run (clock speed, physical page placement, neighbours on a shared host).
Nothing in one run measures that; its spread is the best available sign of how unsteady the
machine is. So the default floor is twice the median, over all rows of both runs, of each row's cv
(stddev / mean of its repetitions, or the cv row when there are none) of the chosen metric, and at
least 1%: twice, so that each run's level moving by one typical spread, in opposite directions, is
still noise; the median, so that a few wild rows do not widen the floor for all; the minimum, for
runs so steady that their spread says less than the machine's drift between runs. A row whose own
spread is wider gets its own floor, three times the larger of its two cvs: rows that wait on the
shared L3 or on DRAM move with the neighbours' load from run to run, by several times their spread
within a run (on a shared KVM guest, 4 to 7% between two runs of the same binary where the cv was
1 to 3%). --noise-floor PCT sets one floor for every row instead. A row is "faster" or "slower"
only when its whole interval lies outside [1 - f, 1 + f]; otherwise "no change".

Across two machines (the context's cpu_brand differs) ticks are not comparable (time-stamp
counters run at different rates), so only cycles_per_element and vs_limit are shown and compared.

Bad input is one line on stderr and exit status 1, with no files written; so is an output folder
whose comparison.md or comparison.png is one of the inputs (through a link or not).
Needs matplotlib and scipy (Debian: python3-matplotlib, python3-scipy). The figures are worked out
in compare_stats.py; this script reads the files, shows the result and takes the command line.
"""

import argparse
import io
import os
import sys
from collections import namedtuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import charts  # noqa: E402
import compare_stats  # noqa: E402
import markdown_table  # noqa: E402
import results_io  # noqa: E402
from compare_stats import CONFIDENCE, MIN_REPETITIONS, RESAMPLES, ROW_FLOOR_FACTOR, TOO_FEW  # noqa: E402
from results_io import ResultsError, human_bytes  # noqa: E402

PROG = "compare_throughput"
COUNTERS = ("cycles_per_element", "ticks_per_element", "vs_limit")
SHORT = {"cycles_per_element": "cycles/elem", "ticks_per_element": "ticks/elem", "vs_limit": "vs_limit"}
# What it writes into the output folder, in this order: the picture first, so that should the
# second write fail, no new Markdown points at an old picture.
OUTPUTS = ("comparison.png", "comparison.md")
CONTEXT_KEYS = [
    "cpu_brand", "core_mhz", "cycle_source", "tsc_mhz", "hypervisor", "compiler", "compiler_flags",
    "compiler_bswap64_flags",
]

Run = namedtuple("Run", "path context medians repetitions cvs")
Run.__doc__ = """One results file: medians, {(pass, bytes): {counter: median}} as the plot and the
summary read them; repetitions, {(pass, bytes): {counter: [values]}}, which the intervals resample;
cvs, {(pass, bytes): {counter: cv}} from the file's cv rows, for a row without repetitions."""

Compared = namedtuple("Compared", "name size reps old new ratio interval verdict")
Compared.__doc__ = """One row in both files: reps, (old, new) repetitions of the metric; old and new,
{counter: median or None}; ratio, interval, verdict as compare_stats.Comparison."""


def read_run(path):
    """The Run in the results file at path, or ResultsError."""
    document = results_io.load_document(path)
    results = results_io.read_results(document, COUNTERS)
    if not results.figures:
        raise ResultsError(f"{path} holds no rows with a pass, a size and any of {', '.join(COUNTERS)}")
    return Run(path, results.context, results.figures, results_io.read_repetitions(document, COUNTERS),
               results_io.read_aggregate(document, "cv", COUNTERS))


def sample(run, key, counter):
    """The compare_stats.Sample of one row's counter in a run."""
    values = run.repetitions.get(key, {}).get(counter, [])
    return compare_stats.Sample(values, run.medians[key].get(counter),
                                compare_stats.cv(values, run.cvs.get(key, {}).get(counter)))


def context_cell(context, key):
    """A context entry as one line for the tables, "(absent)" when the run did not record it."""
    if context.get(key) is None:
        return "(absent)"
    return results_io.context_text(context, key, 200) or ""


def kernel_names(context):
    value = context.get("kernels")
    return set(value.split()) if isinstance(value, str) else set()


def different_machines(old_context, new_context):
    old, new = old_context.get("cpu_brand"), new_context.get("cpu_brand")
    return isinstance(old, str) and isinstance(new, str) and old.strip() != new.strip()


def compare(old, new, metric, floor, seed, order):
    """A Compared per row common to the Runs old and new, in order (a results_io.pass_rank) then size."""
    compared = []
    for key in sorted(old.medians.keys() & new.medians.keys(), key=lambda k: (order(k[0]), k[1])):
        before, after = sample(old, key, metric), sample(new, key, metric)
        result = compare_stats.compare(before, after, floor, seed, key)
        compared.append(Compared(key[0], key[1], (len(before.values), len(after.values)),
                                 {c: old.medians[key].get(c) for c in COUNTERS},
                                 {c: new.medians[key].get(c) for c in COUNTERS}, *result))
    return compared


def floor_text(floor, metric):
    """How the run-wide noise floor was obtained."""
    if floor.fixed:
        return "set with --noise-floor"
    if floor.median_cv is None:
        return f"the minimum: no row has a spread of {metric}"
    return (f"{compare_stats.FLOOR_FACTOR:g} x the median cv of {metric} ({100 * floor.median_cv:.2f}%) over "
            f"{floor.rows} rows of both runs, at least {100 * compare_stats.FLOOR_MINIMUM:g}%")


class Report:
    """What both the console and the Markdown show, as plain data."""

    def __init__(self, args, old, new):
        self.old, self.new = old, new
        self.old_path, self.new_path = args.old, args.new
        self.old_context, self.new_context = old.context, new.context
        self.metric = args.metric
        self.cross_machine = different_machines(self.old_context, self.new_context)
        if self.cross_machine and self.metric == "ticks_per_element":
            raise ResultsError("the two runs are on different CPUs, whose ticks are not comparable; "
                               "use --metric cycles_per_element or vs_limit")
        self.counters = [c for c in COUNTERS if not (self.cross_machine and c == "ticks_per_element")]
        if not old.medians.keys() & new.medians.keys():
            raise ResultsError(f"{args.old} and {args.new} have no (pass, size) row in common")
        cvs = [c for run in (old, new) for key in run.medians if (c := sample(run, key, self.metric).cv) is not None]
        self.noise_floor = compare_stats.noise_floor(cvs, args.noise_floor)
        self.floor = self.noise_floor.fraction
        # The newer file's pass list first: it is the more likely to know every pass.
        self.pass_rank = results_io.pass_rank(results_io.pass_order(new.context, old.context))
        self.results = compare(old, new, self.metric, self.noise_floor, args.seed, self.pass_rank)
        if all(r.ratio is None for r in self.results):
            raise ResultsError(f"no row common to both files has {self.metric} in both (see --metric)")
        self.seed = args.seed

    def context_rows(self):
        """(key, old, new, differs) for the context entries that matter to a comparison."""
        rows = []
        for key in CONTEXT_KEYS:
            old, new = context_cell(self.old_context, key), context_cell(self.new_context, key)
            rows.append((key, old, new, old != new))
        old_kernels, new_kernels = kernel_names(self.old_context), kernel_names(self.new_context)
        both, differs = len(old_kernels & new_kernels), old_kernels != new_kernels
        rows.append(("kernels measured", f"{len(old_kernels)} ({both} in both)",
                     f"{len(new_kernels)} ({both} in both)", differs))
        only = [results_io.one_line(" ".join(sorted(names)), 200) or "-"
                for names in (old_kernels - new_kernels, new_kernels - old_kernels)]
        rows.append(("kernels only here", *only, differs))
        old, new = (context_cell(c, "unsupported_kernels") for c in (self.old_context, self.new_context))
        rows.append(("unsupported_kernels", old or "-", new or "-", old != new))
        return rows

    def notes(self):
        lines = []
        if self.cross_machine:
            old, new = (context_cell(c, "cpu_brand") for c in (self.old_context, self.new_context))
            lines.append(f"Different CPUs ({old} / {new}): "
                         "comparing cycles_per_element and vs_limit (each against its own machine's "
                         "inplace_copy), not ticks, whose rate differs between machines.")
        sources = [self.old_context.get("cycle_source"), self.new_context.get("cycle_source")]
        if sources[0] != sources[1]:
            lines.append("cycle_source differs: the runs counted core cycles in different ways.")
        lines.append(f"Ratio: new / old median {self.metric} (above 1: new takes longer, i.e. is slower), "
                     f"{100 * CONFIDENCE:g}% interval: percentile bootstrap, each run's repetitions "
                     f"resampled independently, {RESAMPLES} resamples, seed {self.seed}.")
        band = f"[{1 - self.floor:.4f}, {1 + self.floor:.4f}]"
        lines.append(f"Noise floor: {100 * self.floor:.2f}% ({floor_text(self.noise_floor, self.metric)}); "
                     f"a row is faster or slower only when its whole interval lies outside {band}"
                     + ("." if self.noise_floor.fixed else
                        f", or outside {ROW_FLOOR_FACTOR:g} x its own larger cv where that is wider."))
        few = sum(r.verdict == TOO_FEW for r in self.results)
        if few:
            lines.append(f"{few} row(s) have fewer than {MIN_REPETITIONS} repetition rows in a run "
                         "(a run with --benchmark_report_aggregates_only has none): no interval, no verdict.")
        return lines

    def table(self):
        """(header, rows) of strings; numbers are right-aligned by the renderers."""
        header = ["pass", "size", "reps"]
        for counter in self.counters:
            header += [f"{SHORT[counter]} old", "new"]
        header += ["new/old", f"{100 * CONFIDENCE:g}% interval", "verdict"]
        rows = []
        for r in self.results:
            cells = [r.name, human_bytes(r.size), f"{r.reps[0]}/{r.reps[1]}"]
            for counter in self.counters:
                cells += [fmt(r.old[counter]), fmt(r.new[counter])]
            cells.append(fmt(r.ratio))
            cells.append(f"{r.interval[0]:.3f} .. {r.interval[1]:.3f}" if r.interval else "-")
            cells.append(r.verdict)
            rows.append(cells)
        return header, rows

    def summary(self):
        counts = {}
        for r in self.results:
            counts[r.verdict] = counts.get(r.verdict, 0) + 1
        return ", ".join(f"{counts[v]} {v}" for v in compare_stats.VERDICTS if v in counts)

    def only_in(self):
        """(file, [(pass, size, median of metric)]) for rows that one file lacks."""
        sections = []
        for run, other in ((self.old, self.new), (self.new, self.old)):
            keys = sorted(run.medians.keys() - other.medians.keys(), key=lambda k: (self.pass_rank(k[0]), k[1]))
            sections.append((run.path, [(k[0], k[1], run.medians[k].get(self.metric)) for k in keys]))
        return sections


def fmt(value):
    return "-" if value is None else f"{value:.3f}"


def aligned(header, rows, indent="  ", left=None):
    """Lines of a plain-text table; columns not in left (default: the first and last) are right-aligned."""
    widths = [max(len(str(cells[i])) for cells in [header, *rows]) for i in range(len(header))]
    left = {0, len(header) - 1} if left is None else left

    def line(cells):
        return indent + "  ".join(c.ljust(w) if i in left else c.rjust(w)
                                  for i, (c, w) in enumerate(zip(cells, widths))).rstrip()

    return [line(header), indent + "  ".join("-" * w for w in widths), *map(line, rows)]


def console_text(report):
    out = [f"Comparing {report.old_path} (old) with {report.new_path} (new)", "", "Context:"]
    context = [(("* " if differs else "  ") + key, old, new)
               for key, old, new, differs in report.context_rows()]
    out += aligned(["  entry", "old", "new"], context, indent="", left={0, 1, 2})
    out.append("  (* differs)")
    out.append("")
    out += report.notes()
    out.append("")
    header, rows = report.table()
    out += aligned(header, rows)
    out += ["", "Summary: " + report.summary()]
    for path, rows in report.only_in():
        out.append("")
        if rows:
            out.append(f"Only in {path} (not compared):")
            out += [f"  {name}/{human_bytes(size)}: median {report.metric} {fmt(value)}"
                    for name, size, value in rows]
        else:
            out.append(f"Only in {path}: none")
    return "\n".join(out) + "\n"


def markdown_text(report):
    old, new = markdown_table.escape(report.old_path), markdown_table.escape(report.new_path)
    out = [f"# Throughput comparison: `{old}` (old) vs `{new}` (new)", "", "## Context", ""]
    out += markdown_table.table(["entry", "old", "new", "differs"],
                    [(f"`{key}`", old, new, "yes" if differs else "")
                     for key, old, new, differs in report.context_rows()])
    out += ["", "## Rows in both", ""]
    out += [f"- {note}" for note in report.notes()]
    out.append("")
    header, rows = report.table()
    rows = [[f"`{cells[0]}`", *cells[1:]] for cells in rows]
    out += markdown_table.table(header, rows, right=range(1, len(header) - 1))
    out += ["", f"Summary: {report.summary()}"]
    for path, rows in report.only_in():
        out += ["", f"## Only in `{markdown_table.escape(path)}`", ""]
        if rows:
            out += markdown_table.table(["pass", "size", f"median {report.metric}"],
                            [(f"`{n}`", human_bytes(s), fmt(v)) for n, s, v in rows], right=(1, 2))
        else:
            out.append("None.")
    out += ["", "![new/old ratio against size](comparison.png)"]
    return "\n".join(out) + "\n"


def plot_png(report):
    """The PNG's bytes."""
    plt = charts.pyplot()  # file names go into the title as they are, "$" and all
    figure, axes = plt.subplots(figsize=(10.5, 5.5), dpi=110)
    axes.axhspan(1 - report.floor, 1 + report.floor, color="grey", alpha=0.18,
                 label=f"noise floor ±{100 * report.floor:.1f}%")
    axes.axhline(1, color="grey", linewidth=0.8)
    names = sorted({r.name for r in report.results if r.ratio is not None}, key=report.pass_rank)
    for i, name in enumerate(names):
        rows = [r for r in report.results if r.name == name and r.ratio is not None]
        # Shift each pass a little along x so that the error bars of passes at one size do not overlap.
        shift = 2 ** (0.5 * (i - (len(names) - 1) / 2) / max(1, len(names) - 1))
        x = [r.size * shift for r in rows]
        y = [r.ratio for r in rows]
        # A percentile interval need not contain the point estimate (a skewed resampling distribution).
        low = [max(0.0, r.ratio - r.interval[0]) if r.interval else 0 for r in rows]
        high = [max(0.0, r.interval[1] - r.ratio) if r.interval else 0 for r in rows]
        axes.errorbar(x, y, yerr=[low, high], marker="o", markersize=4, capsize=3, linewidth=1.2,
                      elinewidth=0.8, label=name)
    axes.set_xscale("log", base=2)
    sizes = sorted({r.size for r in report.results if r.ratio is not None})
    axes.set_xticks(sizes)
    axes.set_xticklabels([human_bytes(s) for s in sizes], rotation=45, ha="right")
    axes.minorticks_off()
    axes.set_xlabel("buffer size")
    axes.set_ylabel(f"new / old median {report.metric}\n(above 1: slower)")
    axes.set_title(f"{os.path.basename(report.new_path)} vs {os.path.basename(report.old_path)}, "
                   f"{100 * CONFIDENCE:g}% intervals")
    axes.grid(True, axis="y", alpha=0.3)
    axes.legend(loc="upper left", bbox_to_anchor=(1.01, 1), fontsize=9)
    figure.tight_layout()
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png")
    plt.close(figure)
    return buffer.getvalue()


def write_outputs(folder, files):
    """Writes {name: bytes} into folder, in order, each through a temporary file (results_io)."""
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as e:
        raise ResultsError(f"cannot create {folder}: {results_io.describe_os_error(e)}") from None
    for name, data in files.items():
        results_io.write_atomically(os.path.join(folder, name), lambda f, data=data: f.write(data))


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise ResultsError(message)


def parse_arguments(argv):
    parser = Parser(prog="compare_throughput.py", description="Compare two bswap-throughput JSON results.")
    parser.add_argument("old", metavar="OLD.json")
    parser.add_argument("new", metavar="NEW.json")
    parser.add_argument("--out", metavar="DIR", help="output folder (default: NEW.json's folder)")
    parser.add_argument("--noise-floor", metavar="PCT", type=float,
                        help="changes smaller than PCT percent are noise (default: measured from the runs)")
    parser.add_argument("--seed", metavar="N", type=int, default=1, help="resampling seed (default 1)")
    parser.add_argument("--metric", choices=COUNTERS, default="cycles_per_element",
                        help="the counter whose ratio decides (default cycles_per_element)")
    args = parser.parse_args(argv)
    if args.noise_floor is not None and not 0 <= args.noise_floor < 100:
        raise ResultsError("--noise-floor must be a percentage from 0 to below 100")
    if args.seed < 0:
        raise ResultsError("--seed must not be negative")
    if args.out is None:
        args.out = os.path.dirname(os.path.abspath(args.new))
    return args


def main(argv):
    args = parse_arguments(argv[1:])
    results_io.refuse_to_overwrite_any([args.old, args.new], [os.path.join(args.out, name) for name in OUTPUTS])
    old, new = read_run(args.old), read_run(args.new)
    # Imported only now (they take most of the run time), so that bad input fails fast.
    try:
        import matplotlib  # noqa: F401
        import numpy  # noqa: F401
        import scipy.stats  # noqa: F401
    except ImportError as e:
        raise ResultsError(f"{e.name} is not installed (Debian: python3-matplotlib, python3-scipy)") from None
    report = Report(args, old, new)
    text = console_text(report)
    write_outputs(args.out, dict(zip(OUTPUTS, (plot_png(report), markdown_text(report).encode()))))
    try:
        sys.stdout.write(text)
        sys.stdout.write(f"\nWrote {os.path.join(args.out, 'comparison.md')} and comparison.png\n")
        sys.stdout.flush()
    except OSError as e:
        # A closed pipe, a full disk: keep the interpreter's final flush quiet.
        try:
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        except (OSError, ValueError):
            pass
        raise ResultsError(f"cannot print the report: {results_io.describe_os_error(e)}") from None


if __name__ == "__main__":
    results_io.run(PROG, main)
