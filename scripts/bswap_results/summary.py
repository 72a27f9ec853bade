"""The verdict of a run, as summarize_throughput.py writes it and the report shows it."""

import statistics
from collections import namedtuple

from bswap_results import reading, small_calls, vocabulary, wording
from bswap_results.vocabulary import (BYTES_PER_TICK, COMPILER, COMPILER_FLAGS_KEY, COMPILER_KEY, CORE_MHZ_KEY,
                                      CPU_BRAND_KEY, CYCLES_PER_ELEMENT, CYCLE_SOURCE_KEY, EFFICIENCY, ENTRY_POINT,
                                      ENTRY_POINT_KERNEL_KEY, GIT_COMMIT_KEY, GIT_DIRTY_KEY, HYPERVISOR_KEY, LIMIT,
                                      PROJECT_VERSION_KEY, REFERENCE, REPETITIONS_KEY, SSE2, TICKS_PER_ELEMENT,
                                      TSC_MHZ_KEY, UNSUPPORTED_KERNELS_KEY, VS_LIMIT)
from bswap_results.wording import human_bytes

# The program this module does the work of, by the name its messages go by.
PROGRAM = "summarize_throughput"

# What the summary calls a row the suite flags with beats_limit.
BEATS_LIMIT = f"beats {LIMIT}"
CLASS_LEVELS = tuple(sorted(vocabulary.LEVEL_CLASSES))
# What the summary says of a size that is a cache's own.
BOUNDARY = "on the boundary between two levels"
# What the summary calls a row the suite flags with shared_core.
SHARED_CORE = (f"typical sample {vocabulary.SHARED_CORE_TYPICAL:g}x or more the figure: the host shared the core or "
               "its caches")
# An interval this much wider than its median, as a fraction of it, is shown beside it.
INTERVAL_SHOWN = 0.01
# Two passes this close in a figure the summary shows are alike: neither is named the fastest.
TIED = 0.01
# Passes that are not a kernel of their own, so never "the fastest": the limit, the entry point (it
# runs a kernel), and a kernel timed after zmm code (its own rows stand for it).
NOT_RANKED = (LIMIT, ENTRY_POINT, vocabulary.AFTER_ZMM)
# What the summary says of passes too close to tell apart.
ALIKE = "alike"
# An after-zmm time this close to the kernel's own is no cost.
NO_COST = 0.03


def threads_text(count):
    return wording.plural(count, "thread")


def competes(name):
    """Whether a pass competes for "fastest": not the limit, nor an entry point (it runs a kernel)."""
    return name not in NOT_RANKED and not vocabulary.is_unaligned(name)


def unaligned_cost(at, unaligned, aligned):
    """The unaligned entry point's time over the aligned one's (both over the same limit), or None."""
    if unaligned in at and aligned in at and at[aligned].get(VS_LIMIT) and VS_LIMIT in at[unaligned]:
        return at[unaligned][VS_LIMIT] / at[aligned][VS_LIMIT]
    return None


def after_zmm_cost(at):
    """The kernel's time right after zmm code over its own time at one size ({pass: figures}), in
    cycles per element (ticks where a row has no cycles), or None without both rows."""
    after, own = at.get(vocabulary.AFTER_ZMM, {}), at.get(vocabulary.AFTER_ZMM_KERNEL, {})
    for counter in (CYCLES_PER_ELEMENT, TICKS_PER_ELEMENT):
        if counter in after and counter in own:
            return after[counter] / own[counter]
    return None


def class_place(name):
    """ "in L1", "beyond L3", or "at the smallest size" where no cache names the class."""
    return name if name.startswith(("in ", "beyond ")) else f"at the {name}"


def after_zmm_lines(results, classes):
    """The line on what zmm code costs the ymm code after it, from each class whose size has both
    the kernel's row and its row right after a zmm copy; [] where the run has no such pair."""
    kernel = vocabulary.AFTER_ZMM_KERNEL
    costs = []
    for name, size, _ in classes:
        cost = after_zmm_cost({p: f for (p, s), f in results.figures.items() if s == size})
        if cost is not None:
            costs.append((class_place(name), size, cost))
    if not costs:
        return []
    (place, size, cost), rest = costs[0], costs[1:]
    text = (f"- After zmm code: {kernel} takes {ratio(cost)} its own time {place} ({human_bytes(size)}) when it runs "
            "right after a zmm copy on the same core"
            + "".join(f", {ratio(c)} {p} ({human_bytes(s)})" for p, s, c in rest))
    slowed = [place for place, _, cost in costs if cost > 1 + NO_COST]
    unslowed = [place for place, _, cost in costs if cost <= 1 + NO_COST]
    if not slowed:
        text += ": zmm code does not slow the ymm code after it here"
    elif not unslowed:
        text += ": a program that runs AVX-512 code elsewhere pays that in the ymm code after it"
    else:
        text += (f": a program that runs AVX-512 code elsewhere pays that in the ymm code after it "
                 f"{names_text(slowed)}; {names_text(unslowed)} zmm code does not slow the ymm code after it")
    return [text + "."]


