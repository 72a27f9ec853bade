"""The run's charts, as plot_throughput.py draws them and the report shows them."""

import math
import os
import sys
import zlib

from bswap_results import charts, reading, small_calls, vocabulary, wording, writing
from bswap_results.errors import ResultsError
from bswap_results.vocabulary import (BYTES_PER_TICK, COMPILER, COMPILER_KEY, CPU_BRAND_KEY, CYCLES_PER_ELEMENT,
                                      ENTRY_POINT, LIMIT, MCA_MODEL_KEY, MCA_NOTE_KEY, PASS_ORDER,
                                      PREDICTED_CYCLES_PER_ELEMENT, TSC_MHZ_KEY)
from bswap_results.wording import human_bytes

# The program this module does the work of, by the name its messages go by.
PROGRAM = "plot_throughput"

MAX_EXTRA_PASSES = 8  # passes the script does not know, beyond which the legend stops being readable
MAX_L1_SIZES = 3
GAP = 0.25
PREDICTED_STYLE = {"facecolor": "lightgrey", "edgecolor": "grey", "hatch": "//"}


def note(message):
    print(f"{PROGRAM}: note: {message}", file=sys.stderr)


def predicted_path(output, what="predicted"):
    root, extension = os.path.splitext(output)
    return f"{root}_{what}{extension or '.png'}"


def gb_axis(axes, context):
    """A right-hand axis in GB/s beside bytes per tick, from the run's TSC rate (none without it)."""
    mhz = reading.context_number(context, TSC_MHZ_KEY)
    if mhz is None:
        return
    scale = mhz / 1000
    secondary = axes.secondary_yaxis("right", functions=(lambda b: b * scale, lambda g: g / scale))
    secondary.set_ylabel("GB/s")


def threads_figure(plt, results):
    sweep = results.sweep
    sizes = sorted({size for _, size, _ in sweep})
    counts = sorted({t for _, _, t in sweep})
    figure, panels = plt.subplots(1, len(sizes), figsize=(5 * len(sizes), 4.8), dpi=100, squeeze=False)
    names = passes_to_draw({p for p, _, _ in sweep}, reading.pass_order(results.context))
    for axes, size in zip(panels[0], sizes):
        for name in names:
            points = [(t, sweep[(name, size, t)][BYTES_PER_TICK]) for t in counts
                      if BYTES_PER_TICK in sweep.get((name, size, t), {})]
            if points:
                axes.plot([t for t, _ in points], [v for _, v in points], marker="o", markersize=3,
                          **pass_style(name, colour_index(name)))
        axes.set_title(f"{human_bytes(size)} {'shared' if is_shared(results, size, sizes) else 'per thread'}")
        axes.set_xscale("log", base=2)
        axes.set_xticks(counts)
        axes.set_xticklabels([str(t) for t in counts])
        axes.minorticks_off()
        axes.set_xlabel("threads")
        axes.grid(True, alpha=0.3)
    panels[0][0].set_ylabel("aggregate bytes per tick (median)")
    gb_axis(panels[0][-1], results.context)
    panels[0][-1].legend(loc="upper left", bbox_to_anchor=(1.28, 1), fontsize=8)
    figure.suptitle(title_of(results.context, "thread sweep"))
    figure.tight_layout()
    return figure


def is_shared(results, size, sizes):
    """Whether the thread sweep's threads split one buffer at size: as its rows say, or in a file
    whose rows do not (format 1), the largest of several sizes, where the suite put it."""
    if results.shared is not None:
        return size in results.shared
    return size == sizes[-1] and len(sizes) > 1


def passes_to_draw(names, order):
    """The passes of order in that order, then at most MAX_EXTRA_PASSES others by name."""
    known = [n for n in order if n in names]
    others = sorted(n for n in names if n not in order)
    if len(others) > MAX_EXTRA_PASSES:
        note(f"{len(others) - MAX_EXTRA_PASSES} passes the script does not know are not drawn")
    return known + others[:MAX_EXTRA_PASSES]


