"""Each row of a bswap-throughput run beside the same pass timed alone, in a process of its own.

Usage: lone_check.py THROUGHPUT_JSON BSWAP_LONE [--sizes=4096,16384,65536,262144] [--passes=REGEX]
                     [--runs=3] [--out=table.md]

The suite times all its passes interleaved in one process, and on some cores (Intel Ice Lake-SP)
zmm code slows the ymm and xmm code that runs soon after it, so a row's figure can differ from what
a program that calls only that function gets. For each one-thread row of THROUGHPUT_JSON whose pass
is a kernel, one of the library's entry points (bswap_...), a compiler's loop or a Highway pass, at
each of --sizes, and whose name matches --passes (a Python regular expression, searched for), this
runs BSWAP_LONE (bswap-lone, throughput/lone) on that pass and size --runs times, each run a process
of its own, every other round in the reverse order so that a drift of the machine lands on every
row. Rows whose pass BSWAP_LONE does not know here (bswap-lone --list) are left out, with a note.
--sizes=16,64,256,1024,2048 checks the small-call rows (their inlined loops among the compiler's).

Prints a Markdown table (and with --out writes it there too, replaced atomically): the pass, the
size, the row's median cycles_per_element in the run, the median of the lone runs' (each the least
of its regions), suite over lone, and a * where they are more than 3% apart; the last line counts
the rows within 3% of their lone program. BSWAP_KERNEL, if set, reaches bswap-lone as it is: set it
as for the suite's run (a note says when the entry point ran another kernel there). On a terminal,
one line on stderr for each lone run.

Exit status 0 with the table, whatever the ratios; one line on stderr and exit status 1 for a
missing or unreadable file, no row selected, or a bswap-lone that fails. Standard library only, and
the scripts' package (scripts/bswap_results): run it with scripts/ on PYTHONPATH.
"""

import json
import os
import re
import statistics
import subprocess
import sys

# Run from a checkout, the package beside it is imported: no __pycache__ left in the tree.
sys.dont_write_bytecode = True

try:
    from bswap_results import cli, errors, reading, wording, writing
    from bswap_results.errors import ResultsError
    from bswap_results.vocabulary import (CYCLES_PER_ELEMENT, ENTRY_POINT_KERNEL_KEY, KERNEL_PREFIX, LIBRARY_PREFIX,
                                          ONE_THREAD, PINNED_CPU_KEY)
except ImportError as e:  # the scripts' package lives in scripts/, which must be on PYTHONPATH
    sys.exit(f"lone_check: cannot import {e.name}: run it as PYTHONPATH=scripts python3 tools/lone_check.py ...")

PROGRAM = "lone_check"
DEFAULT_SIZES = (4096, 16384, 65536, 262144)
DEFAULT_RUNS = 3
MAX_RUNS = 100
# Suite over lone further than this from 1 is marked.
TOLERANCE = 0.03
MARK = "*"
# The passes checked: the kernels of every width and placement, the library's entry points, the
# compiler's loops and Highway's; not the limits and copies, which no program calls.
CHECKED = re.compile(re.escape(KERNEL_PREFIX) + r"|(swap|copy)(16|32|64)_|" + re.escape(LIBRARY_PREFIX)
                     + "|compiler_|highway_")
KERNEL_VARIABLE = "BSWAP_KERNEL"
# Passes named in a note before "and N more".
NAMED_IN_NOTE = 8


def sizes_from(text):
    sizes = []
    for word in text.split(","):
        if not re.fullmatch(r"[0-9]{1,16}", word.strip()) or int(word) <= 0:
            raise ResultsError(f"--sizes={text}: sizes in bytes, whole numbers above 0 separated by commas")
        sizes.append(int(word))
    return sizes


