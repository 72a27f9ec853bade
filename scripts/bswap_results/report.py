"""The one-page report of a run, as report_html.py writes it."""

import math
import os
import statistics

from bswap_results import html_page, plot, reading, summary, wording
from bswap_results.vocabulary import (BUFFER_LANDINGS_KEY, BYTES_PER_TICK, COMPILER_BSWAP64_FLAGS_KEY,
                                      COMPILER_CLANG_FLAGS_KEY, COMPILER_FLAGS_KEY, COMPILER_KEY, CORE_MHZ_KEY, CPU_BRAND_KEY,
                                      CYCLES_PER_ELEMENT, CYCLE_SOURCE_KEY, EFFICIENCY, ENTRY_POINT_CHOICE_KEY,
                                      ENTRY_POINT_KERNEL_KEY, GIT_COMMIT_KEY, GIT_DIRTY_KEY, HUGE_PAGES_KEY,
                                      HYPERVISOR_KEY, IMBALANCE, KERNELS_KEY, LIMIT, MCA_MODEL_KEY, MCA_NOTE_KEY,
                                      PINNED_CPU_KEY, PROJECT_VERSION_KEY, REPETITIONS_KEY, STATISTICS_KEY,
                                      TEST_BUILD_KEY, TSC_INVARIANT_KEY, TSC_MHZ_KEY, UNSUPPORTED_KERNELS_KEY,
                                      VS_LIMIT)
from bswap_results.wording import human_bytes

# The program this module does the work of, by the name its messages go by.
PROGRAM = "report_html"

# Context entries shown under "Machine and build", in this order, with their labels.
FACTS = (
    (CPU_BRAND_KEY, "CPU"), ("num_cpus", "CPUs"), (TSC_MHZ_KEY, "TSC (MHz)"), (CORE_MHZ_KEY, "core clock (MHz, probed)"),
    (CYCLE_SOURCE_KEY, "core cycles from"), (TSC_INVARIANT_KEY, "invariant TSC"), (HYPERVISOR_KEY, "under a hypervisor"),
    (PINNED_CPU_KEY, "pinned to CPU"), (HUGE_PAGES_KEY, "huge pages"), (COMPILER_KEY, "compiler"),
    (COMPILER_FLAGS_KEY, "compiler flags"), (COMPILER_BSWAP64_FLAGS_KEY, "compiler_bswap64 built with"),
    (COMPILER_CLANG_FLAGS_KEY, "the compiler_clang_ loops built by"),
    (PROJECT_VERSION_KEY, "version"), (GIT_COMMIT_KEY, "built from commit"), (GIT_DIRTY_KEY, "with uncommitted changes"),
    (KERNELS_KEY, "kernels measured"), (ENTRY_POINT_KERNEL_KEY, "the library's entry point runs"),
    (ENTRY_POINT_CHOICE_KEY, "because"),
    (MCA_MODEL_KEY, "llvm-mca model"), (MCA_NOTE_KEY, "llvm-mca"),
    (REPETITIONS_KEY, "repetitions"), (BUFFER_LANDINGS_KEY, "buffers"), (TEST_BUILD_KEY, "test build"),
    (STATISTICS_KEY, "statistics"), ("date", "run at"), ("host_name", "host"), ("executable", "executable"),
)


def number(value):
    return f"{value:.3f}" if 0.01 <= value < 1000 else f"{value:.3g}"


def machine_facts(context):
    facts = []
    caches = reading.cache_sizes(context)
    for key, label in FACTS:
        value = reading.context_text(context, key, 400)
        if value:
            facts.append((label, value))
        if key == "num_cpus" and caches:
            facts.append(("caches", ", ".join(f"L{level}{'d' if level == 1 else ''} {human_bytes(size)}"
                                              for level, size in sorted(caches.items()))))
    unsupported = context.get(UNSUPPORTED_KERNELS_KEY)
    if isinstance(unsupported, str):
        entries = [summary.unsupported_entry(e) for e in unsupported.split(";") if e.strip()]
        facts.append(("kernels this CPU could not run (needs)", "; ".join(entries) if entries else "none"))
    else:
        facts.append(("kernels this CPU could not run", "not recorded in the JSON"))
    return facts


def figure_lines(figures, counters):
    """ "counter: value" lines for those of counters that figures has."""
    return "\n".join(f"{counter}: {number(figures[counter])}" for counter in counters if counter in figures)


def against_median(value, median):
    return f"{number(value)} cycles/element, {value / median:.3f}x the median ({number(median)})"


def pass_of(line):
    """The pass a chart's line stands for: its legend label's first word."""
    return str(line.get_label()).split(" ")[0]


