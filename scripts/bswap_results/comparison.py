"""Two sets of runs compared, as compare_throughput.py does it and the history uses it."""

import io
import os
import sys
from collections import namedtuple

from bswap_results import charts, cli, errors, html_page, reading, stats, vocabulary, wording, writing
from bswap_results.errors import ResultsError
from bswap_results.stats import CANT_TELL, CONFIDENCE, MIN_REPETITIONS, RESAMPLES, TOO_FEW
from bswap_results.vocabulary import (COMPILER_BSWAP64_FLAGS_KEY, COMPILER_CLANG_FLAGS_KEY, COMPILER_FLAGS_KEY,
                                      COMPILER_KEY, CORE_MHZ_KEY, CPU_BRAND_KEY, CYCLES_PER_ELEMENT, CYCLE_SOURCE_KEY,
                                      ENTRY_POINT_CHOICE_KEY, ENTRY_POINT_KERNEL_KEY, GIT_COMMIT_KEY,
                                      GIT_DIRTY_KEY, HYPERVISOR_KEY, KERNELS_KEY, LIMIT, PROJECT_VERSION_KEY,
                                      TICKS_PER_ELEMENT, TSC_MHZ_KEY, UNSUPPORTED_KERNELS_KEY, VS_LIMIT)
from bswap_results.wording import human_bytes

# The program this module does the work of, by the name its messages go by.
PROGRAM = "compare_throughput"

COUNTERS = (CYCLES_PER_ELEMENT, TICKS_PER_ELEMENT, VS_LIMIT)
SHORT = {CYCLES_PER_ELEMENT: "cycles/elem", TICKS_PER_ELEMENT: "ticks/elem", VS_LIMIT: VS_LIMIT}
# What it writes into the output folder, in this order: the picture first, so that should the
# second write fail, no new Markdown points at an old picture.
OUTPUTS = ("comparison.png", "comparison.md", "comparison.html")
SHOWN_CONTEXT_KEYS = [
    CPU_BRAND_KEY, CORE_MHZ_KEY, CYCLE_SOURCE_KEY, TSC_MHZ_KEY, HYPERVISOR_KEY, COMPILER_KEY, COMPILER_FLAGS_KEY,
    COMPILER_BSWAP64_FLAGS_KEY, COMPILER_CLANG_FLAGS_KEY, PROJECT_VERSION_KEY, GIT_COMMIT_KEY, GIT_DIRTY_KEY,
    ENTRY_POINT_KERNEL_KEY, ENTRY_POINT_CHOICE_KEY,
]

Run = namedtuple("Run", "path context medians repetitions cvs")
Run.__doc__ = """One results file: medians, {(pass, bytes): {counter: median}} as the plot and the
summary read them; repetitions, {(pass, bytes): {counter: [values]}}, which the intervals resample;
cvs, {(pass, bytes): {counter: cv}} from the file's cv rows, for a row without repetitions."""

Compared = namedtuple("Compared", "name size metric runs old new ratio interval verdict floor more_runs")
Compared.__doc__ = """One row on both sides: metric, the counter that decides it; runs, (old, new) runs
that have it; old and new, {counter: median over the side's runs or None}; ratio, interval, verdict,
floor and more_runs as stats.Comparison."""

AUTO = "auto"
# --fail-on: the verdicts that fail the process, and its exit status then (1 is bad input).
FAIL_ON = {"slower": (stats.SLOWER,), "change": (stats.SLOWER, stats.FASTER)}
FAILED_GATE = 3


def read_run(path):
    """The Run in the results file at path, or ResultsError."""
    document = reading.load_document(path)
    # Every width and placement: a change in a 16-bit copy is a change too.
    results = reading.read_results(document, COUNTERS, sweep=True, families=True)
    if not results.figures:
        raise ResultsError(f"{path} holds no rows with a pass, a size and any of {', '.join(COUNTERS)}")
    return Run(path, results.context, results.figures,
               reading.read_repetitions(document, COUNTERS, sweep=True, families=True),
               reading.read_aggregate(document, "cv", COUNTERS, sweep=True, families=True))


