#!/usr/bin/env python3
"""The verdict of a bswap-throughput run, in a table that reads in ten seconds.

Usage: summarize_throughput.py RESULTS.json [OUT.md]

Prints, and writes as Markdown to OUT.md (default: summary.md beside RESULTS.json, replaced
atomically), one line per size class (in L1, in L2, in L3, beyond L3, from the cache sizes in the
JSON's context) answering "how much faster than the reference is SSE2, and which pass is fastest",
then per class a table of every pass at that class's representative size, one well inside the
class's cache (size_classes says how it is picked). A size at a cache's own size, on the boundary
between two levels, is named beside the tables and never stands for a class.

All figures are medians over repetitions. "x ref" and "x SSE2" are speed ratios (the other pass's
ticks per element over this pass's: above 1 is faster); vs_limit is this pass's time over
inplace_copy's (1.00 = as fast as the in-place copy, the limit for any in-place pass). The fastest
pass never counts inplace_copy, nor bswap_swap_bytes (the library's entry point, which runs one of
the kernels); compiler_bswap64 counts, named as the compiler's loop. A line says whether the kernel
the entry point picked is the fastest kernel at each size.

Exit status 0 when the summary was written; on bad input or a failed write, one line on stderr,
exit status 1 and no file written. Standard library only.
"""

import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import markdown_table  # noqa: E402
import results_io  # noqa: E402
from results_io import (BYTES_PER_TICK, COMPILER, CYCLES_PER_ELEMENT, EFFICIENCY, ENTRY_POINT, LIMIT,  # noqa: E402
                        REFERENCE, SSE2, TICKS_PER_ELEMENT, VS_LIMIT, ResultsError, human_bytes)

PROGRAM = "summarize_throughput"
# What the summary calls a row the suite flags with beats_limit.
BEATS_LIMIT = f"beats {LIMIT}"
CLASS_LEVELS = (1, 2, 3)
# What the summary says of a size that is a cache's own.
BOUNDARY = "on the boundary between two levels"
# What the summary calls a row the suite flags with shared_core.
SHARED_CORE = "typical sample 1.2x or more the figure: the host shared the core or its caches"
# An interval this much wider than its median, as a fraction of it, is shown beside it.
INTERVAL_SHOWN = 0.01
# A kernel this close to the fastest kernel's speed counts as the fastest for the entry point's line.
TIED = 0.01
# Passes that are not a kernel of their own, so never "the fastest".
NOT_RANKED = (LIMIT, ENTRY_POINT)


def threads_text(count):
    return results_io.plural(count, "thread")


def competes(name):
    """Whether a pass competes for "fastest": not the limit, nor an entry point (it runs a kernel)."""
    return name not in NOT_RANKED and not results_io.is_unaligned(name)


def unaligned_cost(at, unaligned, aligned):
    """The unaligned entry point's time over the aligned one's (both over the same limit), or None."""
    if unaligned in at and aligned in at and at[aligned].get(VS_LIMIT) and VS_LIMIT in at[unaligned]:
        return at[unaligned][VS_LIMIT] / at[aligned][VS_LIMIT]
    return None


def cache_name(level):
    return f"L{level}{'d' if level == 1 else ''}"


def size_classes(sizes, caches):
    """[(class name, representative size, cache description)], smallest class first.

    A cache level's class (in L1, in L2, in L3) is represented by the largest measured size at most
    half that cache and above the largest cache below it, so at least twice that cache wherever the
    run measured such a size: well inside the level, not at its edge, where the data only just fits
    or does not. The class beyond the last level is represented by the largest size at least twice the
    largest cache. A class without such a size is left out. Without cache sizes in the context the
    smallest and the largest sizes stand in.
    """
    levels = [level for level in CLASS_LEVELS if level in caches]
    if not levels:
        picked = sorted({min(sizes), max(sizes)})
        names = ["smallest size", "largest size"] if len(picked) == 2 else ["only size"]
        return [(name, size, None) for name, size in zip(names, picked)]
    classes, below = [], 0
    for level in levels:
        inside = [size for size in sizes if below < size and 2 * size <= caches[level]]
        if inside:
            classes.append((f"in L{level}", max(inside), f"{cache_name(level)} {human_bytes(caches[level])}"))
        below = max(below, caches[level])
    beyond = [size for size in sizes if size >= 2 * below]
    if beyond:
        last = levels[-1]
        classes.append((f"beyond L{last}", max(beyond), f"{cache_name(last)} {human_bytes(caches[last])}"))
    return classes