def parse_arguments(argv):
    parser = cli.Parser(prog=cli.command_name(__file__), add_help=False, allow_abbrev=False)
    parser.add_argument("results")
    parser.add_argument("lone")
    parser.add_argument("--sizes", default=",".join(map(str, DEFAULT_SIZES)))
    parser.add_argument("--passes", default="")
    parser.add_argument("--runs", default=str(DEFAULT_RUNS))
    parser.add_argument("--out")
    if len(argv) < 2:
        raise ResultsError(f"usage: {cli.command_name(__file__)} THROUGHPUT_JSON BSWAP_LONE [--sizes=...] "
                           "[--passes=REGEX] [--runs=N] [--out=table.md] (--help: what it does)")
    args = parser.parse_args(argv)
    args.sizes = sizes_from(args.sizes)
    try:
        args.pattern = re.compile(args.passes)
    except re.error as e:
        raise ResultsError(f"--passes={args.passes}: not a regular expression: {e}") from None
    if not re.fullmatch(r"[0-9]{1,3}", args.runs) or not 1 <= int(args.runs) <= MAX_RUNS:
        raise ResultsError(f"--runs={args.runs}: a whole number from 1 to {MAX_RUNS}")
    args.runs = int(args.runs)
    return args


def run_lone(lone, args, what):
    """bswap-lone's stdout for args; ResultsError in one line when it cannot start or fails."""
    try:
        result = subprocess.run([lone, *args], capture_output=True, text=True, check=False)
    except OSError as e:
        raise ResultsError(f"cannot run {lone}: {errors.describe_os_error(e)}") from None
    if result.returncode != 0:
        lines = result.stderr.strip().splitlines()
        said = wording.one_line(lines[-1], 200) if lines else "nothing on stderr"
        status = (f"ended by signal {-result.returncode}" if result.returncode < 0
                  else f"exit status {result.returncode}")
        raise ResultsError(f"bswap-lone failed on {what} ({status}): {said}")
    return result.stdout


def lone_figures(lone, pass_name, size, pin):
    """The figures of one lone run of the pass on size bytes, with pin's flags."""
    what = f"{pass_name}/{size}"
    text = run_lone(lone, [pass_name, str(size), *pin], what)
    try:
        figures = json.loads(text)
    except ValueError:
        figures = None
    if not isinstance(figures, dict) or reading.positive_number(figures.get(CYCLES_PER_ELEMENT)) is None:
        raise ResultsError(f"bswap-lone gave no {CYCLES_PER_ELEMENT} for {what}: {wording.one_line(text, 120)!r}")
    return figures


def selected_rows(document, args, known):
    """[(pass, bytes)] of the rows to check, size by size in the file's order of passes, and the
    passes left out because bswap-lone does not know them."""
    wanted, unknown, order = set(), set(), {}
    for identity, _ in reading.identified_rows(document):
        name = identity.pass_name
        order.setdefault(name, len(order))
        if (identity.phase != ONE_THREAD or identity.threads != 1 or identity.bytes not in args.sizes
                or not CHECKED.match(name) or not args.pattern.search(name)):
            continue
        (wanted if name in known else unknown).add((name, identity.bytes))
    return sorted(wanted, key=lambda row: (row[1], order[row[0]])), sorted({name for name, _ in unknown})


def named(passes):
    shown = ", ".join(passes[:NAMED_IN_NOTE])
    return shown + (f" and {len(passes) - NAMED_IN_NOTE} more" if len(passes) > NAMED_IN_NOTE else "")


def progress(text):
    if sys.stderr.isatty():
        print(text, file=sys.stderr, flush=True)