def marked_lines(axes):
    return [line for line in axes.get_lines() if line.get_marker() not in (None, "None", "", " ")
            and not str(line.get_label()).startswith("_")]


def throughput_tips(figure, results, prefix):
    tips = {}
    for n, line in enumerate(marked_lines(figure.axes[0])):
        name = pass_of(line)
        texts = []
        for size in line.get_xdata():
            figures = results.figures.get((name, int(size)), {})
            texts.append(f"{name}, {human_bytes(int(size))}\n"
                         + figure_lines(figures, (BYTES_PER_TICK, CYCLES_PER_ELEMENT, VS_LIMIT)))
        line.set_gid(f"tip-{prefix}{n}")
        tips[line.get_gid()] = texts
    return tips


def threads_tips(figure, results, sizes):
    tips = {}
    for a, (axes, size) in enumerate(zip(figure.axes, sizes)):
        for n, line in enumerate(marked_lines(axes)):
            name = pass_of(line)
            texts = []
            for threads in line.get_xdata():
                figures = results.sweep.get((name, size, int(threads)), {})
                texts.append(f"{name}, {wording.plural(int(threads), 'thread')}, {human_bytes(size)}\n"
                             + figure_lines(figures, (BYTES_PER_TICK, VS_LIMIT, EFFICIENCY, IMBALANCE)))
            line.set_gid(f"tip-threads-{a}-{n}")
            tips[line.get_gid()] = texts
    return tips


def prediction_tips(figure, pairs):
    tips = {}
    bars = figure.axes[0].patches
    for n, (name, size, measured, predicted) in enumerate(pairs):
        text = (f"{name}, {human_bytes(size)}\nmeasured {number(measured)} cycles/element\n"
                f"llvm-mca {number(predicted)}\nmeasured/predicted {measured / predicted:.2f}")
        for m, bar in enumerate(bars[2 * n:2 * n + 2]):
            bar.set_gid(f"tip-mca-{n}-{m}")
            tips[bar.get_gid()] = [text]
    return tips


def spread_panel(axes, name, rows, results):
    """One pass's panel of spread_figure: its rows' intervals as grey bars and their repetitions as
    dots. rows: {(pass, bytes): [cycles per element]}. Returns (the dots, their tips)."""
    xs, ys, texts = [], [], []
    for (row_name, size), values in sorted(rows.items(), key=lambda item: item[0][1]):
        if row_name != name:
            continue
        median = statistics.median(values)
        found = results.findings.get((name, size))
        if found and found.interval:
            axes.plot([size, size], [found.interval[0] / median, found.interval[1] / median], color="grey",
                      linewidth=6, alpha=0.35, solid_capstyle="butt")
        note = ""
        if found and found.clusters:
            note = f"\n{len(found.clusters)} clusters: " + ", ".join(
                f"{100 * share:.0f}% at {cycles:.3f}" for share, cycles in found.clusters)
        # Spread a row's repetitions a little along x, in file order, so equal values stay visible.
        for k, value in enumerate(values):
            xs.append(size * 2 ** (0.25 * (k / max(1, len(values) - 1) - 0.5)))
            ys.append(value / median)
            texts.append(f"{name}, {human_bytes(size)}, repetition {k + 1} of {len(values)}\n"
                         + against_median(value, median) + note)
    return axes.scatter(xs, ys, s=9, color=plot.pass_colour(name), alpha=0.8, linewidths=0), texts


def spread_sizes_axis(panels, sizes):
    """The size ticks under the bottom panels; with one size, a range that keeps its points together."""
    ticks = plot.size_ticks(sizes)
    for axes in panels[-1]:
        axes.set_xticks(ticks)
        axes.set_xticklabels([human_bytes(s) for s in ticks], rotation=45, ha="right", fontsize=8)
        axes.minorticks_off()
    if len(sizes) == 1:
        # One size: a log axis would spread its few points across the whole panel; a factor of 2
        # either side keeps them together over their tick.
        for row in panels:
            for axes in row:
                axes.set_xlim(sizes[0] / 2, sizes[0] * 2)


