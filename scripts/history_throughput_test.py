"""history_throughput.py: a row's figure over commits, its steps marked at the right commit.

On saved runs (the comparison's fixtures: swap_bytes_sse2/4096 is 1.25x slower and
swap_bytes_ssse3/4096 0.8x in the new one) and on commits of a throwaway repository whose fake
suite gets slower at one commit.
"""

import contextlib
import io
import json
import os
import shutil
import sys
import unittest
from unittest import mock

import history_throughput
from bswap_results import build_runs, cli, history
import test_helpers
from test_helpers import git

OLD = test_helpers.testdata("compare_old.json")
NEW = test_helpers.testdata("compare_new.json")
NEEDS_GIT = unittest.skipUnless(shutil.which("git"), "git is not installed")

# A suite that writes the fixture its commit's marker names, and logs which commit ran.
FAKE_SUITE = """#!{python}
import os, shutil, sys
here = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[0])))))
with open(os.path.join(here, "speed.txt")) as f:
    fixture = f.read().splitlines()[0]
out = [a.split("=", 1)[1] for a in sys.argv if a.startswith("--benchmark_out=")][0]
shutil.copyfile(fixture, out)
with open({log!r}, "a") as f:
    f.write(fixture + "\\n")
"""


class History(test_helpers.ScratchTestCase):
    def call(self, *args, runner=build_runs.run_command):
        stdout, stderr = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr), \
                self.assertRaises(SystemExit) as exit:
            cli.run("history_throughput", lambda argv: history_throughput.main(argv, runner),
                    ["history_throughput.py", *map(str, args)])
            sys.exit(0)
        return exit.exception.code, stdout.getvalue(), stderr.getvalue()

    # Saved runs, one point each: the steps are marked at the point where they happen and listed,
    # and --fail-on gates on them. Catches a step put at the commit before, a no-change row marked,
    # and "slower" with exit status 0 under --fail-on.
    def test_saved_runs_mark_each_step_at_its_commit(self):
        out = self.path("out")
        # The third point a run of its own: one file named twice is refused.
        again = self.write("new-again.json", json.dumps(test_helpers.load_json(NEW)))
        status, stdout, stderr = self.call("--saved", OLD, NEW, again, "--out", out, "--fail-on", "slower")
        self.assertEqual(status, 3, stderr)
        with open(os.path.join(out, "history.md"), encoding="utf-8") as f:
            markdown = f.read()
        rows = {line.split("|")[1].strip(" `"): [c.strip() for c in line.split("|")[3:-1]]
                for line in markdown.splitlines() if line.startswith("| `") and "4 KiB" in line}
        self.assertEqual(rows["swap_bytes_sse2"][1].split(" ", 1)[1], "▲ slower")
        self.assertNotIn("▲", rows["swap_bytes_sse2"][0] + rows["swap_bytes_sse2"][2])
        self.assertEqual(rows["swap_bytes_ssse3"][1].split(" ", 1)[1], "▼ faster")
        self.assertNotIn("▲", rows["inplace_copy"][1])
        self.assertIn("swap_bytes_sse2/4 KiB slower, 1.250x the commit before", stdout)
        self.assertTrue(os.path.exists(os.path.join(out, "history.html")))
        # The picture the Markdown shows is there, and each row names the one counter it is decided by.
        self.assertIn("](history.png)", markdown)
        self.assertTrue(os.path.getsize(os.path.join(out, "history.png")) > 0)
        self.assertIn(rows["swap_bytes_sse2"][-1], ("cycles/elem", "vs_limit"))
        self.assertIn(f"by {rows['swap_bytes_sse2'][-1].replace('cycles/elem', 'cycles_per_element')})", stdout)
        status, _, stderr = self.call("--saved", NEW, again, "--out", self.path("same"), "--fail-on", "change")
        self.assertEqual(status, 0, stderr)

    # Saved runs of one clean commit, given one after another, are one point's runs; a run from a
    # dirty tree of that commit, or not next to them, is a point of its own. Catches each run of a
    # commit compared with the next run of the same commit (a step from nothing but noise), and a
    # dirty tree's run mixed in with the commit's.
    def test_saved_runs_of_one_clean_commit_are_one_points_runs(self):
        def saved(name, fixture, commit, dirty):
            document = test_helpers.load_json(fixture)
            document["context"].update(git_commit=commit * 40, git_dirty=dirty)
            return self.write(name, json.dumps(document))

        files = [saved("a1.json", OLD, "a", "no"), saved("a2.json", OLD, "a", "no"),
                 saved("a3.json", OLD, "a", "yes"), saved("b1.json", NEW, "b", "no"),
                 saved("b2.json", NEW, "b", "no"), saved("a4.json", OLD, "a", "no")]
        points, grouped = history.saved_points(files)
        self.assertEqual([label for label, _ in points], ["a" * 12, "a" * 12, "b" * 12, "a" * 12])
        self.assertEqual([len(grouped[i]) for i in range(len(points))], [2, 1, 2, 1])
        status, _, stderr = self.call("--saved", files[0], files[1], "--out", self.path("one"))
        self.assertEqual(status, 1)
        self.assertIn("runs of one commit", stderr)

    # Commits built and run in turn: each commit built once in a worktree removed afterwards, the
    # runs going round the commits oldest first and then newest first, and the slowdown found at
    # the commit that made it. Catches a worktree left behind, the rounds always in one order (a
    # drifting host then reads as a step), and the step put anywhere but its commit.
    @NEEDS_GIT
    def test_commits_are_built_once_run_in_turn_and_the_slowdown_found_at_its_commit(self):
        root = self.path("project")
        test_helpers.new_checkout(root, build_runs.PROJECT_MARKER)
        commits = []
        for fixture in (OLD, OLD, NEW, NEW):
            with open(os.path.join(root, "speed.txt"), "w", encoding="utf-8") as f:
                f.write(fixture + "\n" + str(len(commits)))
            git("add", "-A", cwd=root)
            git("commit", "-q", "-m", f"commit {len(commits)}", cwd=root)
            commits.append(git("rev-parse", "HEAD", cwd=root))
        log = self.path("runs.log")
        built = []

        def runner(argv, cwd=None, stdout=None, stderr=None):
            if argv[0] != "cmake":
                return build_runs.run_command(argv, cwd, stdout, stderr)
            if argv[1] == "--build":
                built.append(cwd)
                binary = os.path.join(cwd, "build", argv[3], "throughput", "bswap-throughput")
                os.makedirs(os.path.dirname(binary), exist_ok=True)
                with open(binary, "w", encoding="utf-8") as f:
                    f.write(FAKE_SUITE.format(python=sys.executable, log=log))
                os.chmod(binary, 0o755)
            return 0

        out = self.path("out")
        with mock.patch.object(build_runs, "ROOT", root):
            status, stdout, stderr = self.call(f"{commits[0]}..{commits[-1]}", "--runs", 2, "--out", out,
                                               runner=runner)
        self.assertEqual(status, 0, stderr)
        self.assertEqual(len(built), 4)
        self.assertEqual(git("worktree", "list", "--porcelain", cwd=root).count("worktree "), 1)
        with open(log, encoding="utf-8") as f:
            ran = [line.strip() for line in f]
        self.assertEqual(len(ran), 8)
        # Round 1 oldest first, round 2 newest first.
        self.assertEqual(ran[:4], [OLD, OLD, NEW, NEW])
        self.assertEqual(ran[4:], [NEW, NEW, OLD, OLD])
        steps = [line for line in stdout.splitlines() if " slower, " in line]
        self.assertEqual(len(steps), 1, stdout)
        self.assertTrue(steps[0].startswith(commits[2][:12]), steps[0])

    # Catches a bad range or too few commits going on to build anything.
    @NEEDS_GIT
    def test_bad_revisions_fail_in_one_line(self):
        root = self.path("project")
        test_helpers.new_checkout(root, build_runs.PROJECT_MARKER)
        git("add", "-A", cwd=root)
        git("commit", "-q", "-m", "one", cwd=root)
        with mock.patch.object(build_runs, "ROOT", root):
            for args, words in ((["HEAD"], "two commits or more"), (["nosuch"], "is not a commit here"),
                                (["-x"], "unrecognized arguments"), ([], "give revisions")):
                with self.subTest(args=args):
                    status, _, stderr = self.call(*args, "--out", self.path("out"))
                    self.assertEqual(status, 1)
                    self.assertIn(words, stderr)
                    self.assertEqual(stderr.count("\n"), 1, stderr)
        self.assertFalse(os.path.exists(self.path("out", "history.md")))


if __name__ == "__main__":
    unittest.main()