def boundary_sizes(sizes, caches):
    """[(size, level)] of the measured sizes that are a cache level's own size, smallest first."""
    return sorted((caches[level], level) for level in CLASS_LEVELS if level in caches and caches[level] in sizes)


# Said under each class whose size is beyond L2: the one-thread figures there share the L3 and the
# memory with the run's other rows and the host's other work.
SELECTION_NOTE = ("Beyond L2 a figure depends on the run as well as on the pass: on what the other rows of the run "
                  f"leave in the shared cache and memory, and on the host's other work (on a Zen 5 guest, {VS_LIMIT} "
                  "beyond L2 moved by up to 28% between a run of 30 rows and the full sweep, against up to 10% between "
                  "two full sweeps). Compare these rows only with runs that selected the same rows.")


def beyond_l2(size, caches):
    return 2 in caches and size > caches[2]


def boundary_note(size, level):
    return f"{human_bytes(size)} is at {cache_name(level)}'s size: {BOUNDARY}, so no verdict uses it."


def speedup(figures, baseline):
    """How many times faster a pass is than baseline (both figure dicts): >1 = faster; None if unknown."""
    if figures is None or baseline is None:
        return None
    for counter, faster_is_higher in ((TICKS_PER_ELEMENT, False), (BYTES_PER_TICK, True), (CYCLES_PER_ELEMENT, False)):
        if counter in figures and counter in baseline:
            a, b = figures[counter], baseline[counter]
            return a / b if faster_is_higher else b / a
    return None


def speed_key(figures):
    """A figure to rank passes by at one size, higher = faster; None if the row has none."""
    if TICKS_PER_ELEMENT in figures:
        return 1 / figures[TICKS_PER_ELEMENT]
    if BYTES_PER_TICK in figures:
        return figures[BYTES_PER_TICK] / 8
    return None


def ratio(value):
    if value is None:
        return "-"
    return f"{value:.2f}x" if value < 100 else f"{value:.3g}x"


def figure(value):
    if value is None:
        return "-"
    return f"{value:.2f}" if 0.1 <= value < 1000 else f"{value:.3g}"


def pass_title(name):
    return {LIMIT: f"{LIMIT} (the limit)", COMPILER: f"{COMPILER} (the compiler's loop)"}.get(name, name)


def fastest_of(at_size):
    """The fastest pass of {pass: figures} that competes (not the limit, not an entry point), or None."""
    ranked = [(speed_key(f), p) for p, f in at_size.items() if competes(p) and speed_key(f) is not None]
    return max(ranked)[1] if ranked else None


def answer_line(results, classes):
    """One line first: the pass to use in each size class, and what the library runs."""
    parts = []
    for name, size, _ in classes:
        at_size = {p: f for (p, s), f in results.figures.items() if s == size}
        fastest = fastest_of(at_size)
        if fastest is None:
            continue
        vs_limit = at_size[fastest].get(VS_LIMIT)
        flagged = " (flagged)" if (fastest, size) in results.beats_limit else ""
        parts.append(f"{name} {fastest}" + (f" ({ratio(vs_limit)} the limit's time)" if vs_limit else "") + flagged)
    if not parts:
        return []
    picked = entry_point_kernel(results.context)
    library = f"; the library's {ENTRY_POINT} runs {picked} here" if picked else ""
    return ["Answer, the fastest pass: " + ", ".join(parts) + library + ".", ""]


