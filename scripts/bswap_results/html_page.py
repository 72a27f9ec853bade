"""Self-contained HTML pages, as the report and the comparison write them.

A page carries everything inline: its style, its one script and its charts as SVG, which
matplotlib draws. A Content-Security-Policy forbids every fetch, so a page that opens at all opens
the same from file:// on a machine with no network. Text from the results (file names, the CPU's
name, pass names) is escaped wherever it lands.

Charts show values under the cursor: each point a tooltip names is an SVG element with an id of
the form "tip-...", and the page's script finds the point nearest the pointer. Standard library
only, but for the charts (matplotlib, Debian: python3-matplotlib).
"""

import html
import io
import json
import re

# No fetch of any kind, from anywhere; inline style and script only.
POLICY = "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:"

STYLE = """
body { font: 15px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; margin: 0 auto; max-width: 1180px;
       padding: 0 18px 60px; color: #1d1d1f; }
h1 { font-size: 1.6em; margin: 0.8em 0 0.3em; }
h2 { font-size: 1.25em; margin: 1.6em 0 0.4em; border-bottom: 1px solid #ddd; padding-bottom: 0.2em; }
h3 { font-size: 1.05em; margin: 1.2em 0 0.3em; }
p.lede { color: #555; margin-top: 0; }
nav a { margin-right: 1em; }
table { border-collapse: collapse; margin: 0.5em 0 1em; font-size: 0.9em; }
th, td { border: 1px solid #d6d6d6; padding: 3px 8px; vertical-align: top; }
th { background: #f3f3f3; text-align: left; white-space: nowrap; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
tr.flag td { background: #fff4e0; }
.verdict { font-weight: 600; white-space: nowrap; }
.v-faster { color: #0a6b2b; background: #dff5e5; }
.v-slower { color: #9b1111; background: #fbe2e2; }
.v-nochange { color: #555; }
.v-canttell { color: #7a5a00; background: #fff3cc; }
ul.answers li { margin: 0.3em 0; }
figure { margin: 1em 0 1.5em; }
figure svg { max-width: 100%; height: auto; }
figcaption { color: #555; font-size: 0.9em; }
dl.facts { display: grid; grid-template-columns: max-content 1fr; gap: 2px 16px; }
dl.facts dt { color: #555; }
dl.facts dd { margin: 0; }
#tip { position: fixed; pointer-events: none; background: #222; color: #fff; padding: 4px 8px;
       border-radius: 4px; font-size: 12px; white-space: pre; display: none; z-index: 10; }
"""

# Finds the registered point nearest the pointer (within a few pixels) and shows its text.
SCRIPT = """
(function () {
  var tips = JSON.parse(document.getElementById('tip-data').textContent);
  var box = document.getElementById('tip');
  var points = [];
  Object.keys(tips).forEach(function (id) {
    var group = document.getElementById(id);
    if (!group) return;
    var marks = group.querySelectorAll('use');
    if (!marks.length) marks = group.querySelectorAll('path');
    var texts = tips[id];
    for (var i = 0; i < marks.length && i < texts.length; i++) points.push({el: marks[i], text: texts[i]});
  });
  function nearest(x, y) {
    var best = null, bestDistance = 12 * 12;
    points.forEach(function (p) {
      var r = p.el.getBoundingClientRect();
      var dx = Math.max(r.left - x, 0, x - r.right), dy = Math.max(r.top - y, 0, y - r.bottom);
      var d = dx * dx + dy * dy;
      if (d <= bestDistance) { bestDistance = d; best = p; }
    });
    return best;
  }
  document.querySelectorAll('figure svg').forEach(function (svg) {
    svg.addEventListener('mousemove', function (e) {
      var p = nearest(e.clientX, e.clientY);
      if (!p) { box.style.display = 'none'; return; }
      box.textContent = p.text;
      box.style.display = 'block';
      box.style.left = (e.clientX + 14) + 'px';
      box.style.top = (e.clientY + 14) + 'px';
    });
    svg.addEventListener('mouseleave', function () { box.style.display = 'none'; });
  });
  document.body.setAttribute('data-tips', String(points.length));
})();
"""


def unescape_markdown(text):
    """text with each backslash escape of ASCII punctuation replaced by the character it escapes."""
    return re.sub(r"\\([!-/:-@\[-`{-~])", r"\1", text)


def escape(text):
    return html.escape(str(text), quote=True)


def class_attribute(css):
    return f' class="{escape(css)}"' if css else ""


