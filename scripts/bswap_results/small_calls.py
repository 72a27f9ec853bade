"""The small calls: per width and placement, the size from which the library's entry point beats the
compiler's loop inlined where it is called (and clang's, and Highway's dispatch), and a table of each
family's ticks and cycles per call. Standard library only."""

from bswap_results import vocabulary, wording
from bswap_results.vocabulary import CYCLES_PER_CALL, HIGHWAY_PREFIX, IN_PLACE, LIMIT, OUTOFPLACE_LIMIT, TICKS_PER_CALL
from bswap_results.wording import human_bytes

# The library beats a peer at a size when its time per call is less than the peer's by more than
# this: closer than that, a run's repetitions move either figure as much.
BEATS_BY = 0.01


def crossover(times):
    """The smallest size from which the library beats the peer at that size and every larger one
    measured, from times [(size, library's ticks per call, peer's)]; None when it does not beat the
    peer at the largest size (or no size has both figures). A win below a loss does not count: the
    answer is where the library stays ahead."""
    since = None
    for size, library, peer in sorted(t for t in times if t[1] is not None and t[2] is not None):
        if library < (1 - BEATS_BY) * peer:
            since = size if since is None else since
        else:
            since = None
    return since


def peer_label(name):
    if vocabulary.is_inlined_loop(name):
        return "clang's inlined loop" if vocabulary.is_clang_loop(name) else "the compiler's inlined loop"
    if name.startswith(HIGHWAY_PREFIX):
        return "Highway"
    return name


def call_time(figures):
    """A row's time per call: ticks, else core cycles (both are per call, interleaved alike)."""
    if figures is None:
        return None
    return figures.get(TICKS_PER_CALL, figures.get(CYCLES_PER_CALL))


def family_passes(rows):
    """(entry point, [peers]) of a family's {(pass, bytes): figures}: the peers are the inlined loops,
    the build compiler's first, then Highway's."""
    names = sorted({name for name, _ in rows})
    entry = next((n for n in names if vocabulary.is_library_name(n) and not vocabulary.is_unaligned(n)), None)
    loops = sorted((n for n in names if vocabulary.is_inlined_loop(n)), key=lambda n: (vocabulary.is_clang_loop(n), n))
    return entry, loops + [n for n in names if n.startswith(HIGHWAY_PREFIX)]


def unaligned_pass(rows):
    """The family's entry point at a byte offset, or None."""
    return next((n for n in sorted({name for name, _ in rows}) if vocabulary.is_unaligned(n)), None)


def unaligned_text(rows, entry, sizes):
    """ "at a byte offset of 1 (bswap_copy16_unaligned) a call takes, against an aligned one, 1.02x at
    16 B, ...", or None without such a row."""
    unaligned = unaligned_pass(rows)
    if unaligned is None:
        return None
    ratios = [(s, call_time(rows.get((unaligned, s))), call_time(rows.get((entry, s)))) for s in sizes]
    shown = [f"{u / a:.2f}x at {human_bytes(s)}" for s, u, a in ratios if u is not None and a]
    if not shown:
        return None
    return (f"at a byte offset of {vocabulary.UNALIGNED_OFFSET} ({unaligned}) a call takes, against an aligned one, "
            + ", ".join(shown))


def peer_text(rows, entry, peer, sizes):
    """ "the compiler's inlined loop (compiler_inlined_swap16) from 256 B", or "... never in the sizes
    measured"."""
    since = crossover([(s, call_time(rows.get((entry, s))), call_time(rows.get((peer, s)))) for s in sizes])
    label = f"{peer_label(peer)} ({peer})"
    if since is None:
        return f"never beats {label} in the sizes measured"
    at = f"{call_time(rows[(entry, since)]):.3g} against {call_time(rows[(peer, since)]):.3g} ticks per call there"
    smallest = " (the smallest measured)" if since == sizes[0] else ""
    return f"beats {label} from {human_bytes(since)}{smallest}, {at}"


def family_title(bits, placement):
    where = "in place" if placement == IN_PLACE else "from a read buffer to another"
    return f"{bits}-bit, {where}"


def crossover_lines(small_calls):
    """One line per family: the size from which its entry point beats each peer."""
    lines = []
    for (bits, placement), rows in sorted(small_calls.items()):
        entry, peers = family_passes(rows)
        sizes = sorted({s for n, s in rows if n == entry})
        if entry is None or not peers or not sizes:
            continue
        texts = [peer_text(rows, entry, peer, sizes) for peer in peers]
        unaligned = unaligned_text(rows, entry, sizes)
        if unaligned is not None:
            texts.append(unaligned)
        lines.append(f"- {family_title(bits, placement)}: {entry} " + "; ".join(texts) + ".")
    return lines


def answer_lines(small_calls):
    """The line after the answers: per family, from which size its entry point beats the build
    compiler's inlined loop, or never; [] without small calls."""
    parts, sizes = [], set()
    for (bits, placement), rows in sorted(small_calls.items()):
        entry, peers = family_passes(rows)
        loop = next((p for p in peers if vocabulary.is_inlined_loop(p) and not vocabulary.is_clang_loop(p)), None)
        measured = sorted({s for n, s in rows if n == entry})
        if entry is None or loop is None or not measured:
            continue
        sizes.update(measured)
        since = crossover([(s, call_time(rows.get((entry, s))), call_time(rows.get((loop, s)))) for s in measured])
        parts.append(f"{entry} " + (f"from {human_bytes(since)}" if since is not None else "never"))
    if not parts:
        return []
    where = (f"{human_bytes(min(sizes))} to {human_bytes(max(sizes))}" if len(sizes) > 1
             else f"at {human_bytes(min(sizes))}")
    return [f"Small calls ({where}), where the library beats the compiler's loop inlined in the caller: "
            + ", ".join(parts) + ".", ""]


def cell(figures):
    if figures is None or TICKS_PER_CALL not in figures:
        return "-"
    ticks = f"{figures[TICKS_PER_CALL]:.3g}"
    return f"{ticks} ({figures[CYCLES_PER_CALL]:.3g})" if CYCLES_PER_CALL in figures else ticks


def family_table(rows, placement):
    """The Markdown lines of a family's table: a row per pass (the entry point, the peers, the limit),
    a column per call size, each cell ticks per call (core cycles per call)."""
    entry, peers = family_passes(rows)
    limit = LIMIT if placement == IN_PLACE else OUTOFPLACE_LIMIT
    sizes = sorted({s for _, s in rows})
    names = [n for n in [entry, unaligned_pass(rows)] + peers + [limit]
             if n is not None and any((n, s) in rows for s in sizes)]
    table = [[n] + [cell(rows.get((n, s))) for s in sizes] for n in names]
    header = ["pass"] + [human_bytes(s) for s in sizes]
    return wording.markdown_table(header, table, right=tuple(range(1, len(header))), aligned=True)


def small_call_lines(results):
    """The small calls' part of the summary as Markdown lines ([] for a run without them): the
    crossover lines, then a table per family."""
    small_calls = getattr(results, "small_calls", None) or {}
    if not small_calls:
        return []
    lines = ["Each row times many calls on one buffer per region, the compiler's loops inlined in that loop of "
             "calls as a user's loop would be. Where the library's entry point beats each peer, per call "
             f"(faster by more than {BEATS_BY:.0%}, at that size and every larger one measured):", ""]
    lines += crossover_lines(small_calls)
    for (bits, placement), rows in sorted(small_calls.items()):
        lines += ["", f"### {family_title(bits, placement)}: ticks per call (core cycles per call)", ""]
        lines += family_table(rows, placement)
    return lines + [""]