def cache_name(level):
    return f"L{level}{'d' if level == 1 else ''}"


def size_classes(classes_of, sizes, caches):
    """[(class name, representative size, cache description)], smallest class first, from each size's
    class as its rows say it ({size: class}; reading derives it for a file from before rows said it).

    A cache level's class (in L1, in L2, in L3) is represented by the one size whose rows stand for
    it: the largest measured size at most half that cache and above the largest cache below it, well
    inside the level, not at its edge, where the data only just fits or does not. The class beyond
    the last level is represented by the size that stands for beyond, the largest at least twice the
    largest cache. A class without such a size is left out. Without cache sizes in the context the
    smallest and the largest sizes stand in.
    """
    levels = [level for level in CLASS_LEVELS if level in caches]
    if not levels:
        picked = sorted({min(sizes), max(sizes)})
        names = ["smallest size", "largest size"] if len(picked) == 2 else ["only size"]
        return [(name, size, None) for name, size in zip(names, picked)]
    classes = []
    for level in sorted(level for level in vocabulary.LEVEL_CLASSES if level in caches):
        inside = [size for size in sizes if classes_of.get(size) == vocabulary.LEVEL_CLASSES[level]]
        if inside:
            classes.append((f"in L{level}", max(inside), f"{cache_name(level)} {human_bytes(caches[level])}"))
    beyond = [size for size in sizes if classes_of.get(size) == vocabulary.BEYOND]
    if beyond:
        last = max(level for level in vocabulary.LEVEL_CLASSES if level in caches)
        classes.append((f"beyond L{last}", max(beyond), f"{cache_name(last)} {human_bytes(caches[last])}"))
    return classes


def classes_of(results, family, sizes, caches):
    """{size: class} of a family's one-thread rows ((element_bits, placement)): as load_results read
    them, or, for Results made without them, as reading derives them."""
    return results.size_classes.get(family) or reading.derive_size_classes(sizes, caches)


def boundary_sizes(sizes, caches):
    """[(size, level)] of the measured sizes that are a cache level's own size, smallest first."""
    return sorted((caches[level], level) for level in CLASS_LEVELS if level in caches and caches[level] in sizes)


# Said under each class whose size is beyond L2: the one-thread figures there share the L3 and the
# memory with the run's other rows and the host's other work. Only what this run measured is given
# as a figure: how far another selection of rows moves them depends on the host, which a figure
# from any other machine would not describe.
SELECTION_NOTE = ("Beyond L2 a figure depends on the run as well as on the pass: on what the other rows of the run "
                  "leave in the shared cache and memory, and on the host's other work.")
SELECTION_ADVICE = "Compare these rows only with runs that selected the same rows."


def selection_note(results, size):
    """SELECTION_NOTE for the class at size, with the widest 95% interval of a median there as a
    share of that median: how far this run's own repetitions left its figures uncertain."""
    widths = []
    for (pass_name, s), figures in results.figures.items():
        found = results.findings.get((pass_name, s))
        if s == size and found and found.interval and CYCLES_PER_ELEMENT in figures:
            widths.append(((found.interval[1] - found.interval[0]) / figures[CYCLES_PER_ELEMENT], pass_name))
    if not widths:
        measured = " This run records no 95% intervals here to show how far its own repetitions spread."
    else:
        width, widest = max(widths)
        measured = (f" In this run the widest 95% interval of a median here is {100 * width:.1f}% of it ({widest}'s, "
                    f"of the {wording.plural(len(widths), 'row')} with an interval): how far this run's own "
                    "repetitions spread, not how far another selection of rows would move a figure.")
    return SELECTION_NOTE + measured + " " + SELECTION_ADVICE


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


# The figures the one-thread verdicts compare passes by: the ticks (or bytes per tick) they are
# ranked by, and the cycles and the time over the limit's that the tables and answers show.
COMPARED = (TICKS_PER_ELEMENT, BYTES_PER_TICK, CYCLES_PER_ELEMENT, VS_LIMIT)


