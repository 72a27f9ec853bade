"""Runs of several commits in a row, as history_throughput.py does it."""

import io
import os
import subprocess
import sys
import time
from collections import namedtuple

from bswap_results import build_runs, charts, comparison, errors, html_page, reading, stats, wording, writing
from bswap_results.errors import ResultsError
from bswap_results.vocabulary import CPU_BRAND_KEY, CYCLES_PER_ELEMENT, GIT_COMMIT_KEY, GIT_DIRTY_KEY, LIMIT, VS_LIMIT
from bswap_results.wording import human_bytes

# The program this module does the work of, by the name its messages go by.
PROGRAM = "history_throughput"


DEFAULT_RUNS = 3
MAX_COMMITS = 20
MAX_RUNS = 50
# The comparison's gate, verdicts and exit status alike.
FAIL_ON = comparison.FAIL_ON
FAILED_GATE = comparison.FAILED_GATE
MARK = {stats.SLOWER: "▲ slower", stats.FASTER: "▼ faster"}


def range_commits(revision, root):
    """[full hashes] of A..B: A, then each commit after it on B's first-parent line, oldest first.
    Refused in one line unless that is one line of commits from A to B, as the comparisons read it."""
    shown = build_runs.shown(revision)
    if "..." in revision:
        raise ResultsError(f"'{shown}' is a three-dot range (the commits on either side of a fork), not one line "
                           "of commits: give A..B")
    first, _, last = revision.partition("..")
    first, last = first or "HEAD", last or "HEAD"
    if last.startswith("-"):
        raise ResultsError(f"'{shown}': '{build_runs.shown(last)}' starts with '-': not a revision")
    start, end = build_runs.commit_of(first, root), build_runs.commit_of(last, root)
    if start is None or end is None:
        raise ResultsError(f"'{shown}' is not a range of commits here")
    if build_runs.git_output(["merge-base", "--is-ancestor", start, end], root) is None:
        raise ResultsError(f"'{shown}': {build_runs.shown(first)} is not an ancestor of {build_runs.shown(last)} "
                           "(git merge-base --is-ancestor), so no line of commits leads from it to the other: "
                           "give A..B with A an older commit of B's history")
    listed = (build_runs.git_output(["rev-list", "--reverse", "--first-parent", f"{start}..{end}"], root) or "").split()
    parent = listed and (build_runs.git_output(["rev-parse", "--verify", "--quiet", f"{listed[0]}^1"], root) or "")
    if listed and parent.strip() != start:
        # A merged in from a side branch: B's first parents pass it by, and the steps would not follow.
        raise ResultsError(f"'{shown}': {build_runs.shown(first)} is not on {build_runs.shown(last)}'s first-parent "
                           "line (it was merged in from a side branch): give a range along one line of commits")
    return [start] + listed


def commits_of(revisions, root):
    """[(label, full hash)] oldest first: each REV, an A..B range as A and the commits after it."""
    if not build_runs.is_checkout(root):
        raise ResultsError(f"{build_runs.shown(root)} is not a checkout of this project (an installed copy?): "
                           "give saved runs with --saved")
    commits = []
    for revision in revisions:
        if revision.startswith("-"):
            raise ResultsError(f"'{build_runs.shown(revision)}' starts with '-': not a revision")
        if ".." in revision:
            commits += range_commits(revision, root)
        else:
            sha = build_runs.commit_of(revision, root)
            if sha is None:
                raise ResultsError(f"'{build_runs.shown(revision)}' is not a commit here")
            commits.append(sha)
    unique = list(dict.fromkeys(commits))
    if len(unique) < 2:
        raise ResultsError("a history needs two commits or more")
    if len(unique) > MAX_COMMITS:
        raise ResultsError(f"{len(unique)} commits: at most {MAX_COMMITS} (give a shorter range)")
    return [(sha[:12], sha) for sha in unique]


def point_name(index):
    return f"c{index + 1:02d}"


def run_order(points, runs):
    """[(point, k)]: each round goes over every point, oldest first and then newest first in turn."""
    order = []
    for k in range(1, runs + 1):
        round_points = points if k % 2 else points[::-1]
        order += [(p, k) for p in round_points]
    return order