def table_text(args, rows, suite, lone, notes):
    header = ["pass", "bytes", "suite cycles/elem", "lone cycles/elem", "suite / lone", f"off > {TOLERANCE:.0%}"]
    cells, within = [], 0
    for row in rows:
        ratio = suite[row] / lone[row]
        close = abs(ratio - 1) <= TOLERANCE
        within += close
        cells.append([wording.markdown_text(row[0]), str(row[1]), f"{suite[row]:.4f}", f"{lone[row]:.4f}",
                      f"{ratio:.3f}", "" if close else MARK])
    kernel = os.environ.get(KERNEL_VARIABLE)
    heading = (f"Suite: the median of each row in {args.results}; lone: the median of "
               f"{wording.plural(args.runs, 'run')} of bswap-lone on the pass alone, each the least of its "
               "regions" + (f", with {KERNEL_VARIABLE}={kernel}" if kernel else "")
               + ("" if args.pinned is None else ", unpinned as the run was" if args.pinned == "none"
                  else f", on CPU {args.pinned}, the run's") + ".")
    lines = [wording.markdown_text(heading), "",
             *wording.markdown_table(header, cells, right=(1, 2, 3, 4), aligned=True), ""]
    for note in notes:
        lines += [wording.markdown_text(note), ""]
    lines.append(f"{within} of {wording.plural(len(rows), 'row')} within {TOLERANCE:.0%} of their lone program"
                 + (f" ({MARK}: the others)." if within < len(rows) else "."))
    return "\n".join(lines) + "\n"


def main(argv):
    args = parse_arguments(argv[1:])
    if args.out:
        writing.refuse_to_overwrite(args.results, args.out)
    document = reading.load_document(args.results)
    suite = reading.read_results(document, (CYCLES_PER_ELEMENT,), families=True).figures
    known = set(run_lone(args.lone, ["--list"], "--list").split())
    rows, unknown = selected_rows(document, args, known)
    rows = [row for row in rows if CYCLES_PER_ELEMENT in suite.get(row, {})]
    notes = []
    if unknown:
        notes.append(f"Left out, unknown to bswap-lone here: {named(unknown)}.")
    if not rows:
        raise ResultsError(f"no row selected in {args.results}: no one-thread row of a kernel, entry point, compiler "
                           f"loop or Highway pass that bswap-lone knows at {', '.join(map(str, args.sizes))} bytes"
                           + (f" matches --passes={args.passes}" if args.passes else ""))

    # On the processor the run was pinned to: processors of one guest differ (a neighbour on the
    # host's core), and a lone run elsewhere would compare processors, not the run with a program.
    pinned = reading.context_text(reading.context_of(document), PINNED_CPU_KEY)
    args.pinned = pinned if pinned is not None and pinned.isdigit() else "none" if pinned in ("none", "null") else None
    pin = [] if args.pinned is None else [f"--pin_cpu={args.pinned}"]
    cycles, kernels = {row: [] for row in rows}, set()
    calls = len(rows) * args.runs
    for r in range(args.runs):
        for i, row in enumerate(rows if r % 2 == 0 else rows[::-1]):
            figures = lone_figures(args.lone, *row, pin)
            cycles[row].append(figures[CYCLES_PER_ELEMENT])
            if isinstance(figures.get(ENTRY_POINT_KERNEL_KEY), str):
                kernels.add(figures[ENTRY_POINT_KERNEL_KEY])
            progress(f"[{r * len(rows) + i + 1}/{calls}] {row[0]}/{row[1]} run {r + 1}: "
                     f"{figures[CYCLES_PER_ELEMENT]:.4f} cycles/elem")
    lone = {row: statistics.median(values) for row, values in cycles.items()}

    suite_kernel = reading.context_text(reading.context_of(document), ENTRY_POINT_KERNEL_KEY)
    if suite_kernel and any(name.startswith(LIBRARY_PREFIX) for name, _ in rows) and kernels - {suite_kernel}:
        notes.append(f"The suite's entry point ran {suite_kernel}, bswap-lone's {named(sorted(kernels))}: the "
                     f"{LIBRARY_PREFIX} rows compare different kernels (set {KERNEL_VARIABLE} as for the suite's run).")
    text = table_text(args, rows, {row: suite[row][CYCLES_PER_ELEMENT] for row in rows}, lone, notes)
    if args.out:
        writing.write_atomically(args.out, lambda f: f.write(text), binary=False)
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except OSError as e:
        raise ResultsError(f"cannot write to stdout: {errors.describe_os_error(e)}") from None


if __name__ == "__main__":
    cli.run(PROGRAM, main, doc=__doc__)
