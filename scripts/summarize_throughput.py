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
the kernels), nor swap_bytes_avx2_after_zmm (swap_bytes_avx2 timed right after zmm code, which has
a line of its own); compiler_bswap64 counts, named as the compiler's loop. Passes within 1% of the
fastest, or whose 95% intervals overlap its, are named alike with it instead of one being crowned.
A line says whether the kernel the entry point picked is the fastest kernel at each size.

Exit status 0 when the summary was written; on bad input or a failed write, one line on stderr,
exit status 1 and no file written. Standard library only.
"""

import os
import sys

# Run from a checkout, the package beside it is imported: no __pycache__ left in the tree.
sys.dont_write_bytecode = True

from bswap_results import cli, errors, reading, summary, writing
from bswap_results.errors import ResultsError


def main(argv):
    if len(argv) not in (2, 3):
        raise ResultsError(f"usage: {cli.command_name(__file__)} RESULTS.json [OUT.md] (--help: what it writes)")
    source = argv[1]
    output = argv[2] if len(argv) == 3 else os.path.join(os.path.dirname(source), "summary.md")
    writing.refuse_to_overwrite_any([source], [output])
    text = summary.summary(reading.load_results(source))
    writing.write_atomically(output, lambda f: f.write(text), binary=False)
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except OSError as e:
        raise ResultsError(f"cannot write to stdout: {errors.describe_os_error(e)} ({output} was written)")


if __name__ == "__main__":
    cli.run(summary.PROGRAM, main, doc=__doc__)