def build_and_run(commits, args, runner):
    """{point index: [results files]} after building each commit and running the suites in turn."""
    builds = [build_runs.resolve(point_name(i), sha, build_runs.ROOT, args.out)
              for i, (_, sha) in enumerate(commits)]
    # Held by this run: worktrees under it are an earlier, killed run's.
    build_runs.clear_stale_worktrees(args.out, runner)
    build_runs.refuse_kept_worktrees(builds, "not a git worktree: files of yours?")
    try:
        for build in builds:
            build_runs.make(build, args.out, runner)
        files = {i: [] for i in range(len(builds))}
        order = run_order(list(range(len(builds))), args.runs)
        started = time.monotonic()
        for done, (i, k) in enumerate(order):
            results, console = build_runs.run_files(args.out, point_name(i), k)
            build_runs.say(f"run {done + 1}/{len(order)}: {commits[i][0]} ({point_name(i)}), elapsed "
                f"{build_runs.duration(time.monotonic() - started)}")
            with build_runs.open_output(console) as stdout:
                status = runner(build_runs.suite_command(builds[i].binary, results, args.suite_flags),
                                stdout=stdout, stderr=subprocess.STDOUT)
            if build_runs.interrupted(status):
                raise KeyboardInterrupt
            if status != 0 or not os.path.isfile(results):
                raise ResultsError(f"run {done + 1} of {commits[i][0]} {build_runs.describe_status(status)}; "
                                   f"its output is in {console}")
            files[i].append(results)
        return files
    finally:
        with build_runs.interrupts_held():
            for build in builds:
                if build.worktree:
                    build_runs.remove_worktree(build, args.out, runner)


def saved_points(paths):
    """([(label, path)], {index: [paths]}) of saved results files: consecutive files that record the
    same commit built from a clean tree are runs of one point; any other file is a point of its own."""
    labels, files, last = [], {}, None
    for path in paths:
        context = reading.context_of(reading.load_document(path))
        commit = reading.context_text(context, GIT_COMMIT_KEY, 40)
        known = commit and commit != "none" and reading.context_text(context, GIT_DIRTY_KEY, 20) == "no"
        if known and commit == last:
            files[len(labels) - 1].append(path)
            continue
        last = commit if known else None
        label = commit[:12] if commit and commit != "none" else os.path.basename(path)
        files[len(labels)] = [path]
        labels.append((label, path))
    if len(labels) < 2:
        raise ResultsError("a history needs two points or more: these files are runs of one commit")
    return labels, files


def spread_over(runs):
    """known(key, counter) for the comparisons: a row's spread between runs over every point's runs
    (stats.builds_spread)."""
    cache = {}

    def known(key, counter):
        if (key, counter) not in cache:
            groups = [[comparison.sample(run, key, counter) for run in point if key in run.medians]
                      for point in runs.values()]
            cache[(key, counter)] = stats.builds_spread(groups)
        return cache[(key, counter)]

    return known


HistoryRow = namedtuple("HistoryRow", "by values")
HistoryRow.__doc__ = """One row over the history: by, the counter that decides it over every point (the
one that moved less between runs, comparison.deciding_metric; cycles per element where that
is not known); values, that counter's median over each point's runs, None where it was not run."""


Found = namedtuple("Found", "rows steps changes")
Found.__doc__ = """A history worked out: rows {(pass, size): HistoryRow}; steps [(point index,
Compared)] of the rows called slower or faster from the point before; changes {point index: (CPU
before, CPU there)} where the machine changed from the point before: its steps compare machines."""


def machine_changes(runs):
    """{point index: (CPU before, CPU there)} where a point's runs are on another CPU than the point
    before's; each point's runs on one CPU (comparison.refuse_mixed_machines), as a side's are."""
    changes = {}
    for i in range(1, len(runs)):
        before, there = runs[i - 1][0].context, runs[i][0].context
        if comparison.different_machines(before, there):
            changes[i] = tuple(comparison.context_cell(c, CPU_BRAND_KEY) for c in (before, there))
    return changes


