"""Text as the scripts print it: sizes, counts, names from a file, Markdown and its tables.

Standard library only.
"""

import re
import unicodedata


def one_line(text, limit):
    """text with control characters and runs of white space as single spaces, at most limit characters."""
    cleaned = "".join(" " if unicodedata.category(c).startswith(("C", "Z")) else c for c in text[: limit * 4])
    cleaned = " ".join(cleaned.split())
    return cleaned if len(cleaned) <= limit else cleaned[: limit - 1].rstrip() + "…"


def human_bytes(size):
    for unit in ("B", "KiB", "MiB", "GiB", "TiB"):
        if size < 1024 or unit == "TiB":
            return f"{size:g} {unit}"
        size /= 1024
    return f"{size:g}"


_MARKDOWN_SPECIAL = re.compile(r"[\\`*<>&\[\]]|(?<![A-Za-z0-9])_|_(?![A-Za-z0-9])")


def markdown_text(text):
    """text from a results file as Markdown that shows it as it is: a backslash before each character
    that Markdown would read as markup or HTML (a tag, an entity, emphasis, a link, code). An "_"
    inside a word is left alone: it marks nothing there, and pass names keep their look."""
    return _MARKDOWN_SPECIAL.sub(lambda m: "\\" + m.group(0), str(text))


def plural(count, word):
    """ "1 thread", "2 threads": count and word, with an s unless count is 1."""
    return f"{count} {word}" + ("" if count == 1 else "s")


def shown_text(text):
    """text with every control or format character (an escape sequence's ESC, a newline, a
    bidirectional override) written as a Python escape, so that a name from a file or a command line
    prints as itself and cannot move the cursor, recolour the terminal or break a line in two."""
    return "".join(c if c.isprintable() or c == " " else repr(c)[1:-1] for c in str(text))


def table_cell(text):
    """text safe inside a table cell (and inline code): a "|" would end the cell."""
    return str(text).replace("|", "\\|")


def markdown_table(header, rows, right=(), aligned=False):
    """The lines of a Markdown table; the columns whose indexes are in right are right-aligned.

    aligned pads every column to its widest cell, for a table that is also read as plain text (the
    summary prints its Markdown); otherwise cells are written as they are.
    """
    lines = [[table_cell(cell) for cell in cells] for cells in [header, *rows]]
    widths = [max(len(cells[i]) for cells in lines) if aligned else 0 for i in range(len(header))]

    def line(cells):
        padded = [c.rjust(w) if i in right else c.ljust(w) for i, (c, w) in enumerate(zip(cells, widths))]
        return "| " + " | ".join(padded) + " |"

    if aligned:
        rule = "|" + "|".join("-" * (w + 1) + (":" if i in right else "-") for i, w in enumerate(widths)) + "|"
    else:
        rule = "|" + "".join(" ---: |" if i in right else " --- |" for i in range(len(header)))
    return [line(lines[0]), rule, *map(line, lines[1:])]
