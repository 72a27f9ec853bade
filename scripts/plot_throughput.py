#!/usr/bin/env python3
"""Plot bswap-throughput's JSON output.

Usage: plot_throughput.py RESULTS.json OUTPUT.png

OUTPUT.png: bytes per time-stamp tick (median over repetitions) against buffer size, one line per
pass, the in-place copy (the limit) black and dashed, the L1 data, L2 and L3 cache sizes from the
JSON's context marked.

OUTPUT_predicted.png (OUTPUT's name with "_predicted" before the extension): for each kernel, the
measured core cycles per element (median) beside llvm-mca's prediction, at the buffer sizes that
fit in L1 (the largest three); the measured/predicted ratio is written above each pair, in red where
the two differ by more than 25%. When the JSON holds no predictions (llvm-mca was not available)
that chart is not written and a note on stderr says so.

OUTPUT_threads.png, when the JSON holds the thread sweep: aggregate bytes per tick against threads,
one line per pass, one panel per size (per thread in L1 and L2, shared beyond L3), the limit black
and dashed.

OUTPUT_small_calls.png, when the JSON holds small-call rows: ticks per call against the call's size,
one panel per element width and placement, the library's entry point solid beside the compiler's
loops inlined where they are called (dashed) and Highway (dotted).

OUTPUT's extension picks the format: .png, .svg or .pdf (PNG for a name without one); any other
is refused. Every file is written atomically: an existing file is replaced only by a complete new
one; a device or a FIFO is written in place.
Exit status 0 when the chart(s) were written; on bad input or a failed write, one line on stderr
and exit status 1. Needs matplotlib (Debian: python3-matplotlib).
"""

import warnings

import sys

# Run from a checkout, the package beside it is imported: no __pycache__ left in the tree.
sys.dont_write_bytecode = True

from bswap_results import cli, plot, reading, writing
from bswap_results.errors import ResultsError
from bswap_results.vocabulary import BYTES_PER_TICK


def main(argv):
    if len(argv) != 3:
        raise ResultsError(f"usage: {cli.command_name(__file__)} RESULTS.json OUTPUT.png (or .svg, .pdf; --help: "
                           "what it draws)")
    source, output = argv[1], argv[2]
    second, third = plot.predicted_path(output), plot.predicted_path(output, "threads")
    fourth = plot.predicted_path(output, "small_calls")
    writing.refuse_to_overwrite_any([source], [output, second, third, fourth])
    plot.chart_format(output)
    results = reading.load_results(source)
    has_sweep = any(BYTES_PER_TICK in figures for figures in results.sweep.values())
    has_small_calls = bool(results.small_calls)
    has_rows = any(BYTES_PER_TICK in figures for figures in results.figures.values())
    if not has_rows and not has_sweep and not has_small_calls:
        raise ResultsError(f"{source} has no finite, positive {BYTES_PER_TICK} in any row: nothing to plot")
    warnings.simplefilter("ignore")  # missing glyphs and layout hints are not the user's concern
    plt = plot.import_pyplot()
    if has_sweep:
        plot.save(plot.threads_figure(plt, results), third)
    if has_small_calls:
        plot.save(plot.small_calls_figure(plt, results), fourth)
    if not has_rows:
        what = " and ".join(x for x in ("the thread sweep" if has_sweep else "", "small calls" if has_small_calls
                                        else "") if x)
        plot.note(f"{source} holds {what} only: {output} and {second} not written")
        return
    plot.save(plot.throughput_figure(plt, results), output)
    pairs, where = plot.prediction_pairs(results)
    if not pairs:
        plot.note(f"{where}: {second} not written")
        return
    plot.save(plot.prediction_figure(plt, results, pairs, where), second)


if __name__ == "__main__":
    cli.run(plot.PROGRAM, main, doc=__doc__)