def series_of(results, counter):
    """{pass: {bytes: median}} for one counter."""
    series = {}
    for (name, size), figures in results.figures.items():
        if counter in figures:
            series.setdefault(name, {})[size] = figures[counter]
    return series


def size_ticks(sizes):
    """Every size when there are few; otherwise powers of 4 across the range."""
    if len(sizes) <= 24:
        return sizes
    low, high = math.floor(math.log2(sizes[0])), math.ceil(math.log2(sizes[-1]))
    step = max(2, 2 * math.ceil((high - low + 1) / 32))
    return [2**e for e in range(low - low % 2, high + 1, step)]


EXTRA_COLOURS = ("teal", "olive", "navy", "maroon", "goldenrod", "slategrey", "darkorchid", "lime")


def pass_style(name, index):
    if name == LIMIT:
        return {"color": "black", "linestyle": "--", "linewidth": 2.0, "label": f"{LIMIT} (the limit)"}
    if name == COMPILER:
        return {"color": "dimgrey", "linestyle": ":", "linewidth": 1.8, "label": f"{COMPILER} (compiler's loop)"}
    if name == ENTRY_POINT:
        # Thin and dashed: it runs one of the kernels and is drawn over that kernel's line.
        return {"color": "deeppink", "linestyle": "-.", "linewidth": 1.0, "label": f"{ENTRY_POINT} (the entry point)"}
    if index < len(PASS_ORDER):
        colour = f"C{index % 10}"
    else:
        # A pass outside the built-in list (the unaligned entry point, Highway's loop) gets a colour
        # no listed pass has.
        colour = EXTRA_COLOURS[(index - len(PASS_ORDER)) % len(EXTRA_COLOURS)]
    return {"color": colour, "linestyle": "-", "linewidth": 1.5, "label": name}


def colour_index(name):
    """The colour a pass keeps across runs, CPUs, charts and pages: by the built-in list, which does
    not change with what a file lists; a pass it lacks by its name (not by its place among the
    drawn passes, which differs from one chart to the next)."""
    if name in PASS_ORDER:
        return PASS_ORDER.index(name)
    return len(PASS_ORDER) + zlib.crc32(name.encode()) % len(EXTRA_COLOURS)


def pass_colour(name):
    return pass_style(name, colour_index(name))["color"]


def title_of(context, what):
    cpu = reading.context_text(context, CPU_BRAND_KEY, 60) or "unknown CPU"
    number = reading.context_number(context, TSC_MHZ_KEY)
    mhz = f"{number:g}" if number is not None else None
    compiler = reading.context_text(context, COMPILER_KEY, 40)
    details = ", ".join(x for x in (f"TSC {mhz} MHz" if mhz else None, compiler) if x)
    return f"{what} on {cpu}" + (f" ({details})" if details else "")


def throughput_figure(plt, results):
    series = series_of(results, BYTES_PER_TICK)
    if not series:
        raise ResultsError(f"no finite, positive {BYTES_PER_TICK} in any row: nothing to plot")
    figure, axes = plt.subplots(figsize=(10.5, 5.5), dpi=110)
    for name in passes_to_draw(series, reading.pass_order(results.context)):
        sizes = sorted(series[name])
        marker = "o" if len(sizes) <= 50 else None
        axes.plot(sizes, [series[name][s] for s in sizes], marker=marker, markersize=4,
                  **pass_style(name, colour_index(name)))
    axes.set_xscale("log", base=2)
    all_sizes = sorted({s for points in series.values() for s in points})
    ticks = size_ticks(all_sizes)
    axes.set_xticks(ticks)
    axes.set_xticklabels([human_bytes(s) for s in ticks], rotation=45, ha="right")
    axes.minorticks_off()
    caches = reading.cache_sizes(results.context)
    for level in sorted(caches):
        if level > 3:
            continue
        size = caches[level]
        axes.axvline(size, color="grey", linestyle="--", linewidth=0.8)
        axes.annotate(f"L{level}{'d' if level == 1 else ''} {human_bytes(size)}", (size, 1),
                      xycoords=("data", "axes fraction"), xytext=(3, -12), textcoords="offset points",
                      fontsize=8, color="dimgrey")
    axes.set_xlabel("buffer size")
    axes.set_ylabel("bytes per time-stamp tick (median)")
    gb_axis(axes, results.context)
    axes.set_title(title_of(results.context, "In-place byte swap"), fontsize=10)
    axes.set_ylim(bottom=0)
    axes.grid(True, axis="y", alpha=0.3)
    axes.legend(loc="upper left", bbox_to_anchor=(1.09, 1), fontsize=9)
    figure.tight_layout()
    return figure