def alike(a, b, found_a=None, found_b=None, counters=COMPARED):
    """Whether two rows (figure dicts, each with its Findings or None) are too close to tell which is
    faster: within TIED of each other in any of counters that both have, or one's median cycles
    inside the other's 95% interval. A run's repetitions move a figure by about that much, so
    crowning either would name noise. Intervals that merely overlap are not enough: two wide ones
    in the L3 overlap for passes 2x apart."""
    for counter in counters:
        x, y = a.get(counter), b.get(counter)
        if x is not None and y is not None and max(x, y) <= (1 + TIED) * min(x, y):
            return True

    def inside(row, found):
        value, interval = row.get("cycles_per_element"), found.interval if found else None
        return bool(value is not None and interval and interval[0] <= value <= interval[1])

    return inside(a, found_b) or inside(b, found_a)


def fastest_of(at_size, findings=None):
    """The fastest passes of {pass: figures} that compete (not the limit, not an entry point, not a
    kernel after zmm code): the fastest first, then each pass alike it (alike, with findings, the
    {pass: Findings} at that size), by speed; [] if none has a time."""
    findings = findings or {}
    ranked = sorted(((speed_key(f), p) for p, f in at_size.items() if competes(p) and speed_key(f) is not None),
                    reverse=True)
    if not ranked:
        return []
    best = ranked[0][1]
    return [p for _, p in ranked
            if p == best or alike(at_size[best], at_size[p], findings.get(best), findings.get(p))]


def names_text(names, last="and"):
    """ "a", "a and b", "a, b and c" (with last "or": "a, b or c")."""
    names = list(names)
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + f" {last} " + names[-1]


def value_range(values, shown):
    """ "1.00x", or "1.00x to 1.01x" where the values show apart (shown formats one); None without any."""
    values = [v for v in values if v is not None]
    if not values:
        return None
    low, high = shown(min(values)), shown(max(values))
    return low if low == high else f"{low} to {high}"


def findings_at(results, size):
    """{pass: Findings} of the one-thread rows at size."""
    return {p: found for (p, s), found in results.findings.items() if s == size}


def flagged_text(fastest, size, results, what="flagged"):
    """ " (flagged)" where the fastest pass, or all the alike ones, beat the limit; " (a and b flagged)"
    where some of them did; "" where none did. what is the flag's wording."""
    flagged = [p for p in fastest if (p, size) in results.beats_limit]
    if not flagged:
        return ""
    return f" ({what})" if len(flagged) == len(fastest) else f" ({names_text(flagged)} {what})"


def answer_line(results, classes):
    """One line first: the pass to use in each size class (or the passes alike there), and what the
    library runs."""
    parts = []
    for name, size, _ in classes:
        at_size = {p: f for (p, s), f in results.figures.items() if s == size}
        fastest = fastest_of(at_size, findings_at(results, size))
        if not fastest:
            continue
        vs_limit = value_range([at_size[p].get(VS_LIMIT) for p in fastest], ratio)
        who = names_text(fastest) + (f" {ALIKE}" if len(fastest) > 1 else "")
        parts.append(f"{name} {who}" + (f" ({vs_limit} the limit's time)" if vs_limit else "")
                     + flagged_text(fastest, size, results))
    if not parts:
        return []
    picked = entry_point_kernel(results.context)
    library = f"; the library's {ENTRY_POINT} runs {picked} here{override_text(results.context)}" if picked else ""
    return ["Answer, the fastest pass: " + ", ".join(parts) + library + ".", ""]


# The one-thread rows at one size: figures, {pass: figures}; fastest, fastest_of's passes there.
SizeView = namedtuple("SizeView", "size figures fastest")


def sse2_text(at_size):
    """What SSE2 is against the reference at one size, or which of them has no figures."""
    reference, sse2 = at_size.get(REFERENCE), at_size.get(SSE2)
    sse2_speedup = speedup(sse2, reference)
    if sse2_speedup is not None:
        return f"SSE2 is {ratio(sse2_speedup)} the reference" + (" (slower)" if sse2_speedup < 1 else "")
    return f"no {SSE2 if sse2 is None else REFERENCE} figures to compare SSE2 with the reference"


