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
import signal
import sys
import time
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

    def project(self, fixtures):
        """A throwaway checkout with a commit per fixture, whose fake suite writes it; [full hashes]."""
        root = self.path("project")
        test_helpers.new_checkout(root, build_runs.PROJECT_MARKER)
        commits = []
        for fixture in fixtures:
            with open(os.path.join(root, "speed.txt"), "w", encoding="utf-8") as f:
                f.write(fixture + "\n" + str(len(commits)))
            git("add", "-A", cwd=root)
            git("commit", "-q", "-m", f"commit {len(commits)}", cwd=root)
            commits.append(git("rev-parse", "HEAD", cwd=root))
        return root, commits

    def fake_cmake(self, built, on_suite=None):
        """A runner that runs git and the suites, and in place of cmake writes the fake suite (the
        build folders it made into built); on_suite(argv) is called before each suite's run."""
        log = self.path("runs.log")

        def runner(argv, cwd=None, stdout=None, stderr=None):
            if on_suite and argv[0].endswith("bswap-throughput"):
                on_suite(argv)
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

        return runner

    def worktrees(self, root):
        return git("worktree", "list", "--porcelain", cwd=root).count("worktree ")

    # Saved runs of one commit on two CPUs would be pooled as if their spread were the commit's
    # noise; and a point whose CPU differs from the one before compares machines. Catches the mixed
    # point read, a change of CPU not said, and its step listed, marked or gated on as a commit's
    # slowdown without the word (or decided by ticks, whose rate differs between machines).
    def test_runs_on_another_cpu_are_never_taken_for_a_commits(self):
        def saved(name, fixture, cpu, commit=None):
            document = test_helpers.load_json(fixture)
            document["context"]["cpu_brand"] = cpu
            if commit:
                document["context"].update(git_commit=commit * 40, git_dirty="no")
            return self.write(name, json.dumps(document))

        status, _, stderr = self.call("--saved", saved("a1.json", OLD, "AMD EPYC", "a"),
                                      saved("a2.json", OLD, "Intel Xeon", "a"), NEW, "--out", self.path("mixed"))
        self.assertEqual(status, 1)
        self.assertEqual(stderr.count("\n"), 1, stderr)
        self.assertIn(f"c01 ({'a' * 12}) mixes runs of two CPUs: AMD EPYC ({self.path('a1.json')}) and Intel Xeon",
                      stderr)
        out = self.path("out")
        status, stdout, stderr = self.call("--saved", OLD, saved("intel.json", NEW, "Intel Xeon"), "--out", out,
                                           "--fail-on", "slower")
        self.assertEqual(status, 3, stderr)
        said = "intel.json: another CPU (AMD EPYC / Intel Xeon): its steps compare machines, not commits"
        self.assertIn(said + "\n", stdout)
        steps = [line for line in stdout.splitlines() if "swap_bytes_sse2/4 KiB" in line]
        self.assertEqual(len(steps), 1, stdout)
        self.assertIn("swap_bytes_sse2/4 KiB slower on another CPU, 1.250x", steps[0])
        self.assertNotIn("by ticks", stdout)
        self.assertIn("every one on another CPU", stderr)
        with open(os.path.join(out, "history.md"), encoding="utf-8") as f:
            markdown = f.read()
        self.assertIn(f"- {said}", markdown)
        self.assertIn("▲ slower on another CPU |", markdown)
        self.assertNotIn("ticks/elem", markdown)
        with open(os.path.join(out, "history.html"), encoding="utf-8") as f:
            self.assertIn("its steps compare machines, not commits", f.read())

    # What is refused before anything is read or run: one line on stderr, status 1, nothing
    # written, from the command as a user runs it. Catches "internal error: NotADirectoryError"
    # for an --out under a file, a numpy ValueError for a negative seed, a file named twice
    # counted as two runs, and suite flags silently dropped with --saved.
    def test_bad_arguments_are_one_line_naming_the_problem(self):
        afile = self.write("afile", "not a folder")
        out = ["--out", self.path("out")]
        cases = {
            "--out under a file": (["--out", os.path.join(afile, "out")], f"{afile} is not a folder"),
            "--out a file": (["--out", afile], f"cannot create {afile}: {afile} is not a folder"),
            "--out empty": (["--out", ""], "--out must not be empty"),
            "--seed -1": (["--seed", "-1", *out], "--seed must not be negative"),
            "--runs x": (["--runs", "x", *out], "argument --runs: invalid int value: 'x'"),
            "--fail-on x": (["--fail-on", "x", *out], "argument --fail-on: invalid choice: 'x'"),
            "a file twice": ([NEW, *out], "--saved names one file twice"),
            "suite flags": ([*out, "--", "--benchmark_filter=x"], "--benchmark_filter=x: suite flags are for the runs"),
        }
        for name, (extra, words) in cases.items():
            with self.subTest(name):
                args = ["--saved", OLD, NEW, *extra]
                result = test_helpers.run_script("history_throughput.py", *args)
                self.assert_one_error_line(result, "history_throughput", words)
                self.assertNotIn("internal error", result.stderr)
                self.assertFalse(os.path.exists(self.path("out")))

    # Commits built and run in turn: each commit built once in a worktree removed afterwards, the
    # runs going round the commits oldest first and then newest first, and the slowdown found at
    # the commit that made it. Catches a worktree left behind, the rounds always in one order (a
    # drifting host then reads as a step), the step put anywhere but its commit, and no word that
    # the checkout's uncommitted changes are in none of the commits built.
    @NEEDS_GIT
    def test_commits_are_built_once_run_in_turn_and_the_slowdown_found_at_its_commit(self):
        root, commits = self.project((OLD, OLD, NEW, NEW))
        with open(os.path.join(root, build_runs.PROJECT_MARKER), "a", encoding="utf-8") as f:
            f.write("# not committed\n")
        built = []
        out = self.path("out")
        with mock.patch.object(build_runs, "ROOT", root):
            status, stdout, stderr = self.call(f"{commits[0]}..{commits[-1]}", "--runs", 2, "--out", out,
                                               runner=self.fake_cmake(built))
        self.assertEqual(status, 0, stderr)
        self.assertIn("note: the checkout has uncommitted changes; a git revision is built from its commit alone, "
                      "without them", stderr)
        self.assertEqual(len(built), 4)
        self.assertEqual(self.worktrees(root), 1)
        with open(self.path("runs.log"), encoding="utf-8") as f:
            ran = [line.strip() for line in f]
        self.assertEqual(len(ran), 8)
        # Round 1 oldest first, round 2 newest first.
        self.assertEqual(ran[:4], [OLD, OLD, NEW, NEW])
        self.assertEqual(ran[4:], [NEW, NEW, OLD, OLD])
        steps = [line for line in stdout.splitlines() if " slower, " in line]
        self.assertEqual(len(steps), 1, stdout)
        self.assertTrue(steps[0].startswith(commits[2][:12]), steps[0])

    # A run killed before its cleanup (SIGKILL, a lost machine) leaves its worktrees registered
    # with git, which then refuses to add them again. Catches the next run into the folder failing
    # with "exit status 128 (git worktree)" and no hint, a worktree outside the folder touched, and
    # a folder there that git does not know (someone's files) built over.
    @NEEDS_GIT
    def test_worktrees_a_killed_run_left_are_removed_by_the_next(self):
        root, commits = self.project((OLD, NEW))
        out = self.path("out")
        left = [os.path.join(out, "worktrees", f"c{i + 1:02d}-{sha[:12]}") for i, sha in enumerate(commits)]
        elsewhere = self.path("elsewhere", "worktrees", f"c01-{commits[0][:12]}")
        for path in (*left, elsewhere):
            git("worktree", "add", "-q", "--detach", path, commits[0], cwd=root)
        shutil.rmtree(left[1])  # one gone too, still registered
        with mock.patch.object(build_runs, "ROOT", root):
            status, _, stderr = self.call(*commits, "--runs", 1, "--out", out, runner=self.fake_cmake([]))
            self.assertEqual(status, 0, stderr)
            self.assertEqual(stderr.count("note: removed the worktree"), 2, stderr)
            self.assertIn(f"note: removed the worktree {left[0]}, left by an earlier run", stderr)
            self.assertEqual(self.worktrees(root), 2)  # the checkout and the one elsewhere
            self.assertTrue(os.path.isdir(elsewhere))
            plain = self.path("plain")
            os.makedirs(os.path.join(plain, "worktrees", f"c02-{commits[1][:12]}"))
            status, _, stderr = self.call(*commits, "--runs", 1, "--out", plain, runner=self.fake_cmake([]))
        self.assertEqual(status, 1)
        self.assertEqual(stderr.splitlines()[-1],
                         f"history_throughput: {os.path.join(plain, 'worktrees', 'c02-' + commits[1][:12])} already "
                         "exists (not a git worktree: files of yours?): remove it, or choose another --out")

    # Ctrl-C, SIGTERM and SIGHUP while a suite runs: the runs stop, the worktrees go and the exit
    # status is 128 plus the signal's number. Catches Ctrl-C ending with 1 (read as a failed
    # history, not an interrupted one), a traceback, and a worktree left behind.
    @NEEDS_GIT
    def test_a_signal_ends_with_128_plus_its_number_and_removes_the_worktrees(self):
        root, commits = self.project((OLD, NEW))
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            self.addCleanup(signal.signal, signum, signal.getsignal(signum))
        # Ctrl-C as an interactive shell leaves it, even where this test's parent ignores SIGINT.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        cases = {signal.SIGINT: (130, "interrupted"), signal.SIGTERM: (143, "ended by SIGTERM"),
                 signal.SIGHUP: (129, "ended by SIGHUP")}
        for signum, (expected, message) in cases.items():
            name = signal.Signals(signum).name
            with self.subTest(name), mock.patch.object(build_runs, "ROOT", root):
                def on_suite(argv, signum=signum):
                    os.kill(os.getpid(), signum)
                    for _ in range(100):  # the handler runs at the next instruction; never a run
                        time.sleep(0.01)

                out = self.path(f"out-{name}")
                status, _, stderr = self.call(*commits, "--out", out, runner=self.fake_cmake([], on_suite))
                self.assertEqual(status, expected, stderr)
                self.assertEqual(stderr.splitlines()[-1], f"history_throughput: {message}")
                self.assertNotIn("Traceback", stderr)
                self.assertEqual(self.worktrees(root), 1)
                self.assertFalse(os.path.exists(os.path.join(out, "worktrees")))

    # A range must be one line of commits from A to B, as the steps are read along it. Catches a
    # three-dot range (both sides of a fork) or a range whose A is not B's ancestor (git lists the
    # commits of B alone) built as a history, and one whose A came in from a side branch, which B's
    # first parents pass by: each is one line naming why, and nothing built.
    @NEEDS_GIT
    def test_ranges_that_are_no_line_of_commits_are_refused(self):
        root, commits = self.project((OLD, NEW))
        base, main = (sha[:12] for sha in commits)
        git("checkout", "-q", "-b", "side", base, cwd=root)
        git("commit", "-q", "--allow-empty", "-m", "side", cwd=root)
        side = git("rev-parse", "--short=12", "HEAD", cwd=root)
        git("checkout", "-q", "main", cwd=root)
        git("merge", "-q", "--no-ff", "-m", "merge", "side", cwd=root)
        cases = {f"{base}...{main}": "is a three-dot range (the commits on either side of a fork)",
                 f"{main}..{base}": f"{main} is not an ancestor of {base} (git merge-base --is-ancestor)",
                 f"{side}..{main}": f"{side} is not an ancestor of {main}",
                 f"{side}..HEAD": f"{side} is not on HEAD's first-parent line (it was merged in from a side branch)"}
        built = []
        with mock.patch.object(build_runs, "ROOT", root):
            for revision, words in cases.items():
                with self.subTest(revision):
                    status, _, stderr = self.call(revision, "--out", self.path("out"), runner=self.fake_cmake(built))
                    self.assertEqual(status, 1)
                    self.assertTrue(stderr.startswith(f"history_throughput: '{revision}'"), stderr)
                    self.assertIn(words, stderr)
                    self.assertEqual(stderr.count("\n"), 1, stderr)
        self.assertEqual(built, [])
        self.assertFalse(os.path.exists(self.path("out")))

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