def spread_figure(plt, results, repetitions):
    """Every repetition's cycles per element over its row's median, one panel per pass, against size;
    the grey bar is the 95% interval of the median. repetitions: read_repetitions' of the one-thread
    rows. Returns (figure, tips) or None without any."""
    rows = {key: values[CYCLES_PER_ELEMENT] for key, values in repetitions.items() if CYCLES_PER_ELEMENT in values}
    if not rows:
        return None
    names = plot.passes_to_draw({name for name, _ in rows}, reading.pass_order(results.context))
    columns = 2 if len(names) > 1 else 1
    lines = math.ceil(len(names) / columns)
    figure, panels = plt.subplots(lines, columns, figsize=(11, 2.3 * lines + 0.8), dpi=100, squeeze=False,
                                  sharex=True, sharey=True)
    tips = {}
    for index, name in enumerate(names):
        axes = panels[index // columns][index % columns]
        collection, texts = spread_panel(axes, name, rows, results)
        collection.set_gid(f"tip-spread-{index}")
        tips[collection.get_gid()] = texts
        axes.axhline(1, color="grey", linewidth=0.7)
        axes.set_title(name, fontsize=9, loc="left")
        axes.set_xscale("log", base=2)
        axes.grid(True, axis="y", alpha=0.3)
    for index in range(len(names), lines * columns):
        panels[index // columns][index % columns].set_visible(False)
    spread_sizes_axis(panels, sorted({size for _, size in rows}))
    figure.supylabel("repetition / row median (cycles per element)", fontsize=9)
    figure.suptitle("Every repetition's figure, over its row's median; grey: the 95% interval of the median",
                    fontsize=10)
    figure.tight_layout()
    return figure, tips


def sweep_spread_figure(plt, results, repetitions):
    """The thread sweep's repetitions as spread_figure draws the one-thread rows': one panel per size,
    against threads, each pass a little apart. repetitions: read_sweep_repetitions'. Returns (figure,
    tips) or None without a sweep."""
    rows = {key: values[CYCLES_PER_ELEMENT] for key, values in repetitions.items() if CYCLES_PER_ELEMENT in values}
    if not rows:
        return None
    sizes = sorted({size for _, size, _ in rows})
    counts = sorted({t for _, _, t in rows})
    names = plot.passes_to_draw({name for name, _, _ in rows}, reading.pass_order(results.context))
    figure, panels = plt.subplots(1, len(sizes), figsize=(4.2 * len(sizes) + 1.5, 3.6), dpi=100, squeeze=False,
                                  sharey=True)
    tips = {}
    for a, (axes, size) in enumerate(zip(panels[0], sizes)):
        for index, name in enumerate(names):
            colour = plot.pass_colour(name)
            xs, ys, texts = [], [], []
            shift = 2 ** (0.5 * (index / max(1, len(names) - 1) - 0.5))
            for t in counts:
                values = rows.get((name, size, t))
                if not values:
                    continue
                median = statistics.median(values)
                for k, value in enumerate(values):
                    xs.append(t * shift)
                    ys.append(value / median)
                    texts.append(f"{name}, {wording.plural(t, 'thread')}, {human_bytes(size)}, repetition {k + 1} of {len(values)}\n"
                                 + against_median(value, median))
            if xs:
                collection = axes.scatter(xs, ys, s=8, color=colour, alpha=0.8, linewidths=0,
                                          label=name if a == len(sizes) - 1 else None)
                collection.set_gid(f"tip-sweep-spread-{a}-{index}")
                tips[collection.get_gid()] = texts
        shared = plot.is_shared(results, size, sizes)
        axes.set_title(f"{human_bytes(size)} {'shared' if shared else 'per thread'}", fontsize=9)
        axes.axhline(1, color="grey", linewidth=0.7)
        axes.set_xscale("log", base=2)
        axes.set_xticks(counts)
        axes.set_xticklabels([str(t) for t in counts])
        axes.minorticks_off()
        axes.set_xlabel("threads")
        axes.grid(True, axis="y", alpha=0.3)
    panels[0][0].set_ylabel("repetition / row median\n(cycles per element)", fontsize=9)
    panels[0][-1].legend(loc="upper left", bbox_to_anchor=(1.01, 1), fontsize=7, markerscale=1.5)
    figure.suptitle("The thread sweep's repetitions, over each row's median", fontsize=10)
    figure.tight_layout()
    return figure, tips


def throughput_section(page, plt, results):
    """The main chart, under its heading: bytes per tick against the size, each pass a line."""
    page.heading(2, "Throughput against size", "throughput")
    if any(BYTES_PER_TICK in figures for figures in results.figures.values()):
        figure = plot.throughput_figure(plt, results)
        # The caption says only what is drawn: no limit line where no copy row was selected.
        drawn_limit = any(name == LIMIT for name, _ in results.figures)
        gb = "; the right axis in GB/s at the run's TSC rate" if reading.context_number(
            results.context, TSC_MHZ_KEY) else ""
        page.chart(figure, "Bytes per time-stamp tick, the median over repetitions, against the buffer size"
                           f"{gb}; dashed grey lines: the cache sizes"
                           + (f"; black dashed: {LIMIT}, the in-place limit." if drawn_limit else "."),
                   throughput_tips(figure, results, "throughput-"))
    else:
        held = [what for what, present in (("the thread sweep", bool(results.sweep)),
                                           ("small calls", bool(results.small_calls))) if present]
        page.paragraph("The run holds " + (" and ".join(held) if held else "no rows of a buffer size") + " only.")


def head_section(page, results, source):
    """The page's title as its heading, the run's file and date, and the page's contents."""
    page.heading(1, page.title)
    when = reading.context_text(results.context, "date", 40)
    page.paragraph(f"{os.path.basename(source)}" + (f", run at {when}" if when else "")
                   + ". Hover over a chart's points for their values.", "lede")
    page.add('<nav><a href="#verdict">Verdict</a><a href="#throughput">Throughput</a>'
             '<a href="#classes">By size class</a><a href="#machine">Machine and build</a>'
             '<a href="#predicted">Predicted</a><a href="#threads">Threads</a><a href="#widths">Widths</a>'
             + ('<a href="#small-calls">Small calls</a>' if results.small_calls else "")
             + '<a href="#spread">Spread</a></nav>')


def predicted_section(page, plt, results):
    """The measured cycles beside llvm-mca's, or why they are not drawn."""
    page.heading(2, "Measured against predicted cycles", "predicted")
    pairs, where = plot.prediction_pairs(results)
    if pairs:
        figure = plot.prediction_figure(plt, results, pairs, where)
        page.chart(figure, "Core cycles per element (median) beside llvm-mca's prediction; red where the two "
                           "differ by more than 25%.", prediction_tips(figure, pairs))
    else:
        page.paragraph(f"Not drawn: {where}.")


def threads_section(page, plt, results, tables):
    """The thread sweep's chart and its tables (summary_parts' threads)."""
    page.heading(2, "Thread sweep", "threads")
    if results.sweep:
        sizes = sorted({size for _, size, _ in results.sweep})
        figure = plot.threads_figure(plt, results)
        swept_limit = any(name == LIMIT for name, _, _ in results.sweep)
        page.chart(figure, "Aggregate bytes per tick (median) against threads, one panel per size"
                           + ("; black dashed: the in-place copy with the same threads." if swept_limit else "."),
                   threads_tips(figure, results, sizes))
        page.markdown(tables)
    else:
        page.paragraph("The run has no thread sweep.")


def spread_section(page, plt, results, document):
    """Every repetition against its row's median: the one-thread rows, then the sweep's."""
    page.heading(2, "Each row's spread", "spread")
    drawn = spread_figure(plt, results, reading.read_repetitions(document, (CYCLES_PER_ELEMENT,)))
    if drawn:
        figure, tips = drawn
        page.chart(figure, "One dot per repetition. A row whose dots sit in two bands has two speeds (the "
                           "verdict's notes name its clusters); a wide grey bar is a row to read with care.", tips)
    sweep = sweep_spread_figure(plt, results, reading.read_sweep_repetitions(document, (CYCLES_PER_ELEMENT,)))
    if sweep:
        figure, tips = sweep
        page.chart(figure, "The thread sweep's rows: one dot per repetition, each pass a little apart at its "
                           "thread count.", tips)
    if not drawn and not sweep:
        page.paragraph("No row has cycles per element per repetition.")


def report(plt, results, document, source):
    parts = summary.summary_parts(results)
    cpu = reading.context_text(results.context, CPU_BRAND_KEY, 80) or "unknown CPU"
    page = html_page.Page(f"bswap-throughput on {cpu}")
    head_section(page, results, source)

    # The answer first, then the one chart that shows it; the verdict's reasons after them.
    page.heading(2, "Verdict", "verdict")
    page.markdown(parts["answer"])
    throughput_section(page, plt, results)

    page.heading(2, "By size class", "classes")
    # What zmm code costs the code after it is a fact of this machine a reader acts on, beside the answers.
    page.markdown(parts["after_zmm"] + [""] + parts["verdicts"])
    page.markdown(parts["legend"])
    page.markdown(parts["tables"])

    page.heading(2, "Machine and build", "machine")
    page.facts(machine_facts(results.context))

    predicted_section(page, plt, results)
    threads_section(page, plt, results, parts["threads"])

    if parts["widths"]:
        page.heading(2, "Other widths and placements", "widths")
        page.markdown(parts["widths"])
    if parts["small_calls"]:
        page.heading(2, "Small calls", "small-calls")
        page.chart(plot.small_calls_figure(plt, results),
                   "Time-stamp ticks per call, the median over repetitions, against the call's size: the library's "
                   "entry point solid, the compiler's loops inlined where they are called dashed, Highway dotted.")
        page.markdown(parts["small_calls"])

    spread_section(page, plt, results, document)
    return page.text()
