#!/usr/bin/env python3
"""One page for a bswap-throughput run: the verdict first, then the machine, then every chart.

Usage: report_html.py RESULTS.json [OUT.html]

Writes OUT.html (default: report.html beside RESULTS.json), one self-contained file: its style,
script and charts (SVG drawn by matplotlib) inline, nothing fetched, so it opens from file:// on a
machine with no network and can be sent as it is. In order: the verdict (the summary's answer
lines and tables), the machine and build, throughput against size with the cache sizes and the
limit, measured against predicted cycles, the thread sweep, and every repetition's figure of
each row (its spread, its interval, and rows whose repetitions fall into clusters). Values show
under the cursor.

Exit status 0 when the page was written; on bad input or a failed write, one line on stderr, exit
status 1, and no page written (an existing one is left as it was). Needs matplotlib (Debian:
python3-matplotlib).
"""

import os
import warnings

import sys

# Run from a checkout, the package beside it is imported: no __pycache__ left in the tree.
sys.dont_write_bytecode = True

from bswap_results import cli, plot, reading, report, writing
from bswap_results.errors import ResultsError


def main(argv):
    if len(argv) not in (2, 3):
        raise ResultsError(f"usage: {cli.command_name(__file__)} RESULTS.json [OUT.html] (--help: what it writes)")
    source = argv[1]
    output = argv[2] if len(argv) == 3 else os.path.join(os.path.dirname(source), "report.html")
    writing.refuse_to_overwrite_any([source], [output])
    results, document = reading.load_results_and_document(source)
    warnings.simplefilter("ignore")  # missing glyphs and layout hints are not the user's concern
    text = report.report(plot.import_pyplot(), results, document, source)
    writing.write_atomically(output, lambda f: f.write(text), binary=False)
    print(f"wrote {output} ({len(text.encode()) / 1024:.0f} KiB)")


if __name__ == "__main__":
    cli.run(report.PROGRAM, main, doc=__doc__)
