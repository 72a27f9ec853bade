#!/usr/bin/env python3
"""Compare two builds of bswap-throughput on this machine.

Usage: compare_builds.py A B [--runs N] [--out DIR] [--keep-worktrees] [--seed N] [-- SUITE_FLAGS...]

A and B each name a build, taken as the first of these that fits:
  a build folder   a folder holding an executable throughput/bswap-throughput, used as it is;
  a preset         a configure preset of CMakePresets.json, configured and built in the project;
  a git revision   checked out in a worktree under DIR/worktrees, built with the release preset
                   there, and removed afterwards (--keep-worktrees keeps its files and build as a
                   plain folder that git no longer lists). Only from a checkout of this project:
                   an installed copy compares build folders.

Then it runs each build N times (--runs, default 10) as a process of its own, with
--benchmark_repetitions=5 (unless SUITE_FLAGS set it) and SUITE_FLAGS added, and compares the two sets of runs with compare_throughput.py (--seed is its resampling seed),
whose exit status it returns. The runs alternate, A B B A A B ...: each pair changes who goes
first, so that a host which drifts over time (its clock, its neighbours' load) moves both sides
alike rather than making the later side look slower.

Writes into DIR (--out, default ./compare-builds): a-01.json ... and b-01.json ..., the runs'
results, with their console output in a-01.txt ...; build-a.log and build-b.log, the output of a
build; comparison.md and comparison.png, from compare_throughput.py. DIR must not already hold
runs: old and new ones would be compared as one.

Progress goes to stderr. A bad name, a failed build or a failed run is one line on stderr and exit
status 1. Ctrl-C, SIGTERM or SIGHUP stops the current command and everything it started (each
command leads a process group of its own), removes the worktrees and exits with status 130 for
Ctrl-C, 128 plus the signal's number otherwise. One run at a time may use DIR (a lock in it says
so). A revision is built from its commit: a note says when the checkout holds changes not in it.
Worktrees that an earlier run into DIR left registered (one killed before it could remove them)
are removed first, with a note; a revision's folder kept by --keep-worktrees is refused instead.
An --out that cannot be a folder (a file in its way) is one line and exit status 1.
Standard library only.
"""

import sys

# Run from a checkout, the package beside it is imported: no __pycache__ left in the tree.
sys.dont_write_bytecode = True

from bswap_results import build_runs, cli
from bswap_results.errors import ResultsError


def parse_arguments(argv):
    """The options; everything after the first "--" is the suite's (args.suite_flags)."""
    split = argv.index("--") if "--" in argv else len(argv)
    parser = cli.Parser(prog=cli.command_name(__file__),
                        description="Compare two builds of bswap-throughput on this machine.",
                        usage="%(prog)s A B [--runs N] [--out DIR] [--keep-worktrees] [--seed N] [--fail-on slower|change] "
                              "[-- SUITE_FLAGS...]")
    parser.add_argument("a", metavar="A", help="a build folder, a preset or a git revision")
    parser.add_argument("b", metavar="B", help="the same, compared with A")
    parser.add_argument("--runs", metavar="N", type=int, default=build_runs.DEFAULT_RUNS,
                        help=f"runs per side (default {build_runs.DEFAULT_RUNS})")
    parser.add_argument("--out", metavar="DIR", default="compare-builds", help="output folder (default compare-builds)")
    parser.add_argument("--keep-worktrees", action="store_true", help="keep the worktrees of git revisions")
    parser.add_argument("--seed", metavar="N", type=int, default=1, help="the comparison's resampling seed (default 1)")
    parser.add_argument("--fail-on", choices=("slower", "change"),
                        help="passed to the comparison: exit status 3 when a row is called slower (or changed)")
    args = parser.parse_args(argv[:split])
    args.suite_flags = argv[split + 1:]
    if not 1 <= args.runs <= build_runs.MAX_RUNS:
        raise ResultsError(f"--runs must be from 1 to {build_runs.MAX_RUNS}")
    if not args.out:
        raise ResultsError("--out must not be empty")
    if args.seed < 0:
        raise ResultsError("--seed must not be negative")
    for flag in args.suite_flags:
        if flag.lstrip("-").startswith("benchmark_out"):
            raise ResultsError(f"{build_runs.shown(flag)}: compare_builds sets --benchmark_out and "
                               "--benchmark_out_format itself")
    return args


def main(argv, runner=build_runs.run_command):
    """runner runs every command, the builds', the suite's and the comparison's: run_command, or a
    stand-in taking the same arguments."""
    try:
        status = build_runs.compare_builds(parse_arguments(argv[1:]), runner)
    except KeyboardInterrupt:
        build_runs.exit_interrupted()
    sys.exit(status)


if __name__ == "__main__":
    cli.run(build_runs.PROGRAM, main)