class Page:
    """An HTML page built up in order; text() gives the whole document."""

    def __init__(self, title):
        self.title = title
        self.parts = []
        self.tips = {}
        self.charts = 0

    def add(self, markup):
        self.parts.append(markup)

    def heading(self, level, text, anchor=None):
        anchor_attribute = f' id="{escape(anchor)}"' if anchor else ""
        self.add(f"<h{level}{anchor_attribute}>{escape(text)}</h{level}>")

    def paragraph(self, text, css=None):
        self.add(f"<p{class_attribute(css)}>{escape(text)}</p>")

    def bullets(self, items, css=None):
        self.add(f"<ul{class_attribute(css)}>" + "".join(f"<li>{escape(item)}</li>" for item in items) + "</ul>")

    def facts(self, pairs):
        self.add('<dl class="facts">' + "".join(f"<dt>{escape(k)}</dt><dd>{escape(v)}</dd>" for k, v in pairs)
                 + "</dl>")

    def table(self, header, rows, numeric=(), row_css=None, cell_css=None):
        """rows of strings; columns in numeric right-aligned; row_css(i) and cell_css(i, j) add classes."""
        out = ["<table><thead><tr>", *(f"<th>{escape(h)}</th>" for h in header), "</tr></thead><tbody>"]
        for i, cells in enumerate(rows):
            css = row_css(i) if row_css else None
            out.append(f'<tr class="{css}">' if css else "<tr>")
            for j, cell in enumerate(cells):
                classes = " ".join(c for c in ("num" if j in numeric else None,
                                               cell_css(i, j) if cell_css else None) if c)
                out.append(f'<td class="{classes}">' if classes else "<td>")
                out.append(f"{escape(cell)}</td>")
            out.append("</tr>")
        out.append("</tbody></table>")
        self.add("".join(out))

    def markdown(self, lines):
        """The subset of Markdown the scripts write: headings, "- " lists, pipe tables, paragraphs;
        a backslash escape (wording.markdown_text) shows the character it escapes."""
        lines = [line if line.startswith("|") else unescape_markdown(line) for line in lines]
        i = 0
        while i < len(lines):
            line = lines[i]
            if not line.strip():
                i += 1
            elif line.startswith("#"):
                level = len(line) - len(line.lstrip("#"))
                self.heading(min(level + 1, 4), line[level:].strip())
                i += 1
            elif line.startswith("- "):
                items = []
                while i < len(lines) and lines[i].startswith("- "):
                    items.append(lines[i][2:])
                    i += 1
                self.bullets(items, "answers")
            elif line.startswith("|"):
                block = []
                while i < len(lines) and lines[i].startswith("|"):
                    block.append(lines[i])
                    i += 1
                self._markdown_table(block)
            else:
                self.paragraph(line)
                i += 1

    def _markdown_table(self, block):
        def cells(line):
            parts = re.split(r"(?<!\\)\|", line.strip()[1:-1])
            return [unescape_markdown(p.strip().replace("\\|", "|")) for p in parts]

        header, rule, rows = cells(block[0]), cells(block[1]) if len(block) > 1 else [], block[2:]
        numeric = {j for j, r in enumerate(rule) if r.endswith(":")}
        body = [cells(r) for r in rows]
        self.table(header, body, numeric, row_css=lambda i: "flag" if "(!)" in body[i][-1] else None)

    def chart(self, figure, caption, tips=None, anchor=None):
        """figure (matplotlib) as inline SVG; tips {"tip-...": [text per point]} of its artists' ids."""
        svg = svg_of(figure, f"c{self.charts}-")
        self.charts += 1
        self.tips.update(tips or {})
        anchor_attribute = f' id="{escape(anchor)}"' if anchor else ""
        self.add(f"<figure{anchor_attribute}>{svg}<figcaption>{escape(caption)}</figcaption></figure>")

    def text(self):
        # "</" would end the script element early; a JSON string may say "\\/" instead.
        data = json.dumps(self.tips, ensure_ascii=True).replace("</", "<\\/")
        return "\n".join([
            "<!DOCTYPE html>",
            '<html lang="en"><head><meta charset="utf-8">',
            f'<meta http-equiv="Content-Security-Policy" content="{POLICY}">',
            '<meta name="viewport" content="width=device-width, initial-scale=1">',
            f"<title>{escape(self.title)}</title>",
            f"<style>{STYLE}</style></head><body>",
            *self.parts,
            '<div id="tip"></div>',
            f'<script type="application/json" id="tip-data">{data}</script>',
            f"<script>{SCRIPT}</script>",
            "</body></html>",
        ]) + "\n"


_ID = re.compile(r'\bid="([^"]+)"')


def svg_of(figure, prefix):
    """The figure as an <svg> element whose own ids all start with prefix, so that several charts'
    clip paths and markers do not collide in one page; "tip-" ids are kept as they are."""
    import matplotlib

    buffer = io.StringIO()
    with matplotlib.rc_context({"svg.fonttype": "none", "svg.hashsalt": "bswap"}):
        figure.savefig(buffer, format="svg", metadata={"Date": None})
    import matplotlib.pyplot as plt

    plt.close(figure)
    text = buffer.getvalue()
    text = text[text.index("<svg"):]
    ids = {i for i in _ID.findall(text) if not i.startswith("tip-")}
    if ids:
        pattern = re.compile(r'(\bid="|#)(' + "|".join(re.escape(i) for i in sorted(ids, key=len, reverse=True))
                             + r')(?=["\)])')
        text = pattern.sub(lambda m: m.group(1) + prefix + m.group(2), text)
    return text


def verdict_class(verdict):
    """The CSS class of a comparison verdict ("faster", "slower", "no change", "can't tell ...")."""
    for word, css in (("faster", "v-faster"), ("slower", "v-slower"), ("no change", "v-nochange"),
                      ("can't tell", "v-canttell")):
        if verdict.startswith(word):
            return css
    return None
