"""What the bswap-throughput scripts share, one concern per module.

vocabulary: the results format's names, from results_format.json beside the scripts; reading:
loading and checking a results file, and each row's identity; writing: the one atomic writer;
wording: numbers, names and Markdown tables as the scripts print them; errors: ResultsError; cli:
run() and the argument parser, which turn any failure into one line on stderr; charts, html_page
and stats: what the pictures, pages and comparisons share. summary, plot, report, comparison,
build_runs and history hold what the programs of those names do, so that a program that shows another's work (the report, the history) imports the
module and never the other program. Standard library only, but for the charts (matplotlib) and the
comparison's statistics (numpy), imported where they are drawn or computed.
"""
