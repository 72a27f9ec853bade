"""What the bswap-throughput scripts share, one concern per module.

vocabulary: the results format's names, from results_format.json beside the scripts; reading:
loading and checking a results file, and each row's identity; files: the one atomic writer; text:
numbers, names and Markdown tables as the scripts print them; cli: run(), which turns any failure
into one line on stderr. summary, plot, comparison, builds and history hold what the programs of
those names do, so that a program that shows another's work (the report, the history) imports the
module and never the other program. Standard library only, but for the charts (matplotlib) and the
comparison's statistics (numpy), imported where they are drawn or computed.
"""