def prediction_pairs(results):
    """([(pass, bytes, measured, predicted)], sizes' description) at the in-L1 sizes, or ([], reason)."""
    predicted = {key for key, figures in results.figures.items() if PREDICTED_CYCLES_PER_ELEMENT in figures}
    if not predicted:
        reason = reading.context_text(results.context, MCA_NOTE_KEY, 120)
        return [], "no llvm-mca predictions in the JSON" + (f" ({reason})" if reason else "")
    paired = {key for key in predicted if CYCLES_PER_ELEMENT in results.figures[key]}
    if not paired:
        return [], f"the rows with llvm-mca predictions have no measured {CYCLES_PER_ELEMENT}"
    sizes = sorted({size for _, size in paired})
    l1 = reading.cache_sizes(results.context).get(1)
    in_l1 = [s for s in sizes if l1 and s <= l1]
    if in_l1:
        chosen, where = in_l1[-MAX_L1_SIZES:], f"buffers in L1 ({human_bytes(l1)})"
    else:
        chosen, where = sizes[:1], "the smallest buffer" + (" (none fits in L1)" if l1 else " (L1 size unknown)")
    names = passes_to_draw({name for name, size in paired if size in chosen}, reading.pass_order(results.context))
    pairs = [
        (name, size, results.figures[(name, size)][CYCLES_PER_ELEMENT],
         results.figures[(name, size)][PREDICTED_CYCLES_PER_ELEMENT])
        for name in names for size in chosen if (name, size) in paired
    ]
    return pairs, where


def model_for_title(context):
    """The context's mca_model, short: "znver3", or "znver3, the nearest" for "znver3 (nearest: LLVM 14.0.6
    does not know this CPU)", whose reason the note gives in full. None if absent."""
    text = reading.context_text(context, MCA_MODEL_KEY, 400)
    if not text:
        return None
    name, _, rest = text.partition(" (")
    name = wording.one_line(name, 20)
    return f"{name}, the nearest" if rest.startswith("nearest") else name


def prediction_figure(plt, results, pairs, where):
    from matplotlib.patches import Patch

    figure, axes = plt.subplots(figsize=(max(8.0, 0.9 * len(pairs) + 2), 5.5), dpi=110)
    width = 0.38
    for x, (name, size, measured, predicted) in enumerate(pairs):
        ratio = measured / predicted
        off = abs(ratio - 1) > GAP
        axes.bar(x - width / 2, measured, width, color="tab:red" if off else "tab:blue")
        axes.bar(x + width / 2, predicted, width, **PREDICTED_STYLE)
        axes.annotate(f"{ratio:.2f}x", (x, max(measured, predicted)), xytext=(0, 3), textcoords="offset points",
                      ha="center", fontsize=8, color="tab:red" if off else "black",
                      fontweight="bold" if off else "normal")
    axes.set_xticks(range(len(pairs)))
    axes.set_xticklabels([f"{name.removeprefix(vocabulary.KERNEL_PREFIX)}\n{human_bytes(size)}"
                          for name, size, _, _ in pairs], fontsize=8)
    axes.set_ylabel("core cycles per element")
    model = model_for_title(results.context)
    what = f"Core cycles per element, measured vs llvm-mca{f' ({model})' if model else ''}, {where},"
    axes.set_title(title_of(results.context, what) + "\nmeasured/predicted written above each pair", fontsize=10)
    axes.set_ylim(bottom=0)
    axes.margins(y=0.12)
    axes.grid(True, axis="y", alpha=0.3)
    handles = [
        Patch(color="tab:blue", label="measured (median)"),
        Patch(color="tab:red", label=f"measured, more than {GAP:.0%} off the prediction"),
        Patch(label="llvm-mca predicted", **PREDICTED_STYLE),
    ]
    axes.legend(handles=handles, loc="upper left", bbox_to_anchor=(1.01, 1), fontsize=9)
    figure.tight_layout()
    return figure