def class_report(results, name, size, description, after=()):
    """(verdict line, Markdown table lines) for one size class; the lines of after follow the table."""
    at_size = {pass_name: figures for (pass_name, s), figures in results.figures.items() if s == size}
    passes = sorted(at_size, key=results_io.pass_rank(results_io.pass_order(results.context)))
    reference, sse2 = at_size.get(REFERENCE), at_size.get(SSE2)
    fastest = fastest_of(at_size)

    header = f"{name} ({human_bytes(size)})"
    parts = []
    sse2_speedup = speedup(sse2, reference)
    if sse2_speedup is not None:
        parts.append(f"SSE2 is {ratio(sse2_speedup)} the reference" + (" (slower)" if sse2_speedup < 1 else ""))
    else:
        parts.append(f"no {SSE2 if sse2 is None else REFERENCE} figures to compare SSE2 with the reference")
    if fastest is None:
        parts.append("no pass has a time to rank")
    else:
        text = f"the fastest is {pass_title(fastest)}"
        fastest_speedup = speedup(at_size[fastest], reference)
        if fastest == REFERENCE:
            text += " itself"
        elif fastest_speedup is not None:
            text += f" at {ratio(fastest_speedup)} the reference"
        gbps = results_io.gb_per_second(at_size[fastest].get(BYTES_PER_TICK), results.context)
        if gbps is not None:
            text += f" ({figure(gbps)} GB/s)"
        vs_limit = at_size[fastest].get(VS_LIMIT)
        if vs_limit is not None:
            text += f", taking {ratio(vs_limit)} the in-place limit's time"
        if (fastest, size) in results.beats_limit:
            text += f" (flagged: {BEATS_LIMIT}, a figure is wrong)"
        parts.append(text)
    verdict = f"- {header}: " + "; ".join(parts)

    # GB/s from the run's own TSC rate: what a person compares; the JSON keeps ticks.
    header = ["pass", "cycles/elem", "bytes/tick", "GB/s", "x ref", "x SSE2", VS_LIMIT, "note"]
    rows = []
    for pass_name in passes:
        figures = at_size[pass_name]
        notes = []
        if pass_name == fastest:
            notes.append("fastest")
        if pass_name == LIMIT:
            notes.append("the limit")
        if pass_name == COMPILER:
            notes.append("the compiler's loop")
        if pass_name.startswith("highway_"):
            notes.append("Highway's dynamic dispatch")
        if results_io.is_unaligned(pass_name):
            cost = unaligned_cost(at_size, pass_name, ENTRY_POINT)
            notes.append(f"the entry point at a byte offset of {results_io.UNALIGNED_OFFSET}"
                         + (f": {ratio(cost)} the aligned one's time" if cost is not None else ""))
        if pass_name == ENTRY_POINT:
            picked = entry_point_kernel(results.context)
            notes.append(f"the entry point: {picked}" if picked else "the entry point")
        if (pass_name, size) in results.beats_limit:
            notes.append(f"(!) {BEATS_LIMIT}")
        found = results.findings.get((pass_name, size))
        if found and found.clusters:
            notes.append(f"(!) {len(found.clusters)} clusters: "
                         + ", ".join(f"{100 * share:.0f}% at {cycles:.3f}" for share, cycles in found.clusters))
        if found and found.shared_core:
            # The row's own figure where the file has it, not the threshold.
            typical = figures.get(results_io.TYPICAL_VS_FIGURE)
            notes.append(f"(!) typical sample {ratio(typical)} the figure: the host shared the core or its caches"
                         if typical else f"(!) {SHARED_CORE}")
        rows.append([
            pass_name,
            cycles_cell(figures.get(CYCLES_PER_ELEMENT), found.interval if found else None),
            figure(figures.get(BYTES_PER_TICK)),
            figure(results_io.gb_per_second(figures.get(BYTES_PER_TICK), results.context)),
            ratio(speedup(figures, reference)),
            ratio(speedup(figures, sse2)),
            figure(figures.get(VS_LIMIT)),
            ", ".join(notes),
        ])
    title = f"## {name}: {human_bytes(size)}" + (f" ({description})" if description else "")
    # Figures right-aligned; the pass and the note read as text.
    lines = [title, ""] + markdown_table.table(header, rows, right=range(1, len(header) - 1), aligned=True)
    return verdict, lines + ([""] + list(after) if after else [])