def fastest_text(results, view):
    """The fastest pass (or the passes alike) at view's size: against the reference, in GB/s and
    against the limit, and whether they are flagged."""
    fastest, at_size, reference = view.fastest, view.figures, view.figures.get(REFERENCE)
    if not fastest:
        return "no pass has a time to rank"
    if len(fastest) == 1:
        text = f"the fastest is {pass_title(fastest[0])}"
    else:
        text = f"{names_text(pass_title(p) for p in fastest)} are {ALIKE} fastest"
    speedups = value_range([speedup(at_size[p], reference) for p in fastest], ratio)
    if fastest == [REFERENCE]:
        text += " itself"
    elif speedups is not None:
        text += f" at {speedups} the reference"
    gbps = value_range([reading.gb_per_second(at_size[p].get(BYTES_PER_TICK), results.context)
                        for p in fastest], figure)
    if gbps is not None:
        text += f" ({gbps} GB/s)"
    vs_limit = value_range([at_size[p].get(VS_LIMIT) for p in fastest], ratio)
    if vs_limit is not None:
        text += f", taking {vs_limit} the in-place limit's time"
    return text + flagged_text(fastest, view.size, results, f"flagged: {BEATS_LIMIT}, a figure is wrong")


def pass_notes(results, view, pass_name):
    """The note cell of one pass's row in a size class's table: what the pass is, and what is odd
    about its figures."""
    at_size, fastest = view.figures, view.fastest
    notes = []
    if pass_name in fastest:
        notes.append("fastest" if len(fastest) == 1 else f"{ALIKE} fastest")
    if pass_name == vocabulary.AFTER_ZMM:
        cost = after_zmm_cost(at_size)
        notes.append("after zmm code" + (f": {ratio(cost)} {vocabulary.AFTER_ZMM_KERNEL}'s time"
                                          if cost is not None else ""))
    if pass_name == LIMIT:
        notes.append("the limit")
    if pass_name == COMPILER:
        notes.append("the compiler's loop")
    if vocabulary.is_clang_loop(pass_name):
        notes.append("clang's loop")
    if pass_name.startswith(vocabulary.HIGHWAY_PREFIX):
        notes.append("Highway's dynamic dispatch")
    if vocabulary.is_unaligned(pass_name):
        cost = unaligned_cost(at_size, pass_name, ENTRY_POINT)
        notes.append(f"the entry point at a byte offset of {vocabulary.UNALIGNED_OFFSET}"
                     + (f": {ratio(cost)} the aligned one's time" if cost is not None else ""))
    if pass_name == ENTRY_POINT:
        picked = entry_point_kernel(results.context)
        notes.append(f"the entry point: {picked}" if picked else "the entry point")
    if (pass_name, view.size) in results.beats_limit:
        notes.append(f"(!) {BEATS_LIMIT}")
    found = results.findings.get((pass_name, view.size))
    if found and found.clusters:
        notes.append(f"(!) {len(found.clusters)} clusters: "
                     + ", ".join(f"{100 * share:.0f}% at {cycles:.3f}" for share, cycles in found.clusters))
    if found and found.shared_core:
        # The row's own figure where the file has it, not the threshold.
        typical = at_size[pass_name].get(vocabulary.TYPICAL_VS_FIGURE)
        notes.append(f"(!) typical sample {ratio(typical)} the figure: the host shared the core or its caches"
                     if typical else f"(!) {SHARED_CORE}")
    return ", ".join(notes)


def class_row(results, view, pass_name):
    """One pass's row in a size class's table, as CLASS_HEADER heads it."""
    figures, reference, sse2 = view.figures[pass_name], view.figures.get(REFERENCE), view.figures.get(SSE2)
    found = results.findings.get((pass_name, view.size))
    return [
        pass_name,
        cycles_cell(figures.get(CYCLES_PER_ELEMENT), found.interval if found else None),
        figure(figures.get(BYTES_PER_TICK)),
        figure(reading.gb_per_second(figures.get(BYTES_PER_TICK), results.context)),
        ratio(speedup(figures, reference)),
        ratio(speedup(figures, sse2)),
        figure(figures.get(VS_LIMIT)),
        pass_notes(results, view, pass_name),
    ]


# GB/s from the run's own TSC rate: what a person compares; the JSON keeps ticks.
CLASS_HEADER = ["pass", "cycles/elem", "bytes/tick", "GB/s", "x ref", "x SSE2", VS_LIMIT, "note"]


def class_report(results, name, size, description, after=()):
    """(verdict line, Markdown table lines) for one size class; the lines of after follow the table."""
    at_size = {pass_name: figures for (pass_name, s), figures in results.figures.items() if s == size}
    passes = sorted(at_size, key=reading.pass_rank(reading.pass_order(results.context)))
    view = SizeView(size, at_size, fastest_of(at_size, findings_at(results, size)))
    verdict = f"- {name} ({human_bytes(size)}): " + "; ".join([sse2_text(at_size), fastest_text(results, view)])
    rows = [class_row(results, view, pass_name) for pass_name in passes]
    title = f"## {name}: {human_bytes(size)}" + (f" ({description})" if description else "")
    # Figures right-aligned; the pass and the note read as text.
    lines = [title, ""] + wording.markdown_table(CLASS_HEADER, rows, right=range(1, len(CLASS_HEADER) - 1),
                                                 aligned=True)
    return verdict, lines + ([""] + list(after) if after else [])