def sample(run, key, counter):
    """The stats.Sample of one row's counter in a run."""
    values = run.repetitions.get(key, {}).get(counter, [])
    return stats.Sample(values, run.medians[key].get(counter),
                                stats.cv(values, run.cvs.get(key, {}).get(counter)))


def context_cell(context, key):
    """A context entry as one line for the tables, "(absent)" when the run did not record it."""
    if context.get(key) is None:
        return "(absent)"
    return reading.context_text(context, key, 200) or ""


def kernel_names(context):
    value = context.get(KERNELS_KEY)
    return set(value.split()) if isinstance(value, str) else set()


def different_machines(old_context, new_context):
    old, new = old_context.get(CPU_BRAND_KEY), new_context.get(CPU_BRAND_KEY)
    return isinstance(old, str) and isinstance(new, str) and old.strip() != new.strip()


def deciding_metric(metric, old, new, key, known=None):
    """The counter that decides the row key, (pass, bytes): metric, or for auto whichever of
    cycles_per_element and vs_limit moved less between the runs (within a run, with one run a side);
    the limit's own vs_limit is 1 by definition, so its cycles. known(key, counter), where given, is the spread
    over more builds than these two (a history's): where it is known for both, it chooses, so that
    a row is decided by one counter over the whole history."""
    if metric != AUTO:
        return metric
    if reading.base_pass(key[0]) in (LIMIT, vocabulary.OUTOFPLACE_LIMIT):
        return CYCLES_PER_ELEMENT
    if known:
        wider = {counter: known(key, counter) for counter in (VS_LIMIT, CYCLES_PER_ELEMENT)}
        if None not in wider.values():
            return min(wider, key=lambda c: (wider[c], c != VS_LIMIT))
    spreads = {}
    for counter in (VS_LIMIT, CYCLES_PER_ELEMENT):
        before = [sample(run, key, counter) for run in old if key in run.medians]
        after = [sample(run, key, counter) for run in new if key in run.medians]
        if any(s.median is not None for s in before) and any(s.median is not None for s in after):
            spreads[counter] = stats.row_floor(before, after).spread
    measured = {c: v for c, v in spreads.items() if v is not None}
    if measured:
        return min(measured, key=lambda c: (measured[c], c != VS_LIMIT))
    return VS_LIMIT if VS_LIMIT in spreads or not spreads else next(iter(spreads))


def side_medians(runs, key):
    """{counter: median over the runs' medians} of one row on one side."""
    medians = {}
    for counter in COUNTERS:
        values = [run.medians[key][counter] for run in runs if key in run.medians and counter in run.medians[key]]
        medians[counter] = stats.statistics.median(values) if values else None
    return medians


Method = namedtuple("Method", "metric percent seed known", defaults=(None,))
Method.__doc__ = """How compare decides each row: metric, the counter or AUTO (deciding_metric); percent,
the noise floor in percent, or None for each row's own; seed, the bootstrap's; known(key, counter), a
row's spread between runs over more builds (a history's), or None."""


def compare(old, new, method, order):
    """A Compared per row on both sides (lists of Runs), decided as method (a Method) says, in order
    (a reading.pass_rank) then size."""
    known = method.known
    keys = set().union(*(run.medians.keys() for run in old)) & set().union(*(run.medians.keys() for run in new))
    compared = []
    for key in sorted(keys, key=lambda k: (order(k[0]), k[1])):
        counter = deciding_metric(method.metric, old, new, key, known)
        before = [sample(run, key, counter) for run in old if key in run.medians]
        after = [sample(run, key, counter) for run in new if key in run.medians]
        result = stats.compare(before, after, method.seed, key, method.percent,
                               known(key, counter) if known else None)
        runs = (sum(s.median is not None for s in before), sum(s.median is not None for s in after))
        compared.append(Compared(key[0], key[1], counter, runs, side_medians(old, key), side_medians(new, key),
                                 *result))
    return compared