def entry_point_line(results):
    """The verdict on the library's entry point: whether the kernel it picked is the fastest kernel
    (within TIED) at each one-thread size, and its time over that kernel's; None without its rows."""
    sizes = sorted({size for name, size in results.figures if name == ENTRY_POINT})
    if not sizes:
        return None
    picked = entry_point_kernel(results.context)
    head = f"- The entry point ({ENTRY_POINT})"
    if not picked:
        return f"{head} was measured, but the JSON does not say which kernel it runs"
    kernels = set(results_io.context_passes(results.context) or results_io.KERNELS) - {COMPILER, LIMIT, ENTRY_POINT}
    kernels.add(picked)
    fastest_at, elsewhere, own_times = 0, [], []
    compared = [size for size in sizes if speed_key(results.figures.get((picked, size), {})) is not None]
    if not compared:
        return f"{head} runs {picked}, which has no figures at the entry point's sizes to compare it with"
    for size in compared:
        speeds = {k: speed_key(f) for (k, s), f in results.figures.items() if s == size and k in kernels}
        speeds = {k: v for k, v in speeds.items() if v is not None}
        best = max(speeds, key=speeds.get)
        if speeds[picked] >= (1 - TIED) * speeds[best]:
            fastest_at += 1
        else:
            elsewhere.append(f"{human_bytes(size)}: {best} {ratio(speeds[best] / speeds[picked])} faster")
        own = speedup(results.figures[(picked, size)], results.figures[(ENTRY_POINT, size)])
        if own is not None:
            own_times.append(own)
    text = f"{head} runs {picked}, the fastest kernel (or within 1% of it) at {fastest_at} of {len(compared)} sizes"
    if elsewhere:
        text += " (not at " + "; ".join(elsewhere[:4]) + (f"; {len(elsewhere) - 4} more" if len(elsewhere) > 4 else "") + ")"
    if own_times:
        text += f"; it takes {ratio(statistics.median(own_times))} {picked}'s time (the median over sizes)"
    return text


def cycles_cell(median, interval):
    """The median cycles per element, with its 95% interval where that is wider than 1% of it."""
    text = figure(median)
    if median is not None and interval is not None and interval[1] - interval[0] > INTERVAL_SHOWN * median:
        text += f" ({interval[0]:.3f}-{interval[1]:.3f})"
    return text


# A kernel within this much of the limit's time gains nothing from being faster.
NEAR_LIMIT = 1.05
# Below this in-L1 per-thread efficiency at the most threads, the CPUs do not scale independently.
SCALES = 0.9


def sweep_groups(sweep, caches, shared=None):
    """[(class name, bytes, shared)] of the sweep's sizes, smallest first. With cache sizes, each is
    named by the smallest cache it fits in (or beyond the last); without them three sizes are in L1,
    in L2 and beyond L3, other counts go by their sizes. Shared is what the rows say (shared, the
    sizes whose threads split one buffer: Results.shared). A format-1 file does not say (None):
    there, with cache sizes, the largest is shared when it is larger than the per-thread sizes'
    caches (L1 and L2), and without them the last of three sizes, where the suite put it."""
    sizes = sorted({size for _, size, _ in sweep})
    levels = [level for level in CLASS_LEVELS if level in caches]
    if levels:
        per_thread = max(caches[level] for level in levels[:2])
        groups = []
        for size in sizes:
            level = next((level for level in levels if size <= caches[level]), None)
            name = f"in L{level}" if level else f"beyond L{levels[-1]}"
            guess = size == sizes[-1] and size > per_thread
            groups.append((name, size, guess if shared is None else size in shared))
        return groups
    # Any other count of sizes has no class names: the lines then name the size alone.
    names = ["in L1", "in L2", "beyond L3"] if len(sizes) == 3 else ["" for _ in sizes]
    return [(names[i], size, (i == len(sizes) - 1 and len(sizes) == 3) if shared is None else size in shared)
            for i, size in enumerate(sizes)]