def entry_point_line(results):
    """The verdict on the library's entry point: whether the kernel it picked is the fastest kernel
    (or alike with it) at each one-thread size, and its time over that kernel's; None without its rows."""
    sizes = sorted({size for name, size in results.figures if name == ENTRY_POINT})
    if not sizes:
        return None
    picked = entry_point_kernel(results.context)
    head = f"- The entry point ({ENTRY_POINT})"
    if not picked:
        return f"{head} was measured, but the JSON does not say which kernel it runs"
    kernels = set(reading.context_passes(results.context) or vocabulary.KERNELS) - set(NOT_RANKED) - {COMPILER}
    kernels.add(picked)
    fastest_at, elsewhere, own_times = 0, [], []
    compared = [size for size in sizes if speed_key(results.figures.get((picked, size), {})) is not None]
    if not compared:
        return f"{head} runs {picked}, which has no figures at the entry point's sizes to compare it with"
    for size in compared:
        speeds = {k: speed_key(f) for (k, s), f in results.figures.items() if s == size and k in kernels}
        speeds = {k: v for k, v in speeds.items() if v is not None}
        best = max(speeds, key=speeds.get)
        found = findings_at(results, size)
        if picked == best or alike(results.figures[(picked, size)], results.figures[(best, size)],
                                   found.get(picked), found.get(best)):
            fastest_at += 1
        else:
            elsewhere.append(f"{human_bytes(size)}: {best} {ratio(speeds[best] / speeds[picked])} faster")
        own = speedup(results.figures[(picked, size)], results.figures[(ENTRY_POINT, size)])
        if own is not None:
            own_times.append(own)
    text = (f"{head} runs {picked}{override_text(results.context)}, the fastest kernel (or {ALIKE} with it) at "
            f"{fastest_at} of {len(compared)} sizes")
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


def sweep_rows(sweep, size, passes, counts):
    """(table rows, {pass: vs_limit at the most threads}) of one sweep size: each pass's time over
    the limit's at each thread count, and the fewest threads at which it is within 5% of the limit."""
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
    return rows, near_at_most


def full_load_verdict(sweep, size, where, kernels, counts):
    """(the fastest at the most threads, as full_load_answer lists it; the answer line) for one sweep
    size, where says which; kernels: {kernel: time over the limit's at the most threads}."""
    most = counts[-1]
    fastest = min(kernels, key=kernels.get)
    # Ranked by their time over the limit's with the same threads, so alike by that alone.
    group = sorted((p for p in kernels if p == fastest or alike(sweep[(fastest, size, most)],
                                                                 sweep[(p, size, most)], counters=(VS_LIMIT,))),
                   key=lambda p: (kernels[p], p != fastest))
    limit_time = value_range([kernels[p] for p in group], ratio)
    part = (f"{where} {names_text(group)}" + (f" {ALIKE}" if len(group) > 1 else "")
            + f" ({limit_time} the limit's time)")
    far = {p: v for p, v in kernels.items() if v > NEAR_LIMIT}
    slowest = max(far, key=far.get) if far else None
    if not far:
        return part, (f"- {where} with {threads_text(most)} every pass is within 5% of the in-place "
                      "limit: a faster kernel buys nothing there")
    if slowest in group:
        return part, (f"- {where} with {threads_text(most)} every kernel is {ALIKE}, at {limit_time} the "
                      "limit's time: the kernel makes no difference at full load")
    named = (f"{fastest} {kernels[fastest]:.2f}x" if len(group) == 1 else
             f"the {ALIKE} fastest, {names_text(group)}, {limit_time}")
    text = (f"- {where} with {threads_text(most)} {slowest} takes {far[slowest]:.2f}x the "
            f"limit's time and {named}: the kernel still matters at full load")
    speedups = [sweep[(REFERENCE, size, t)][VS_LIMIT] / sweep[(fastest, size, t)][VS_LIMIT]
                for t in counts if VS_LIMIT in sweep.get((REFERENCE, size, t), {})
                and VS_LIMIT in sweep.get((fastest, size, t), {})]
    if speedups and fastest != REFERENCE:
        span = threads_text(most) if counts[0] == most else f"{counts[0]} to {most} threads"
        text += f"; {fastest} is {value_range(speedups, ratio)} the reference at {span}"
    return part, text


