#!/usr/bin/env python3
"""Compare bswap-throughput JSON results of two builds: which (pass, size) rows got faster or slower.

Usage: compare_throughput.py OLD.json NEW.json [options]
       compare_throughput.py --old A1.json [A2.json ...] --new B1.json [B2.json ...] [options]
Options: [--out DIR] [--noise-floor PCT] [--seed N] [--metric auto|cycles_per_element|ticks_per_element|vs_limit]
         [--fail-on slower|change]

Each side is one or more process runs of one build (compare_builds.py makes them, alternating the
two builds). For every (pass, size) row on both sides it reports the medians of cycles_per_element,
ticks_per_element and vs_limit, and the new/old ratio of the deciding metric (above 1: the new build
takes longer) with a 95% interval, the row's noise floor, and one of four verdicts. Writes
comparison.md, comparison.png and comparison.html (one self-contained page, the rows that changed
first) into --out (default: the first NEW file's folder) and prints the same table.

The metric. By default (auto) each row is decided by whichever of cycles_per_element and vs_limit
moved less between its runs, both sides pooled (with one run a side: within the run). Beyond L3,
vs_limit, the pass's time over inplace_copy's in the same repetition of the same process, cancels
what moves every row of a process alike (the host's DRAM load, the core clock), which moves cycles
there by 3-9% between two runs of one build; in L2 the copy itself moves with where its buffer
lands, and a compute-bound kernel's own cycles are the steadier figure. inplace_copy is decided by
cycles_per_element (its vs_limit is 1). --metric decides every row by one counter instead.

The ratio and its interval. A side's figure is the median over its runs of each run's median. The
interval resamples each side's runs on its own, with replacement (4,000 resamples, percentile
method), so that it includes the spread between process runs, which one run's repetitions cannot
show: where a buffer lands in memory, the host's load that hour. A run's median already carries its
repetitions' noise; only with fewer than 3 runs a side are each drawn run's repetitions drawn too.
Medians, because one disturbed repetition or run moves a mean but hardly a median. The seed is fixed (--seed): the same inputs give
the same report. A side with fewer than 3 runs and no run of 3 repetitions gives no interval: "too
few repetitions".

The noise floor f is each row's own: twice the spread of that row's run medians between process
runs (the standard deviation of their logarithms about each side's mean, pooled over the sides), at
least 1%; with one run a side, where nothing measures that spread, three times the row's larger cv
within a run, at least 1%. --noise-floor PCT sets one floor for every row. The verdicts:
  faster / slower  the whole interval lies below 1 - f / above 1 + f: a real change;
  no change        the whole interval lies within [1 - f, 1 + f]: any change is smaller than the noise;
  can't tell       the interval straddles an edge of the floor: more runs would decide. The report says
                   about how many more runs a side would (the interval narrows as one over the square
                   root of the runs; a row whose ratio sits on the floor's edge gets none).

Across two machines (the context's cpu_brand differs) ticks are not comparable (time-stamp
counters run at different rates), so only cycles_per_element and vs_limit are shown and compared.

Exit status: 0 when the report was written. With --fail-on slower, 3 when any row is called
slower (the report is still written), so that a CI job can gate on it; --fail-on change, 3 when any
row is called slower or faster. Bad input is one line on stderr and exit status 1, with no files
written; so is an output folder whose comparison.md, .png or .html is one of the inputs (through a
link or not).
Needs matplotlib and numpy (Debian: python3-matplotlib, python3-numpy). The figures are worked out
in bswap_results/stats.py; this script reads the files, shows the result and takes the command line.
"""

import os

import sys

# Run from a checkout, the package beside it is imported: no __pycache__ left in the tree.
sys.dont_write_bytecode = True

from bswap_results import cli, comparison
from bswap_results.errors import ResultsError
from bswap_results.vocabulary import CYCLES_PER_ELEMENT, LIMIT, VS_LIMIT


def parse_arguments(argv):
    parser = cli.Parser(prog=cli.command_name(__file__),
                        description="Compare bswap-throughput JSON results of two builds.")
    parser.add_argument("files", metavar="OLD.json NEW.json", nargs="*",
                        help="one run a side (or use --old and --new for several)")
    parser.add_argument("--old", metavar="FILE", nargs="+", help="the old build's runs")
    parser.add_argument("--new", metavar="FILE", nargs="+", help="the new build's runs")
    parser.add_argument("--out", metavar="DIR", help="output folder (default: the first NEW file's folder)")
    parser.add_argument("--noise-floor", metavar="PCT", type=float,
                        help="changes smaller than PCT percent are noise (default: each row's own, from its runs)")
    parser.add_argument("--seed", metavar="N", type=int, default=1, help="resampling seed (default 1)")
    parser.add_argument("--fail-on", choices=comparison.FAIL_ON,
                        help=f"exit with status {comparison.FAILED_GATE} when any row is "
                        "called slower (slower), or slower or faster (change); the report is written all the same")
    parser.add_argument("--metric", choices=(comparison.AUTO, *comparison.COUNTERS), default=comparison.AUTO,
                        help=f"the counter whose ratio decides (default auto: per row, whichever of "
                             f"{CYCLES_PER_ELEMENT} and {VS_LIMIT} moved less between runs; "
                             f"{CYCLES_PER_ELEMENT} "
                             f"for {LIMIT})")
    args = parser.parse_args(argv)
    if args.files and (args.old or args.new):
        raise ResultsError("give either OLD.json NEW.json or --old and --new, not both")
    if args.files:
        if len(args.files) != 2:
            raise ResultsError("give two files, OLD.json NEW.json, or --old FILE... --new FILE...")
        args.old, args.new = [args.files[0]], [args.files[1]]
    if not args.old or not args.new:
        raise ResultsError(f"usage: {cli.command_name(__file__)} OLD.json NEW.json, or --old FILE... --new "
                           "FILE... (--help: the options)")
    if args.noise_floor is not None and not 0 <= args.noise_floor < 100:
        raise ResultsError("--noise-floor must be a percentage from 0 to below 100")
    if args.seed < 0:
        raise ResultsError("--seed must not be negative")
    if args.out is None:
        args.out = os.path.dirname(os.path.abspath(args.new[0]))
    return args


def main(argv):
    comparison.run_comparison(parse_arguments(argv[1:]))


if __name__ == "__main__":
    cli.run(comparison.PROGRAM, main)