def side_name(paths):
    return paths[0] if len(paths) == 1 else f"{paths[0]} and {len(paths) - 1} more"


class Report:
    """What both the console and the Markdown show, as plain data."""

    def __init__(self, args, old, new):
        self.old, self.new = old, new
        self.old_path, self.new_path = side_name(args.old), side_name(args.new)
        # Each side's first run speaks for its context.
        self.old_context, self.new_context = old[0].context, new[0].context
        self.metric = args.metric
        self.cross_machine = different_machines(self.old_context, self.new_context)
        if self.cross_machine and self.metric == TICKS_PER_ELEMENT:
            raise ResultsError("the two runs are on different CPUs, whose ticks are not comparable; "
                               f"use --metric {CYCLES_PER_ELEMENT} or {VS_LIMIT}")
        self.counters = [c for c in COUNTERS if not (self.cross_machine and c == TICKS_PER_ELEMENT)]
        old_keys = set().union(*(run.medians.keys() for run in old))
        new_keys = set().union(*(run.medians.keys() for run in new))
        if not old_keys & new_keys:
            raise ResultsError(f"{self.old_path} and {self.new_path} have no (pass, size) row in common")
        self.old_keys, self.new_keys = old_keys, new_keys
        self.percent = args.noise_floor
        # The newer file's pass list first: it is the more likely to know every pass.
        self.pass_rank = reading.pass_rank(reading.pass_order(self.new_context, self.old_context))
        self.results = compare(old, new, Method(self.metric, self.percent, args.seed), self.pass_rank)
        if all(r.ratio is None for r in self.results):
            raise ResultsError(f"no row common to both sides has {self.metric} on both (see --metric)")
        self.seed = args.seed

    def context_rows(self):
        """(key, old, new, differs) for the context entries that matter to a comparison."""
        rows = [("process runs", str(len(self.old)), str(len(self.new)), False)]
        for key in SHOWN_CONTEXT_KEYS:
            old, new = context_cell(self.old_context, key), context_cell(self.new_context, key)
            rows.append((key, old, new, old != new))
        old_kernels, new_kernels = kernel_names(self.old_context), kernel_names(self.new_context)
        both, differs = len(old_kernels & new_kernels), old_kernels != new_kernels
        rows.append(("kernels measured", f"{len(old_kernels)} ({both} in both)",
                     f"{len(new_kernels)} ({both} in both)", differs))
        only = [wording.one_line(" ".join(sorted(names)), 200) or "-"
                for names in (old_kernels - new_kernels, new_kernels - old_kernels)]
        rows.append(("kernels only here", *only, differs))
        old, new = (context_cell(c, UNSUPPORTED_KERNELS_KEY) for c in (self.old_context, self.new_context))
        rows.append((UNSUPPORTED_KERNELS_KEY, old or "-", new or "-", old != new))
        return rows

    def notes(self):
        lines = []
        if self.cross_machine:
            old, new = (context_cell(c, CPU_BRAND_KEY) for c in (self.old_context, self.new_context))
            lines.append(f"Different CPUs ({old} / {new}): "
                         f"comparing {CYCLES_PER_ELEMENT} and {VS_LIMIT} (each against its own machine's "
                         f"{LIMIT}), not ticks, whose rate differs between machines.")
        only_old, only_new = len(self.old_keys - self.new_keys), len(self.new_keys - self.old_keys)
        if only_old or only_new:
            lines.append(f"The sides have different rows ({only_old} only in old, {only_new} only in new: another "
                         "selection, build or machine): beyond L2 a row's figures depend on the other rows of its "
                         "run, so a change there may come from that difference, not from the row's own code.")
        kernels = [context_cell(c, ENTRY_POINT_KERNEL_KEY) for c in (self.old_context, self.new_context)]
        if kernels[0] != kernels[1]:
            lines.append(f"The entry points ran different kernels ({kernels[0] or '-'} / {kernels[1] or '-'}; "
                         f"{ENTRY_POINT_CHOICE_KEY} says why): their rows compare two kernels, not one kernel's "
                         "code in two builds.")
        sources = [self.old_context.get(CYCLE_SOURCE_KEY), self.new_context.get(CYCLE_SOURCE_KEY)]
        if sources[0] != sources[1]:
            lines.append("cycle_source differs: the runs counted core cycles in different ways.")
        by = (f"each row's by: {CYCLES_PER_ELEMENT} or {VS_LIMIT}, whichever moved less between the runs ({LIMIT}: "
              f"{CYCLES_PER_ELEMENT})" if self.metric == AUTO else self.metric)
        lines.append(f"Ratio: new / old median of {by} (above 1: new takes longer, i.e. is slower); a side's "
                     "median is the median of its runs' medians. "
                     f"{100 * CONFIDENCE:g}% interval: bootstrap over each side's runs on its own (with fewer than "
                     f"3 runs a side, over each run's repetitions too), {RESAMPLES} resamples, seed {self.seed}.")
        if self.percent is not None:
            lines.append(f"Noise floor: {self.percent:.2f}% for every row (set with --noise-floor).")
        else:
            lines.append(f"Noise floor (floor): each row's own, {stats.BETWEEN_RUNS_FACTOR:g} x the spread "
                         f"of its run medians between process runs, at least {100 * stats.FLOOR_MINIMUM:g}%"
                         f"; with one run a side, {stats.ROW_FLOOR_FACTOR:g} x its larger cv within a run.")
        lines.append("Verdicts: faster or slower, the whole interval outside 1 -/+ floor; no change, the whole "
                     "interval inside; can't tell, it straddles an edge of the floor (more runs would decide).")
        few = sum(r.verdict == TOO_FEW for r in self.results)
        if few:
            lines.append(f"{few} row(s) have fewer than {MIN_REPETITIONS} runs and no run with {MIN_REPETITIONS} "
                         "repetition rows on a side (a run with --benchmark_report_aggregates_only has none): "
                         "no interval, no verdict.")
        return lines

    def table(self):
        """(header, rows) of strings; numbers are right-aligned by the renderers."""
        header = ["pass", "size", "runs"]
        for counter in self.counters:
            header += [f"{SHORT[counter]} old", "new"]
        header += ["by", "new/old", f"{100 * CONFIDENCE:g}% interval", "floor", "verdict"]
        rows = []
        for r in self.results:
            cells = [r.name, human_bytes(r.size), f"{r.runs[0]}/{r.runs[1]}"]
            for counter in self.counters:
                cells += [fmt(r.old[counter]), fmt(r.new[counter])]
            cells.append(SHORT[r.metric])
            cells.append(fmt(r.ratio))
            cells.append(f"{r.interval[0]:.3f} .. {r.interval[1]:.3f}" if r.interval else "-")
            cells.append(f"{100 * r.floor.fraction:.1f}%" if r.floor else "-")
            verdict = r.verdict
            if r.verdict == CANT_TELL:
                verdict += (f" (~{r.more_runs} more run{'s' if r.more_runs > 1 else ''})" if r.more_runs
                            else " (on the edge)")
            cells.append(verdict)
            rows.append(cells)
        return header, rows

    def summary(self):
        counts = {}
        for r in self.results:
            counts[r.verdict] = counts.get(r.verdict, 0) + 1
        text = ", ".join(f"{counts[v]} {v}" for v in stats.VERDICTS if v in counts)
        undecided = [r for r in self.results if r.verdict == CANT_TELL]
        if undecided:
            counted = sorted(r.more_runs for r in undecided if r.more_runs)
            edge = len(undecided) - len(counted)
            if counted:
                half = counted[(len(counted) - 1) // 2]
                text += (f". Of the can't-tells, about {half} more run{'s' if half > 1 else ''} a side would decide "
                         f"half, {counted[-1]} all" + (f" but {edge} on the floor's edge" if edge else ""))
            else:
                text += f". The {edge} can't-tell(s) sit on the floor's edge: more runs would hardly decide them"
            text += " (compare_builds.py --runs)"
        return text

    def only_in(self):
        """(side, [(pass, size, median of its metric)]) for rows that one side lacks."""
        sections = []
        for path, runs, keys, other in ((self.old_path, self.old, self.old_keys, self.new_keys),
                                        (self.new_path, self.new, self.new_keys, self.old_keys)):
            rows = []
            for key in sorted(keys - other, key=lambda k: (self.pass_rank(k[0]), k[1])):
                counter = CYCLES_PER_ELEMENT if self.metric == AUTO else self.metric
                rows.append((key[0], key[1], counter, side_medians(runs, key)[counter]))
            sections.append((path, rows))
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
            out += [f"  {name}/{human_bytes(size)}: median {counter} {fmt(value)}"
                    for name, size, counter, value in rows]
        else:
            out.append(f"Only in {path}: none")
    return "\n".join(out) + "\n"


def markdown_text(report):
    old, new = wording.table_cell(report.old_path), wording.table_cell(report.new_path)
    out = [f"# Throughput comparison: `{old}` (old) vs `{new}` (new)", "", "## Context", ""]
    md = wording.markdown_text
    out += wording.markdown_table(["entry", "old", "new", "differs"],
                    [(f"`{key}`", md(old), md(new), "yes" if differs else "")
                     for key, old, new, differs in report.context_rows()])
    out += ["", "## Rows in both", ""]
    out += [f"- {md(note)}" for note in report.notes()]
    out.append("")
    header, rows = report.table()
    rows = [[f"`{cells[0]}`", *cells[1:]] for cells in rows]
    out += wording.markdown_table(header, rows, right=range(1, len(header) - 1))
    out += ["", f"Summary: {report.summary()}"]
    for path, rows in report.only_in():
        out += ["", f"## Only in `{wording.table_cell(path)}`", ""]
        if rows:
            out += wording.markdown_table(["pass", "size", "median", "of"],
                            [(f"`{n}`", human_bytes(s), fmt(v), c) for n, s, c, v in rows], right=(1, 2))
        else:
            out.append("None.")
    out += ["", "![new/old ratio against size](comparison.png)"]
    return "\n".join(out) + "\n"


def pass_colour(name):
    from bswap_results import plot  # only where a chart is drawn

    return plot.pass_colour(name)


def ratio_figure(plt, report):
    """(the new/old ratio per one-thread row against size, {tip id: [text per point]})."""
    figure, axes = plt.subplots(figsize=(10.5, 5.5), dpi=110)
    tips = {}
    axes.axhline(1, color="grey", linewidth=0.8)
    floored = [r for r in report.results if r.ratio is not None and r.floor and not reading.is_sweep_pass(r.name)]
    # The one-thread rows; the thread sweep's are in the table.
    names = sorted({r.name for r in report.results if r.ratio is not None and not reading.is_sweep_pass(r.name)},
                   key=report.pass_rank)
    for i, name in enumerate(names):
        rows = [r for r in report.results if r.name == name and r.ratio is not None]
        # Shift each pass a little along x so that the error bars of passes at one size do not overlap.
        shift = 2 ** (0.5 * (i - (len(names) - 1) / 2) / max(1, len(names) - 1))
        x = [r.size * shift for r in rows]
        y = [r.ratio for r in rows]
        # A percentile interval need not contain the point estimate (a skewed resampling distribution).
        low = [max(0.0, r.ratio - r.interval[0]) if r.interval else 0 for r in rows]
        high = [max(0.0, r.interval[1] - r.ratio) if r.interval else 0 for r in rows]
        # Each row's own noise floor, a light bar behind its point.
        band = [(xi, r.floor.fraction) for xi, r in zip(x, rows) if r.floor]
        if band:
            axes.errorbar([b[0] for b in band], [1] * len(band), yerr=[b[1] for b in band], fmt="none",
                          ecolor="grey", alpha=0.25, elinewidth=7,
                          label="noise floor of each row" if i == 0 and floored else None)
        # The pass's colour on every chart of every page (plot_throughput's).
        drawn = axes.errorbar(x, y, yerr=[low, high], marker="o", markersize=4, capsize=3, linewidth=1.2,
                              elinewidth=0.8, label=name, color=pass_colour(reading.base_pass(name)))
        drawn.lines[0].set_gid(f"tip-ratio-{i}")
        tips[f"tip-ratio-{i}"] = [point_tip(r) for r in rows]
    axes.set_xscale("log", base=2)
    sizes = sorted({r.size for r in report.results if r.ratio is not None and not reading.is_sweep_pass(r.name)})
    axes.set_xticks(sizes)
    axes.set_xticklabels([human_bytes(s) for s in sizes], rotation=45, ha="right")
    axes.minorticks_off()
    axes.set_xlabel("buffer size")
    by = f"new / old median of each row's figure\n(cycles or {VS_LIMIT}, the table's by)"
    axes.set_ylabel((by if report.metric == AUTO else f"new / old median {report.metric}") + "\n(above 1: slower)")
    axes.set_title(f"{os.path.basename(report.new_path)} vs {os.path.basename(report.old_path)}, "
                   f"{100 * CONFIDENCE:g}% intervals")
    axes.grid(True, axis="y", alpha=0.3)
    if axes.get_legend_handles_labels()[0]:
        axes.legend(loc="upper left", bbox_to_anchor=(1.01, 1), fontsize=9)
    figure.tight_layout()
    return figure, tips


def point_tip(r):
    interval = f"{r.interval[0]:.3f} .. {r.interval[1]:.3f}" if r.interval else "none"
    floor = f"{100 * r.floor.fraction:.1f}%" if r.floor else "none"
    return (f"{r.name}, {human_bytes(r.size)}: {r.verdict}\nnew/old {SHORT[r.metric]} {fmt(r.ratio)}\n"
            f"{100 * CONFIDENCE:g}% interval {interval}, floor {floor}")


def plot_png(report):
    """The PNG's bytes."""
    plt = charts.pyplot()  # file names go into the title as they are, "$" and all
    figure, _ = ratio_figure(plt, report)
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png")
    plt.close(figure)
    return buffer.getvalue()


# Rows in the page's table: real changes first, then the undecided, then the rest.
VERDICT_RANK = {stats.SLOWER: 0, stats.FASTER: 1, CANT_TELL: 2, stats.NO_CHANGE: 3}


def html_text(report):
    """The comparison as one self-contained page (html_page)."""
    page = html_page.Page(f"Throughput comparison: {report.new_path} vs {report.old_path}")
    page.heading(1, "Throughput comparison")
    page.paragraph(f"old: {report.old_path}; new: {report.new_path}. Hover over the chart's points for their "
                   "values.", "lede")
    page.heading(2, "Summary")
    page.paragraph(report.summary())
    header, rows = report.table()
    order = sorted(range(len(rows)), key=lambda i: (VERDICT_RANK.get(report.results[i].verdict, 4), i))
    changed = [i for i in order if report.results[i].verdict in (stats.SLOWER, stats.FASTER)]
    numeric = set(range(1, len(header) - 1)) - {header.index("by")}
    verdict_cell = len(header) - 1

    def table(indexes):
        page.table(header, [rows[i] for i in indexes], numeric,
                   cell_css=lambda n, j: html_page.verdict_class(rows[indexes[n]][j]) if j == verdict_cell else None)

    page.heading(2, "Rows that changed")
    if changed:
        table(changed)
    else:
        page.paragraph("None: no row is faster or slower beyond its noise floor.")
    page.heading(2, "Context")
    context = report.context_rows()
    page.table(["entry", "old", "new", "differs"], [(k, o, n, "yes" if d else "") for k, o, n, d in context],
               row_css=lambda i: "flag" if context[i][3] else None)
    page.heading(2, "The ratio per row")
    plt = charts.pyplot()
    figure, tips = ratio_figure(plt, report)
    page.chart(figure, "New over old per row with its 95% interval; grey bars: each row's noise floor about 1. "
                       "Above 1: the new build is slower.", tips)
    page.heading(2, "Every row, changes first")
    page.bullets(report.notes())
    table(order)
    for path, only in report.only_in():
        page.heading(2, f"Only in {path}")
        if only:
            page.table(["pass", "size", "median", "of"], [(n, human_bytes(s), fmt(v), c) for n, s, c, v in only],
                       numeric={1, 2})
        else:
            page.paragraph("None.")
    return page.text()


def write_outputs(folder, files):
    """Writes {name: bytes} into folder, in order, each through a temporary file (writing.write_atomically)."""
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as e:
        raise ResultsError(f"cannot create {folder}: {errors.describe_os_error(e)}") from None
    for name, data in files.items():
        writing.write_atomically(os.path.join(folder, name), lambda f, data=data: f.write(data))


def refuse_repeats(side, paths):
    """One file given twice on a side (by any path) would count its run twice, and make a single run
    look like several: too few runs would then read as a verdict."""
    for i, first in enumerate(paths):
        for second in paths[i + 1:]:
            if writing.same_file(first, second):
                raise ResultsError(f"{side} names one file twice: {wording.shown_text(first)} and "
                                   f"{wording.shown_text(second)}; give each run once")


def refuse_mixed_machines(side, runs):
    """A side's runs are repetitions of one build on one machine: runs of two CPUs would be pooled as
    if their spread were the build's noise."""
    first = runs[0]
    for run in runs[1:]:
        if different_machines(first.context, run.context):
            raise ResultsError(f"{side} mixes runs of two CPUs: {wording.shown_text(first.context[CPU_BRAND_KEY])} "
                               f"({wording.shown_text(first.path)}) and "
                               f"{wording.shown_text(run.context[CPU_BRAND_KEY])} ({wording.shown_text(run.path)}); "
                               "give one machine's runs a side")


def run_comparison(args):
    """Compares the runs the command line names (args, as compare_throughput.py parses them) and writes
    the report; exits FAILED_GATE when --fail-on calls a row."""
    refuse_repeats("--old", args.old)
    refuse_repeats("--new", args.new)
    writing.refuse_to_overwrite_any(args.old + args.new, [os.path.join(args.out, name) for name in OUTPUTS])
    old, new = [read_run(p) for p in args.old], [read_run(p) for p in args.new]
    refuse_mixed_machines("--old", old)
    refuse_mixed_machines("--new", new)
    # Imported only now (they take most of the run time), so that bad input fails fast.
    try:
        import matplotlib  # noqa: F401
        import numpy  # noqa: F401
    except ImportError as e:
        raise ResultsError(f"{e.name} is not installed (Debian: python3-matplotlib, python3-numpy)") from None
    report = Report(args, old, new)
    text = console_text(report)
    write_outputs(args.out, dict(zip(OUTPUTS, (plot_png(report), markdown_text(report).encode(),
                                               html_text(report).encode()))))
    try:
        sys.stdout.write(text)
        sys.stdout.write(f"\nWrote {os.path.join(args.out, 'comparison.md')}, comparison.png and comparison.html\n")
        sys.stdout.flush()
    except OSError as e:
        # A closed pipe, a full disk: keep the interpreter's final flush quiet.
        try:
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        except (OSError, ValueError):
            pass
        raise ResultsError(f"cannot print the report: {errors.describe_os_error(e)}") from None
    if args.fail_on:
        called = [r for r in report.results if r.verdict in FAIL_ON[args.fail_on]]
        if called:
            print(f"{cli.program_name(PROGRAM)}: --fail-on {args.fail_on}: {wording.plural(len(called), 'row')} called "
                  + " or ".join(FAIL_ON[args.fail_on]) + f", such as {called[0].name}/{human_bytes(called[0].size)}",
                  file=sys.stderr)
            sys.exit(FAILED_GATE)