def import_pyplot():
    try:
        return charts.pyplot()
    except ImportError:
        raise ResultsError("matplotlib is not installed (Debian: python3-matplotlib)") from None


# The formats a chart is written in, by its name's extension; a name without one (a device,
# /dev/stdout) gets PNG.
CHART_FORMATS = {".png": "png", ".svg": "svg", ".pdf": "pdf"}


def chart_format(output):
    """The format the name asks for, or ResultsError for an extension no chart is written in (a
    chart.svg holding PNG data would open as a broken picture)."""
    extension = os.path.splitext(output)[1]
    if not extension:
        return "png"
    found = CHART_FORMATS.get(extension.lower())
    if found is None:
        raise ResultsError(f"cannot write {output}: a chart is written as PNG, SVG or PDF; name it .png, .svg or .pdf")
    return found


def save(figure, output):
    kind = chart_format(output)
    # No date in an SVG or a PDF, so that two charts of one file are the same bytes.
    metadata = {"Date": None} if kind in ("svg", "pdf") else {}
    writing.write_atomically(output, lambda f: figure.savefig(f, format=kind, metadata=metadata))


# The small calls' chart: a panel per width and placement, ticks per call against the call's size,
# the entry point solid, the inlined loops dashed, Highway dotted.
SMALL_CALL_STYLES = (("compiler_clang_inlined_", {"color": "C2", "linestyle": "--"}),
                     ("compiler_inlined_", {"color": "dimgrey", "linestyle": "--"}),
                     ("highway_", {"color": "C1", "linestyle": ":"}))


def small_call_style(name):
    for prefix, style in SMALL_CALL_STYLES:
        if name.startswith(prefix):
            return dict(style, linewidth=1.5, label=name)
    return {"color": "deeppink", "linestyle": "-", "linewidth": 2.0, "label": name}


def small_calls_figure(plt, results):
    """Ticks per call against the call's bytes, one panel per family of results.small_calls (in place
    on the top row, copies below, by element width), the entry point and its peers (not the limit)."""
    families = sorted(results.small_calls)
    if not families:
        raise ResultsError("no small-call rows: nothing to plot")
    widths = sorted({bits for bits, _ in families})
    placements = sorted({placement for _, placement in families}, key=lambda p: p != vocabulary.IN_PLACE)
    figure, axes = plt.subplots(len(placements), len(widths), figsize=(3.6 * len(widths), 3.2 * len(placements)),
                                dpi=110, squeeze=False)
    for (bits, placement) in families:
        panel = axes[placements.index(placement)][widths.index(bits)]
        rows = results.small_calls[(bits, placement)]
        entry, peers = small_calls.family_passes(rows)
        for name in [n for n in [entry] + peers if n is not None]:
            points = sorted((s, small_calls.call_time(f)) for (n, s), f in rows.items()
                            if n == name and small_calls.call_time(f) is not None)
            if points:
                panel.plot([s for s, _ in points], [t for _, t in points], marker="o", markersize=3,
                           **small_call_style(name))
        sizes = sorted({s for _, s in rows})
        panel.set_xscale("log", base=2)
        panel.set_xticks(sizes)
        panel.set_xticklabels([human_bytes(s) for s in sizes], fontsize=7)
        panel.minorticks_off()
        panel.set_ylim(bottom=0)
        panel.grid(True, axis="y", alpha=0.3)
        panel.set_title(small_calls.family_title(bits, placement), fontsize=9)
        panel.set_ylabel("ticks per call (median)", fontsize=8)
        panel.legend(fontsize=6, loc="upper left")
    for row in axes:
        for panel in row:
            if not panel.lines:
                panel.set_visible(False)
    figure.suptitle(title_of(results.context, "Small calls: many calls on one buffer, per call"), fontsize=10)
    figure.tight_layout()
    return figure