def thread_section(results):
    """(answers, lines, full load) on the thread sweep, all [] without one. Lines: per size, the
    passes' time against the limit at each thread count and the fewest threads at which each kernel
    is within 5% of the limit; answers: the answer at full load per size, then how far the CPUs
    scale; full load: the one-line answer at full load (full_load_answer)."""
    sweep = results.sweep
    if not sweep:
        return [], [], []
    order = results_io.pass_rank(results_io.pass_order(results.context))
    counts = sorted({t for _, _, t in sweep})
    groups = sweep_groups(sweep, results_io.cache_sizes(results.context), results.shared)
    answers, lines, fastest_at_most = [], [], []
    for name, size, shared in groups:
        what = f"{human_bytes(size)} shared" if shared else f"{human_bytes(size)} per thread"
        # "in L1 (16 KiB per thread)", or "at 16 KiB per thread" where no class names the size.
        where = f"{name} ({what})" if name else f"at {what}"
        passes = sorted({p for p, s, _ in sweep if s == size}, key=order)
        header = ["pass"] + [f"{t} thr" for t in counts] + ["within 5% of the limit from"]
        rows, near_at_most = [], {}
        for pass_name in passes:
            cells, first = [pass_name], None
            for t in counts:
                figures = sweep.get((pass_name, size, t), {})
                vs_limit = figures.get(VS_LIMIT)
                cells.append(figure(vs_limit))
                if vs_limit is not None and vs_limit <= NEAR_LIMIT and first is None:
                    first = t
                if t == counts[-1] and vs_limit is not None:
                    near_at_most[pass_name] = vs_limit
            cells.append("-" if pass_name == LIMIT else (threads_text(first) if first else "never"))
            rows.append(cells)
        lines += [f"### {name + ': ' if name else ''}{what}, {VS_LIMIT} (time over {LIMIT}'s, same threads)", ""]
        lines += markdown_table.table(header, rows, right=range(1, len(header) - 1), aligned=True) + [""]
        kernels = {p: v for p, v in near_at_most.items() if competes(p)}
        if kernels:
            most = counts[-1]
            fastest = min(kernels, key=kernels.get)
            fastest_at_most.append(f"{where} {fastest} ({ratio(kernels[fastest])} the limit's time)")
            far = {p: v for p, v in kernels.items() if v > NEAR_LIMIT}
            if not far:
                answers.append(f"- {where} with {threads_text(most)} every pass is within 5% of the in-place "
                               "limit: a faster kernel buys nothing there")
            else:
                slowest = max(far, key=far.get)
                text = (f"- {where} with {threads_text(most)} {slowest} takes {far[slowest]:.2f}x the "
                        f"limit's time and {fastest} {kernels[fastest]:.2f}x: the kernel still matters at full load")
                speedups = [sweep[(REFERENCE, size, t)][VS_LIMIT] / sweep[(fastest, size, t)][VS_LIMIT]
                            for t in counts if VS_LIMIT in sweep.get((REFERENCE, size, t), {})
                            and VS_LIMIT in sweep.get((fastest, size, t), {})]
                if speedups and fastest != REFERENCE:
                    span = threads_text(most) if counts[0] == most else f"{counts[0]} to {most} threads"
                    low, high = min(speedups), max(speedups)
                    spread = f"{low:.2f}x" if f"{low:.2f}" == f"{high:.2f}" else f"{low:.2f}x to {high:.2f}x"
                    text += f"; {fastest} is {spread} the reference at {span}"
                answers.append(text)
    # How the CPUs scale: in L1 nothing is shared but the cores themselves; where no size is known
    # to be in L1, the smallest with a buffer per thread says the most.
    l1 = [size for name, size, shared in groups if name == "in L1"]
    probe = "in L1"
    if not l1:
        l1 = [size for name, size, shared in groups if not shared][:1]
        probe = f"at {human_bytes(l1[0])} per thread" if l1 else probe
    if l1:
        most = counts[-1]
        values = [f[EFFICIENCY] for (p, s, t), f in sweep.items() if s == l1[0] and t == most and EFFICIENCY in f]
        if values and most > 1:
            value = statistics.median(values)
            meaning = ("these CPUs scale independently" if value >= SCALES else
                       "these CPUs do not scale independently: shared cores or a busy host")
            answers.append(f"- Machine: {probe} with {most} threads each thread runs at {value:.2f} of its one-thread "
                           f"throughput (the median over passes): {meaning}")
    full_load = full_load_answer(fastest_at_most, counts[-1])
    return answers, lines, full_load