def history(points, files, seed):
    """The Found of the points' runs. Each row's floor takes its spread between runs over every point
    where that is wider than the two points' own: a pair of points whose runs happen to sit tight is
    no step where the row moves as much between runs of any one commit. Each row is decided by cycles
    per element or vs_limit, never ticks, whose rate differs between machines: a step where the CPU
    changed is still measured, and said to be the machine's (Found.changes)."""
    runs = {i: [comparison.read_run(p) for p in paths] for i, paths in files.items()}
    for i, (label, _) in enumerate(points):
        comparison.refuse_mixed_machines(f"{point_name(i)} ({label})", runs[i])
    known = spread_over(runs)
    order = reading.pass_rank(reading.pass_order(runs[0][0].context))
    keys = {key for point in runs.values() for run in point for key in run.medians}
    rows, steps = {}, []
    for key in keys:
        by = comparison.deciding_metric(comparison.AUTO, [], [], key, known)
        by = by if by == CYCLES_PER_ELEMENT or known(key, by) is not None else CYCLES_PER_ELEMENT
        values = [comparison.side_medians(runs[i], key).get(by) if any(key in r.medians for r in runs[i])
                  else None for i in range(len(points))]
        rows[key] = HistoryRow(by, values)
    method = comparison.Method(comparison.AUTO, None, seed, known)
    for i in range(1, len(points)):
        for compared in comparison.compare(runs[i - 1], runs[i], method, order):
            if compared.verdict in MARK:
                steps.append((i, compared))
    ranked = dict(sorted(rows.items(), key=lambda item: (order(item[0][0]), item[0][1])))
    return Found(ranked, steps, machine_changes(runs))


# After a step's mark where the CPU changed from the point before.
ANOTHER_CPU = "on another CPU"


def cells(found, points):
    """The table: per row its figure at each point, a step marked where the comparison called one."""
    marks = {(i, c.name, c.size): MARK[c.verdict] + (f" {ANOTHER_CPU}" if i in found.changes else "")
             for i, c in found.steps}
    header = ["pass", "size"] + [label for label, _ in points] + ["by"]
    table = []
    for (name, size), row in found.rows.items():
        line = [name, human_bytes(size)]
        for i, value in enumerate(row.values):
            text = "-" if value is None else f"{value:.3f}"
            if (i, name, size) in marks:
                text += f" {marks[(i, name, size)]}"
            line.append(text)
        table.append(line + [comparison.SHORT[row.by]])
    return header, table


def step_lines(found, points):
    return [f"{points[i][0]}: {c.name}/{human_bytes(c.size)} {c.verdict}"
            + (f" {ANOTHER_CPU}" if i in found.changes else "")
            + f", {c.ratio:.3f}x the commit before ({c.interval[0]:.3f} .. {c.interval[1]:.3f}, floor "
            f"{100 * c.floor.fraction:.1f}%, by {c.metric})"
            for i, c in found.steps if c.interval and c.floor]


def machine_lines(found, points):
    return [f"{points[i][0]}: another CPU ({old} / {new}): its steps compare machines, not commits"
            for i, (old, new) in sorted(found.changes.items())]


MACHINES_NOTE = (f"Where the CPU (the context's {CPU_BRAND_KEY}) changed from one point to the next, the "
                 f"comparison there is of two machines, by {CYCLES_PER_ELEMENT} or {VS_LIMIT} (each against its "
                 f"own machine's {LIMIT}), not ticks, whose rate differs between machines; a step there is marked "
                 f"\"{ANOTHER_CPU}\" and is no commit's.")


