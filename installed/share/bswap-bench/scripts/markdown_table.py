"""Markdown tables, as the summary and the comparison write them. Standard library only."""


def escape(text):
    """text safe inside a table cell (and inline code): a "|" would end the cell."""
    return str(text).replace("|", "\\|")


def table(header, rows, right=(), aligned=False):
    """The lines of a Markdown table; the columns whose indexes are in right are right-aligned.

    aligned pads every column to its widest cell, for a table that is also read as plain text (the
    summary prints its Markdown); otherwise cells are written as they are.
    """
    lines = [[escape(cell) for cell in cells] for cells in [header, *rows]]
    widths = [max(len(cells[i]) for cells in lines) if aligned else 0 for i in range(len(header))]

    def line(cells):
        padded = [c.rjust(w) if i in right else c.ljust(w) for i, (c, w) in enumerate(zip(cells, widths))]
        return "| " + " | ".join(padded) + " |"

    if aligned:
        rule = "|" + "|".join("-" * (w + 1) + (":" if i in right else "-") for i, w in enumerate(widths)) + "|"
    else:
        rule = "|" + "".join(" ---: |" if i in right else " --- |" for i in range(len(header)))
    return [line(lines[0]), rule, *map(line, lines[1:])]