def full_load_answer(parts, most):
    """The line after the answer, from each sweep size's "where fastest (ratio)" at the most threads;
    [] without any."""
    if not parts:
        return []
    return [f"At full load ({threads_text(most)} at once), the fastest pass: " + ", ".join(parts) + ".", ""]


def entry_point_kernel(context):
    """The kernel the context says the entry point runs, if it is a pass name (a name a row can have:
    nothing else is looked up or printed as one)."""
    picked = results_io.context_text(context, "entry_point_kernel", 64)
    return picked if results_io.is_pass_name(picked) else None


def unsupported_entry(entry):
    """ "swap_bytes_avx512: avx512f, os zmm state" as "swap_bytes_avx512 (avx512f, os zmm state)",
    as Markdown text."""
    name, _, why = results_io.one_line(entry, 160).partition(":")
    name, why = results_io.markdown_text(name.strip()), results_io.markdown_text(why.strip())
    return f"{name} ({why})" if why else name


def machine_lines(results):
    context = results.context

    def text(context, key, limit):
        value = results_io.context_text(context, key, limit)
        return None if value is None else results_io.markdown_text(value)
    cpu = text(context, "cpu_brand", 80) or "unknown CPU"
    compiler = text(context, "compiler", 60) or "unknown"
    flags = text(context, "compiler_flags", 80)
    details = [f"compiler: {compiler}" + (f" ({flags})" if flags else "")]
    for key, label in (("tsc_mhz", "TSC {} MHz"), ("core_mhz", "core {} MHz"), ("cycle_source", "cycles: {}"),
                       ("hypervisor", "hypervisor: {}"), ("repetitions", "{} repetitions")):
        if key in ("tsc_mhz", "core_mhz"):
            number = results_io.context_number(context, key)
            value = f"{number:g}" if number is not None else None
        else:
            value = text(context, key, 60)
        if value == "1" and key == "repetitions":
            details.append("1 repetition")
        elif value:
            details.append(label.format(value))
    version, commit = text(context, "project_version", 20), text(context, "git_commit", 40)
    if version or commit:
        built = f"bswap-bench {version}" if version else "a build"
        if commit and commit != "none":
            built += f" from commit {commit[:12]}" + (" with uncommitted changes"
                                                       if text(context, "git_dirty", 20) == "yes" else "")
        details.append(built)
    lines = [f"CPU: {cpu}; " + "; ".join(details) + "."]
    unsupported = context.get("unsupported_kernels")
    if isinstance(unsupported, str):
        entries = [unsupported_entry(e) for e in unsupported.split(";") if e.strip()]
        lines.append("Kernels this CPU could not run: " + ("; ".join(entries) if entries else "none") + ".")
    else:
        lines.append("Kernels this CPU could not run: not recorded in the JSON.")
    return lines