def markdown_text(found, points, picture=False):
    header, table = cells(found, points)
    out = ["# Throughput history", "",
           "Each row's figure (the median over each commit's runs) by the counter that moved less between "
           "runs over the whole history (by: cycles per element or vs_limit, time over the limit's in the "
           "same run), oldest commit first; a step is "
           "marked at the commit where the comparison with the commit before calls the row slower or "
           "faster, beyond its own noise floor. A row's floor is at least twice its spread between runs "
           "over every commit, and its largest move between two runs of one commit: a row that moves "
           "that much with no change of code is no step.", ""]
    changes = machine_lines(found, points)
    if changes:
        out += [wording.markdown_text(MACHINES_NOTE), ""] + [f"- {wording.markdown_text(line)}" for line in changes]
        out += [""]
    out += wording.markdown_table(header, [[f"`{c[0]}`", *c[1:]] for c in table], right=range(1, len(header) - 1))
    lines = step_lines(found, points)
    out += ["", "## Steps", ""] + ([f"- {wording.markdown_text(line)}" for line in lines] or ["None."])
    if picture:
        out += ["", "![each one-thread row over the commits, against its first; steps marked](history.png)"]
    return "\n".join(out) + "\n"


def history_figure(plt, found, points):
    """(each one-thread row's figure over the commits against its first, one panel per size, steps
    marked; {tip id: [text per point]}), or None without such a row. The sweep's rows are in the table."""
    sizes = sorted({size for name, size in found.rows if not reading.is_sweep_pass(name)})
    if not sizes:
        return None
    rows = found.rows
    marks = {(i, c.name, c.size): c for i, c in found.steps}
    figure, panels = plt.subplots(len(sizes), 1, figsize=(10.5, 2.6 + 2.2 * len(sizes)), dpi=110, sharex=True,
                                  squeeze=False)
    tips = {}
    x = list(range(len(points)))
    for panel, size in zip(panels[:, 0], sizes):
        panel.axhline(1, color="grey", linewidth=0.8)
        for (name, row_size), row in rows.items():
            if row_size != size or reading.is_sweep_pass(name):
                continue
            values = row.values
            first = next((v for v in values if v), None)
            if first is None:
                continue
            shown = [(i, v / first) for i, v in enumerate(values) if v]
            gid = f"tip-history-{len(tips)}"
            line, = panel.plot([i for i, _ in shown], [y for _, y in shown], marker="o", markersize=4,
                               linewidth=1.2, label=name, color=comparison.pass_colour(name))
            line.set_gid(gid)
            tips[gid] = [f"{name}, {human_bytes(size)}, {points[i][0]}: {comparison.SHORT[row.by]} "
                         f"{values[i]:.3f}, {y:.3f}x the first commit" for i, y in shown]
            for i, y in shown:
                if (i, name, size) in marks:
                    slower = marks[(i, name, size)].verdict == stats.SLOWER
                    colour = "#c0392b" if slower else "#1e8449"
                    # Hollow where the CPU changed: the machine's step, not the commit's.
                    panel.plot([i], [y], marker="^" if slower else "v", markersize=11, linestyle="none",
                               color=colour, markerfacecolor="none" if i in found.changes else colour)
        panel.set_title(human_bytes(size), fontsize=10, loc="left")
        panel.set_ylabel("over the first commit")
        panel.grid(True, axis="y", alpha=0.3)
    bottom = panels[-1, 0]
    bottom.set_xticks(x)
    bottom.set_xticklabels([label for label, _ in points], rotation=30, ha="right", fontsize=8)
    bottom.set_xlabel("commit, oldest first")
    handles, labels = panels[0, 0].get_legend_handles_labels()
    if handles:
        panels[0, 0].legend(handles, labels, loc="upper left", bbox_to_anchor=(1.01, 1), fontsize=9)
    figure.tight_layout()
    return figure, tips


def history_png(found, points):
    """The chart's PNG bytes, or None without a one-thread row to draw."""
    plt = charts.pyplot()
    drawn = history_figure(plt, found, points)
    if not drawn:
        return None
    buffer = io.BytesIO()
    drawn[0].savefig(buffer, format="png")
    plt.close(drawn[0])
    return buffer.getvalue()


