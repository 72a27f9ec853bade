#!/usr/bin/env python3
"""A row's figure over commits, with each step the comparison calls a change marked at its commit.

Usage: history_throughput.py REV [REV ...] [--runs N] [--out DIR] [--seed N] [--fail-on slower|change]
                             [-- SUITE_FLAGS...]
       history_throughput.py --saved FILE [FILE ...] [--out DIR] [--seed N] [--fail-on slower|change]

REV is a git revision, or A..B: A and every commit after it up to B on B's first-parent line,
oldest first (at most 20 commits in all). A must be an ancestor of B (git merge-base
--is-ancestor), on that line; a three-dot range A...B, the commits on either side of a fork, is
refused. Each commit is built once, with the release preset, in a scratch worktree under
DIR/worktrees that is removed afterwards (as compare_builds.py builds a revision; worktrees an
earlier run into DIR left registered, killed before its cleanup, are removed first, with a note),
and its suite is run N times (--runs, default 3) as processes of their own, with
--benchmark_repetitions=5 (unless SUITE_FLAGS set it) and SUITE_FLAGS added. A commit is built from
its commit alone: a note says when the checkout holds changes not committed. The runs go round the
commits, oldest first in one round and newest first in the next, so that a host which drifts over
time moves every commit alike rather than making the later ones look slower. --saved takes results
files instead, in the order given, each once: consecutive files whose context records the same
commit, built from a clean tree, are runs of one point, named by that commit, and must be of one
CPU; any other file is a point of its own, named by its commit (or its file name). Where the CPU
changes from one point to the next, history.md and the console say so, and that point's steps
(decided by cycles or vs_limit, never ticks) are marked "on another CPU": they compare machines,
not commits.

Each commit is then compared with the one before it as compare_throughput.py compares two builds:
per row, the new/old ratio of the deciding metric with its interval, the row's own noise floor and
a verdict. A step is a row called slower or faster there. A row's floor is the widest of what the
two commits' runs show, what the runs of every commit show (each about its own commit's figure),
and the largest move between two runs of any one commit: three runs a side can by chance sit tight
where a row moves by 10-20% from one process to the next (the thread sweep's, whose slowest core
changes from run to run), and that is no step. Writes into DIR (default
./throughput-history): the runs (c01-01.json ...; their console output in c01-01.txt ...), the build
logs (build-c01.log ...), history.md (per row, its figure at each commit, each step marked at its
commit, then the steps listed), history.png (each one-thread row over the commits against its first,
one panel per size, the steps marked) and history.html (all of it as one self-contained page).

Exit status: 0 when the history was written; with --fail-on slower, 3 when a step is called slower
(--fail-on change: slower or faster). A bad argument or name, a failed build or run: one line on
stderr and 1. Ctrl-C, SIGTERM or SIGHUP stops the current command and what it started, removes the
worktrees and exits with 128 plus the signal's number, as compare_builds.py does: 130 for Ctrl-C,
143 for SIGTERM, 129 for SIGHUP.
"""

import sys

# Run from a checkout, the package beside it is imported: no __pycache__ left in the tree.
sys.dont_write_bytecode = True

from bswap_results import build_runs, cli, history
from bswap_results.errors import ResultsError


def parse_arguments(argv):
    split = argv.index("--") if "--" in argv else len(argv)
    parser = cli.Parser(prog=cli.command_name(__file__), description="A row's figure over commits.")
    parser.add_argument("revisions", metavar="REV", nargs="*", help="git revisions, or A..B")
    parser.add_argument("--saved", metavar="FILE", nargs="+", help="saved results files instead, in order")
    parser.add_argument("--runs", metavar="N", type=int, default=history.DEFAULT_RUNS,
                        help=f"runs per commit (default {history.DEFAULT_RUNS})")
    parser.add_argument("--out", metavar="DIR", default="throughput-history", help="output folder")
    parser.add_argument("--seed", metavar="N", type=int, default=1, help="the comparisons' resampling seed")
    parser.add_argument("--fail-on", choices=tuple(history.FAIL_ON), help=f"exit {history.FAILED_GATE} when a step is so "
                        "called")
    args = parser.parse_args(argv[:split])
    args.suite_flags = argv[split + 1:]
    if bool(args.revisions) == bool(args.saved):
        raise ResultsError("give revisions (REV ... or A..B) or --saved FILE ..., one of the two")
    if not 1 <= args.runs <= history.MAX_RUNS:
        raise ResultsError(f"--runs must be from 1 to {history.MAX_RUNS}")
    if not args.out:
        raise ResultsError("--out must not be empty")
    if args.seed < 0:
        raise ResultsError("--seed must not be negative")
    if args.saved and args.suite_flags:
        raise ResultsError(f"{build_runs.shown(args.suite_flags[0])}: suite flags are for the runs of built commits; "
                           "--saved runs nothing")
    for flag in args.suite_flags:
        if flag.lstrip("-").startswith("benchmark_out"):
            raise ResultsError(f"{build_runs.shown(flag)}: the history sets --benchmark_out itself")
    return args


def main(argv, runner=build_runs.run_command):
    # Its lines, the builds' and runs' too, come from compare_builds' say: under this program's name.
    cli.PROGRAM = cli.PROGRAM or history.PROGRAM
    try:
        history.write_history(parse_arguments(argv[1:]), runner)
    except KeyboardInterrupt:
        build_runs.exit_interrupted()


if __name__ == "__main__":
    cli.run(history.PROGRAM, main)