FAMILY_TITLES = {16: "16-bit", 32: "32-bit", 64: "64-bit"}


def family_title(bits, placement):
    where = "in place" if placement == results_io.IN_PLACE else "from a read buffer to another"
    return f"{FAMILY_TITLES.get(bits, f'{bits}-bit')}, {where}"


def width_lines(results):
    """The other widths and placements: for each, per size class, the kernel to use, with the entry
    point and the compiler's loop beside it, then a table of every size measured."""
    lines = []
    caches = results_io.cache_sizes(results.context)
    for (bits, placement) in sorted(results.widths):
        rows = results.widths[(bits, placement)]
        limit = LIMIT if placement == results_io.IN_PLACE else results_io.OUTOFPLACE_LIMIT
        # The family's own sizes: the in-place limit's row is at every size of the 64-bit rows too.
        sizes = sorted({size for name, size in rows if name != limit})
        entry = next((name for name, _ in rows if name.startswith("bswap_") and not results_io.is_unaligned(name)),
                     None)
        unaligned = next((name for name, _ in rows if results_io.is_unaligned(name)), None)
        compiler = next((name for name, _ in rows if name.startswith("compiler_")), None)
        highway = next((name for name, _ in rows if name.startswith("highway_")), None)
        lines += [f"### {family_title(bits, placement)}", ""]
        for name, size, description in size_classes(sizes, caches):
            at = {p: f for (p, s), f in rows.items() if s == size and p != limit}
            kernels = {p: f for p, f in at.items()
                       if p not in (entry, compiler, highway, unaligned) and CYCLES_PER_ELEMENT in f}
            where = f" ({human_bytes(size)}, {description})" if description else f" ({human_bytes(size)})"
            if kernels:
                fastest = min(kernels, key=lambda p: kernels[p][CYCLES_PER_ELEMENT])
                text = (f"- {name}{where}: use {fastest}, {figure(kernels[fastest][CYCLES_PER_ELEMENT])} "
                        "cycles/elem")
                if VS_LIMIT in kernels[fastest]:
                    text += f", {ratio(kernels[fastest][VS_LIMIT])} the limit's time"
            elif entry in at:
                # Only the entry point was measured here (the default run's kernels are in the core's caches).
                text = f"- {name}{where}: kernels not measured at this size"
            else:
                continue
            for who, label in ((entry, "the entry point"), (compiler, "the compiler's loop"), (highway, "Highway")):
                if who in at and VS_LIMIT in at[who]:
                    text += f"; {label} {who} {ratio(at[who][VS_LIMIT])}"
            cost = unaligned_cost(at, unaligned, entry)
            if cost is not None:
                text += (f"; at a byte offset of {results_io.UNALIGNED_OFFSET} the entry point takes {ratio(cost)} "
                         "its aligned time")
            lines.append(text + ".")
        header = ["size", "pass", "cycles/elem", "GB/s", VS_LIMIT]
        table = []
        for size in sizes:
            for (p, s), f in sorted(rows.items(), key=lambda item: (item[0][1], item[0][0] == limit, item[0][0])):
                if s == size and p != limit:
                    table.append([results_io.human_bytes(size), p, figure(f.get(CYCLES_PER_ELEMENT)),
                                  figure(results_io.gb_per_second(f.get(BYTES_PER_TICK), results.context)),
                                  figure(f.get(VS_LIMIT))])
        lines += [""] + markdown_table.table(header, table, right=(2, 3, 4), aligned=True) + [""]
    if lines:
        lines = [f"Per element of each width; {VS_LIMIT}: time over the limit's at the same size ({LIMIT} in place, "
                 f"{results_io.OUTOFPLACE_LIMIT} from one buffer to another).", ""] + lines
    return lines