def html_text(found, points):
    page = html_page.Page("Throughput history")
    page.heading(1, "Throughput history")
    page.paragraph(f"{len(points)} commits, oldest first: " + ", ".join(label for label, _ in points) + ".")
    page.add('<nav><a href="#steps">Steps</a><a href="#chart">Chart</a><a href="#table">Every row</a></nav>')
    page.heading(2, "Steps", "steps")
    page.paragraph("Where the comparison with the commit before calls a row slower or faster, beyond its own "
                   "noise floor: at least twice its spread between runs over every commit, and its largest "
                   "move between two runs of one commit.")
    changes = machine_lines(found, points)
    if changes:
        page.paragraph(MACHINES_NOTE)
        page.bullets(changes)
    lines = step_lines(found, points)
    if lines:
        page.bullets(lines)
    else:
        page.paragraph("None: every row within its noise from commit to commit.")
    drawn = history_figure(charts.pyplot(), found, points)
    if drawn:
        figure, tips = drawn
        page.chart(figure, "Each one-thread row's figure (the median over the commit's runs, by the table's counter) "
                   "over the same row's at the first commit, one panel per size; a red ▲ marks a step called slower, a "
                   "green ▼ one called faster, hollow where the CPU changed from the commit before. Hover over a "
                   "point for its figure.", tips, anchor="chart")
    else:
        page.paragraph("No one-thread rows to draw: the table has the thread sweep's.")
    page.heading(2, "Every row", "table")
    page.paragraph("Each row's figure (the median over each commit's runs) by the counter that moved less "
                   "between runs over the whole history (by), oldest commit first; each step marked at its commit.")
    header, table = cells(found, points)
    page.table(header, table, numeric=set(range(2, len(header) - 1)),
               row_css=lambda i: "flag" if any("▲" in c or "▼" in c for c in table[i]) else None)
    return page.text()


def gathered(args, runner):
    """(points, {point index: [results files]}): the saved runs read, or the commits built and run."""
    if args.saved:
        comparison.refuse_repeats("--saved", args.saved)
        points, files = saved_points(args.saved)
        writing.refuse_to_overwrite_any(args.saved, output_paths(args.out))
        return points, files
    points = commits_of(args.revisions, build_runs.ROOT)
    with build_runs.locked_folder(args.out):
        for i in range(len(points)):
            if os.path.exists(build_runs.run_files(args.out, point_name(i), 1)[0]):
                raise ResultsError(f"{args.out} already holds runs: choose another --out or remove them")
        build_runs.uncommitted_changes_note(build_runs.ROOT, "commit them to have them in the history")
        build_runs.say(f"{len(points)} commits, {args.runs} runs each: " + " ".join(label for label, _ in points))
        return points, build_and_run(points, args, runner)


def output_paths(out):
    return [os.path.join(out, name) for name in ("history.md", "history.html", "history.png")]


def write_history(args, runner):
    """The history the command line asks for (args, as history_throughput.py parses them): saved runs
    read, or the commits built and run through runner; its Markdown, page and picture written."""
    outputs = output_paths(args.out)
    points, files = gathered(args, runner)
    found = history(points, files, args.seed)
    build_runs.make_output_folder(args.out)
    picture = history_png(found, points)
    if picture:
        writing.write_atomically(outputs[2], lambda f: f.write(picture))
    elif os.path.isfile(outputs[2]) and not os.path.islink(outputs[2]):
        # An earlier history's picture beside this one's Markdown would be read as this one's.
        try:
            os.unlink(outputs[2])
        except OSError as e:
            raise ResultsError(f"cannot remove the earlier {outputs[2]}: {errors.describe_os_error(e)}") from None
    writing.write_atomically(outputs[0], lambda f: f.write(markdown_text(found, points, picture is not None)),
                             binary=False)
    writing.write_atomically(outputs[1], lambda f: f.write(html_text(found, points)), binary=False)
    for line in machine_lines(found, points):
        print(line)
    for line in step_lines(found, points) or ["no step: every row within its noise from commit to commit"]:
        print(line)
    print(f"Wrote {outputs[0]}, {outputs[1]}" + (f" and {outputs[2]}" if picture else ""))
    called = [(i, c) for i, c in found.steps if c.verdict in FAIL_ON[args.fail_on or "change"]]
    if args.fail_on and called:
        machines = all(i in found.changes for i, _ in called)
        where = f", every one {ANOTHER_CPU} (machines, not commits)" if machines else ""
        build_runs.say(f"--fail-on {args.fail_on}: a step is called " + " or ".join(FAIL_ON[args.fail_on]) + where)
        sys.exit(FAILED_GATE)