def scaling_answer(sweep, groups, counts):
    """[How far the CPUs scale: each thread's throughput at the most threads against its own with
    one], or [] where the sweep cannot say."""
    # In L1 nothing is shared but the cores themselves; where no size is known to be in L1, the
    # smallest with a buffer per thread says the most.
    l1 = [size for name, size, shared in groups if name == "in L1"]
    probe = "in L1"
    if not l1:
        l1 = [size for name, size, shared in groups if not shared][:1]
        probe = f"at {human_bytes(l1[0])} per thread" if l1 else probe
    if not l1:
        return []
    most = counts[-1]
    values = [f[EFFICIENCY] for (p, s, t), f in sweep.items() if s == l1[0] and t == most and EFFICIENCY in f]
    if not values or most <= 1:
        return []
    value = statistics.median(values)
    meaning = ("these CPUs scale independently" if value >= SCALES else
               "these CPUs do not scale independently: shared cores or a busy host")
    return [f"- Machine: {probe} with {most} threads each thread runs at {value:.2f} of its one-thread "
            f"throughput (the median over passes): {meaning}"]


def thread_section(results):
    """(answers, lines, full load) on the thread sweep, all [] without one. Lines: per size, the
    passes' time against the limit at each thread count and the fewest threads at which each kernel
    is within 5% of the limit; answers: the answer at full load per size, then how far the CPUs
    scale; full load: the one-line answer at full load (full_load_answer)."""
    sweep = results.sweep
    if not sweep:
        return [], [], []
    order = reading.pass_rank(reading.pass_order(results.context))
    counts = sorted({t for _, _, t in sweep})
    groups = sweep_groups(sweep, reading.cache_sizes(results.context), results.shared)
    answers, lines, fastest_at_most = [], [], []
    for name, size, shared in groups:
        what = f"{human_bytes(size)} shared" if shared else f"{human_bytes(size)} per thread"
        # "in L1 (16 KiB per thread)", or "at 16 KiB per thread" where no class names the size.
        where = f"{name} ({what})" if name else f"at {what}"
        passes = sorted({p for p, s, _ in sweep if s == size}, key=order)
        header = ["pass"] + [f"{t} thr" for t in counts] + ["within 5% of the limit from"]
        rows, near_at_most = sweep_rows(sweep, size, passes, counts)
        lines += [f"### {name + ': ' if name else ''}{what}, {VS_LIMIT} (time over {LIMIT}'s, same threads)", ""]
        lines += wording.markdown_table(header, rows, right=range(1, len(header) - 1), aligned=True) + [""]
        kernels = {p: v for p, v in near_at_most.items() if competes(p)}
        if kernels:
            part, answer = full_load_verdict(sweep, size, where, kernels, counts)
            fastest_at_most.append(part)
            answers.append(answer)
    answers += scaling_answer(sweep, groups, counts)
    return answers, lines, full_load_answer(fastest_at_most, counts[-1])


def full_load_answer(parts, most):
    """The line after the answer, from each sweep size's "where fastest (ratio)" at the most threads;
    [] without any."""
    if not parts:
        return []
    return [f"At full load ({threads_text(most)} at once), the fastest pass: " + ", ".join(parts) + ".", ""]


def entry_point_kernel(context):
    """The kernel the context says the entry point runs, if it is a pass name (a name a row can have:
    nothing else is looked up or printed as one)."""
    picked = reading.context_text(context, ENTRY_POINT_KERNEL_KEY, 64)
    return picked if vocabulary.is_pass_name(picked) else None


def override_text(context):
    """ " (set by BSWAP_KERNEL=..., not the library's own choice)" where the run's entry point ran the
    kernel the environment named, as Markdown text; "" otherwise."""
    why = reading.context_text(context, vocabulary.ENTRY_POINT_CHOICE_KEY, 80)
    if not why or not why.startswith(vocabulary.KERNEL_OVERRIDE + "="):
        return ""
    return f" (set by {wording.markdown_text(why)}, not the library's own choice)"


def unsupported_entry(entry):
    """ "swap_bytes_avx512: avx512f, os zmm state" as "swap_bytes_avx512 (avx512f, os zmm state)",
    as Markdown text."""
    name, _, why = wording.one_line(entry, 160).partition(":")
    name, why = wording.markdown_text(name.strip()), wording.markdown_text(why.strip())
    return f"{name} ({why})" if why else name