def summary_parts(results):
    """The summary's pieces as lists of Markdown lines: machine (the CPU and build lines), legend
    (the notes on the cache sizes, flagged rows and how to read the figures), verdicts (the answer
    lines, the thread sweep's among them), tables (per size class) and threads (the sweep's tables,
    under a "Threads" heading in the Markdown)."""
    sizes = {size for _, size in results.figures}
    caches = results_io.cache_sizes(results.context)
    verdicts, tables = [], []
    classes = size_classes(sizes, caches) if sizes else []
    # A boundary is noted under its level's class, or in the legend where that class is missing.
    notes, unplaced = {}, []
    for size, level in boundary_sizes(sizes, caches):
        if any(name == f"in L{level}" for name, _, _ in classes):
            notes.setdefault(f"in L{level}", []).append(boundary_note(size, level))
        else:
            unplaced.append(boundary_note(size, level))
    for name, size, description in classes:
        after = list(notes.get(name, ())) + ([SELECTION_NOTE] if beyond_l2(size, caches) else [])
        verdict, table = class_report(results, name, size, description, after)
        verdicts.append(verdict)
        tables += [""] + table
    entry_point = entry_point_line(results)
    if entry_point:
        verdicts.append(entry_point)
    legend = []
    if not any(level in caches for level in CLASS_LEVELS):
        legend.append("The JSON records no cache sizes: the smallest and largest sizes stand in for size classes.")
    legend += unplaced
    flagged_keys = sorted(results.beats_limit)
    if flagged_keys:
        legend.append(f"Rows flagged as \"{BEATS_LIMIT}\" (a figure is wrong): "
                      + ", ".join(f"{p}/{s}" for p, s in flagged_keys[:12])
                      + (f" and {len(flagged_keys) - 12} more" if len(flagged_keys) > 12 else "") + ".")
    legend += ["", "Medians. x ref, x SSE2: speed relative to that pass (ticks per element; >1 = faster); "
                   f"{VS_LIMIT}: time relative to {LIMIT} (1.00 = at the limit). In brackets beside "
                   "cycles/elem: the 95% interval of the median, where it is wider than 1%. A figure is the "
                   "least disturbed sample's; a note says where the samples fall into clusters (each "
                   "cluster's share and figure) or where the typical sample is far slower than the figure.",
               ""]
    answers, sweep_lines, full_load = thread_section(results)
    if answers:
        verdicts += ["", "At full load (the thread sweep, all threads at once):"] + answers
    return {"answer": answer_line(results, classes) + full_load, "machine": machine_lines(results),
            "legend": legend, "verdicts": verdicts, "tables": tables, "threads": sweep_lines,
            "widths": width_lines(results)}


def summary(results):
    parts = summary_parts(results)
    lines = ["# bswap-throughput: the verdict", ""] + parts["answer"] + parts["machine"] + parts["legend"]
    lines += parts["verdicts"] + parts["tables"]
    if parts["threads"]:
        lines += ["", "## Threads", ""] + parts["threads"]
    if parts["widths"]:
        lines += ["", "## Other widths and placements", ""] + parts["widths"]
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) not in (2, 3):
        raise ResultsError(f"usage: {results_io.command_name(__file__)} RESULTS.json [OUT.md] (--help: what it writes)")
    source = argv[1]
    output = argv[2] if len(argv) == 3 else os.path.join(os.path.dirname(source), "summary.md")
    results_io.refuse_to_overwrite_any([source], [output])
    text = summary(results_io.load_results(source))
    results_io.write_atomically(output, lambda f: f.write(text), binary=False)
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except OSError as e:
        raise ResultsError(f"cannot write to stdout: {results_io.describe_os_error(e)} ({output} was written)")


if __name__ == "__main__":
    results_io.run(PROGRAM, main, doc=__doc__)