def machine_lines(results):
    context = results.context

    def text(context, key, limit):
        value = reading.context_text(context, key, limit)
        return None if value is None else wording.markdown_text(value)
    cpu = text(context, CPU_BRAND_KEY, 80) or "unknown CPU"
    compiler = text(context, COMPILER_KEY, 60) or "unknown"
    flags = text(context, COMPILER_FLAGS_KEY, 80)
    details = [f"compiler: {compiler}" + (f" ({flags})" if flags else "")]
    for key, label in ((TSC_MHZ_KEY, "TSC {} MHz"), (CORE_MHZ_KEY, "core {} MHz"), (CYCLE_SOURCE_KEY, "cycles: {}"),
                       (HYPERVISOR_KEY, "hypervisor: {}"), (REPETITIONS_KEY, "{} repetitions")):
        if key in (TSC_MHZ_KEY, CORE_MHZ_KEY):
            number = reading.context_number(context, key)
            value = f"{number:g}" if number is not None else None
        else:
            value = text(context, key, 60)
        if value == "1" and key == REPETITIONS_KEY:
            details.append("1 repetition")
        elif value:
            details.append(label.format(value))
    version, commit = text(context, PROJECT_VERSION_KEY, 20), text(context, GIT_COMMIT_KEY, 40)
    if version or commit:
        built = f"bswap-bench {version}" if version else "a build"
        if commit and commit != "none":
            built += f" from commit {commit[:12]}" + (" with uncommitted changes"
                                                       if text(context, GIT_DIRTY_KEY, 20) == "yes" else "")
        details.append(built)
    lines = [f"CPU: {cpu}; " + "; ".join(details) + "."]
    unsupported = context.get(UNSUPPORTED_KERNELS_KEY)
    if isinstance(unsupported, str):
        entries = [unsupported_entry(e) for e in unsupported.split(";") if e.strip()]
        lines.append("Kernels this CPU could not run: " + ("; ".join(entries) if entries else "none") + ".")
    else:
        lines.append("Kernels this CPU could not run: not recorded in the JSON.")
    return lines


FAMILY_TITLES = {16: "16-bit", 32: "32-bit", 64: "64-bit"}


def family_title(bits, placement):
    where = "in place" if placement == vocabulary.IN_PLACE else "from a read buffer to another"
    return f"{FAMILY_TITLES.get(bits, f'{bits}-bit')}, {where}"


def width_lines(results):
    """The other widths and placements: for each, per size class, the kernel to use, with the entry
    point and the compiler's loop beside it, then a table of every size measured."""
    lines = []
    caches = reading.cache_sizes(results.context)
    for (bits, placement) in sorted(results.widths):
        rows = results.widths[(bits, placement)]
        limit = LIMIT if placement == vocabulary.IN_PLACE else vocabulary.OUTOFPLACE_LIMIT
        # The family's own sizes: the in-place limit's row is at every size of the 64-bit rows too.
        sizes = sorted({size for name, size in rows if name != limit})
        entry = next((name for name, _ in rows if vocabulary.is_library_name(name) and not vocabulary.is_unaligned(name)),
                     None)
        unaligned = next((name for name, _ in rows if vocabulary.is_unaligned(name)), None)
        compiler = next((name for name, _ in rows
                         if vocabulary.is_compiler_loop(name) and not vocabulary.is_clang_loop(name)), None)
        clang = next((name for name, _ in rows if vocabulary.is_clang_loop(name)), None)
        highway = next((name for name, _ in rows if name.startswith(vocabulary.HIGHWAY_PREFIX)), None)
        lines += [f"### {family_title(bits, placement)}", ""]
        for name, size, description in size_classes(classes_of(results, (bits, placement), sizes, caches), sizes,
                                                    caches):
            at = {p: f for (p, s), f in rows.items() if s == size and p != limit}
            kernels = {p: f for p, f in at.items()
                       if p not in (entry, compiler, clang, highway, unaligned) and CYCLES_PER_ELEMENT in f}
            where = f" ({human_bytes(size)}, {description})" if description else f" ({human_bytes(size)})"
            if kernels:
                fastest = min(kernels, key=lambda p: kernels[p][CYCLES_PER_ELEMENT])
                group = sorted((p for p in kernels if p == fastest or alike(kernels[fastest], kernels[p])),
                               key=lambda p: (kernels[p][CYCLES_PER_ELEMENT], p != fastest))
                use = fastest if len(group) == 1 else names_text(group, "or") + f" ({ALIKE})"
                text = (f"- {name}{where}: use {use}, "
                        f"{value_range([kernels[p][CYCLES_PER_ELEMENT] for p in group], figure)} cycles/elem")
                vs_limit = value_range([kernels[p].get(VS_LIMIT) for p in group], ratio)
                if vs_limit is not None:
                    text += f", {vs_limit} the limit's time"
            elif entry in at:
                # Only the entry point was measured here (the default run's kernels are in the core's caches).
                text = f"- {name}{where}: kernels not measured at this size"
            else:
                continue
            for who, label in ((entry, "the entry point"), (compiler, "the compiler's loop"), (clang, "clang's loop"),
                               (highway, "Highway")):
                if who in at and VS_LIMIT in at[who]:
                    text += f"; {label} {who} {ratio(at[who][VS_LIMIT])}"
            cost = unaligned_cost(at, unaligned, entry)
            if cost is not None:
                text += (f"; at a byte offset of {vocabulary.UNALIGNED_OFFSET} the entry point takes {ratio(cost)} "
                         "its aligned time")
            lines.append(text + ".")
        header = ["size", "pass", "cycles/elem", "GB/s", VS_LIMIT]
        table = []
        for size in sizes:
            for (p, s), f in sorted(rows.items(), key=lambda item: (item[0][1], item[0][0] == limit, item[0][0])):
                if s == size and p != limit:
                    table.append([wording.human_bytes(size), p, figure(f.get(CYCLES_PER_ELEMENT)),
                                  figure(reading.gb_per_second(f.get(BYTES_PER_TICK), results.context)),
                                  figure(f.get(VS_LIMIT))])
        lines += [""] + wording.markdown_table(header, table, right=(2, 3, 4), aligned=True) + [""]
    if lines:
        lines = [f"Per element of each width; {VS_LIMIT}: time over the limit's at the same size ({LIMIT} in place, "
                 f"{vocabulary.OUTOFPLACE_LIMIT} from one buffer to another).", ""] + lines
    return lines


def summary_parts(results):
    """The summary's pieces as lists of Markdown lines: machine (the CPU and build lines), after_zmm
    (what zmm code costs the ymm code after it, on this machine; [] without those rows), legend (the
    notes on the cache sizes, flagged rows and how to read the figures), verdicts (the answer lines,
    the thread sweep's among them), tables (per size class) and threads (the sweep's tables, under a
    "Threads" heading in the Markdown)."""
    sizes = {size for _, size in results.figures}
    caches = reading.cache_sizes(results.context)
    verdicts, tables = [], []
    family = (vocabulary.BITS_64, vocabulary.IN_PLACE)
    classes = size_classes(classes_of(results, family, sizes, caches), sizes, caches) if sizes else []
    # A boundary is noted under its level's class, or in the legend where that class is missing.
    notes, unplaced = {}, []
    for size, level in boundary_sizes(sizes, caches):
        if any(name == f"in L{level}" for name, _, _ in classes):
            notes.setdefault(f"in L{level}", []).append(boundary_note(size, level))
        else:
            unplaced.append(boundary_note(size, level))
    for name, size, description in classes:
        after = list(notes.get(name, ())) + ([selection_note(results, size)] if beyond_l2(size, caches) else [])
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
                   "cluster's share and figure) or where the typical sample is far slower than the figure. "
                   f"Passes {ALIKE}: within {TIED:.0%} of each other in ticks, cycles or {VS_LIMIT}, or with 95% "
                   "intervals that overlap; none of them is named the fastest.",
               ""]
    answers, sweep_lines, full_load = thread_section(results)
    if answers:
        verdicts += ["", "At full load (the thread sweep, all threads at once):"] + answers
    calls = small_calls.answer_lines(getattr(results, "small_calls", None) or {})
    return {"answer": answer_line(results, classes) + full_load + calls, "machine": machine_lines(results),
            "after_zmm": after_zmm_lines(results, classes), "legend": legend, "verdicts": verdicts,
            "tables": tables, "threads": sweep_lines, "widths": width_lines(results),
            "small_calls": small_calls.small_call_lines(results)}


def summary(results):
    parts = summary_parts(results)
    lines = ["# bswap-throughput: the verdict", ""] + parts["answer"] + parts["machine"]
    if parts["after_zmm"]:
        # A list item of its own: the legend's first line would otherwise continue it.
        lines += [""] + parts["after_zmm"] + [""]
    lines += parts["legend"]
    lines += parts["verdicts"] + parts["tables"]
    if parts["threads"]:
        lines += ["", "## Threads", ""] + parts["threads"]
    if parts["widths"]:
        lines += ["", "## Other widths and placements", ""] + parts["widths"]
    if parts["small_calls"]:
        lines += ["", "## Small calls", ""] + parts["small_calls"]
    return "\n".join(lines) + "\n"
