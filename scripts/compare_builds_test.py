"""compare_builds.py with fake suites: small scripts in place of bswap-throughput that log who ran
with which arguments and write a minimal results file. The comparison is a fake too, which records
its arguments; cmake is never run (the builds' commands go to a recording runner), git only on a
throwaway repository."""

import contextlib
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
from unittest import mock

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import compare_builds
from bswap_results import build_runs, cli, errors
import test_helpers
from test_helpers import git

PROGRAM = "compare_builds"
SUITE = os.path.join("throughput", "bswap-throughput")
PARALLEL = str(build_runs.build_jobs())
NEEDS_GIT = unittest.skipUnless(shutil.which("git"), "git is not installed")

FAKE_SUITE = """#!{python}
import json, os, signal, sys, time
signal.signal(signal.SIGINT, signal.SIG_DFL)  # Ctrl-C ends it quietly, as it would the suite
with open({log!r}, "a") as f:
    f.write(json.dumps([{side!r}, os.getpid(), sys.argv[1:]]) + "\\n")
out = [a.split("=", 1)[1] for a in sys.argv if a.startswith("--benchmark_out=")][0]
with open(out, "w") as f:
    f.write('{{"context": {{}}, "benchmarks": []}}')
print("console of", {side!r})
if {hang}:
    # A child of its own, as the suite's threads or a build's compilers: it must end with the run.
    import subprocess
    child = subprocess.Popen([sys.executable, "-c", "import signal, time; signal.signal(signal.SIGINT, signal.SIG_DFL); "
                              "time.sleep(60)"])
    with open({log!r} + ".child", "w") as f:
        f.write(str(child.pid))
    time.sleep(60)
sys.exit({status})
"""

FAKE_COMPARE = """import json, sys
with open({record!r}, "w") as f:
    json.dump(sys.argv[1:], f)
sys.exit({status})
"""


class CompareBuilds(test_helpers.ScratchTestCase):
    def setUp(self):
        super().setUp()
        # Names are looked up as folders first: none of the caller's may stand in for a preset.
        previous = os.getcwd()
        os.chdir(self.folder.name)
        self.addCleanup(os.chdir, previous)
        self.log = self.path("runs.log")
        self.record = self.path("compare.json")

    def suite(self, folder, side, status=0, hang=False):
        """A build folder whose suite is the fake; returns the folder."""
        os.makedirs(os.path.join(folder, "throughput"), exist_ok=True)
        binary = os.path.join(folder, SUITE)
        with open(binary, "w", encoding="utf-8") as f:
            f.write(FAKE_SUITE.format(python=sys.executable, log=self.log, side=side, hang=hang, status=status))
        os.chmod(binary, 0o755)
        return folder

    def fake_build_of_b(self):
        """A runner that runs git for real and, for cmake, puts side b's fake suite where the build
        of a revision's worktree would put it."""
        def runner(argv, cwd=None, stdout=None, stderr=None):
            if argv[0] != "cmake":
                return build_runs.run_command(argv, cwd, stdout, stderr)
            if argv[1] == "--build":
                self.suite(os.path.join(cwd, "build", argv[3]), "b")
            return 0
        return runner

    def fake_comparison(self, status=0):
        script = self.write("fake_compare.py", FAKE_COMPARE.format(record=self.record, status=status))
        patcher = mock.patch.object(build_runs, "COMPARE_SCRIPT", script)
        patcher.start()
        self.addCleanup(patcher.stop)

    def project(self):
        """A git repository with presets release and clang (and a hidden base), a branch called clang
        and a tag v1; the comparison's fake. Returns (root, commit)."""
        root = self.path("project")
        os.mkdir(root)
        presets = {"configurePresets": [{"name": "base", "hidden": True}, {"name": "release", "inherits": "base"},
                                        {"name": "clang", "inherits": "release"}]}
        with open(os.path.join(root, "CMakePresets.json"), "w", encoding="utf-8") as f:
            json.dump(presets, f)
        test_helpers.new_checkout(root, build_runs.PROJECT_MARKER)
        git("add", "CMakePresets.json", build_runs.PROJECT_MARKER, cwd=root)
        git("commit", "-q", "-m", "presets", cwd=root)
        git("branch", "clang", cwd=root)
        git("tag", "v1", cwd=root)
        return root, git("rev-parse", "HEAD", cwd=root)

    def call(self, *args, runner=build_runs.run_command):
        """main in this process, as the command line runs it; (exit status, stderr)."""
        stderr = io.StringIO()
        with contextlib.redirect_stderr(stderr), self.assertRaises(SystemExit) as exit:
            cli.run(PROGRAM, lambda argv: compare_builds.main(argv, runner), ["compare_builds.py", *map(str, args)])
        return exit.exception.code, stderr.getvalue()

    def runs(self):
        """[(side, pid, arguments)] of the fake suites' runs, in order."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [tuple(json.loads(line)) for line in f]

    @staticmethod
    def kill_group(process):
        """Whatever is left of a session started for a test, a run it left behind included."""
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        process.wait()

    def assert_last_line_is_the_error(self, stderr, message):
        self.assertNotIn("Traceback", stderr)
        self.assertEqual(stderr.splitlines()[-1], f"{PROGRAM}: {message}", stderr)

    # Catches runs in blocks (all A, then all B), pairs that do not alternate who goes first, runs
    # writing over each other, suite flags dropped, and the comparison given other files or status.
    def test_runs_alternate_and_get_the_suite_flags(self):
        a, b = self.suite(self.path("build-a"), "a"), self.suite(self.path("build-b"), "b")
        self.fake_comparison(status=4)
        flags = ["--benchmark_filter=avx2", "--benchmark_repetitions=3"]
        for runs, order in ((1, "ab"), (2, "abba"), (3, "abbaab")):
            with self.subTest(runs=runs):
                out = self.path(f"out{runs}")
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(self.log)
                status, stderr = self.call(a, b, "--runs", runs, "--out", out, "--seed", 9, "--", *flags)
                self.assertEqual(status, 4, stderr)
                self.assertIn(f"{PROGRAM}: A = build folder {a}\n", stderr)
                self.assertIn(f"{PROGRAM}: B = build folder {b}\n", stderr)
                done = self.runs()
                self.assertEqual("".join(side for side, _, _ in done), order)
                count = {"a": 0, "b": 0}
                for side, _, arguments in done:
                    count[side] += 1
                    stem = os.path.join(out, f"{side}-{count[side]:02d}")
                    self.assertEqual(arguments, [f"--benchmark_out={stem}.json", "--benchmark_out_format=json",
                                                 "--benchmark_display_aggregates_only=true", *flags])
                    with open(stem + ".txt", encoding="utf-8") as f:
                        self.assertEqual(f.read(), f"console of {side}\n")
                progress = [line for line in stderr.splitlines() if line.startswith(f"{PROGRAM}: run ")]
                self.assertEqual([line.split(",")[0] for line in progress],
                                 [f"{PROGRAM}: run {i}/{len(order)}: {side.upper()} ({a if side == 'a' else b})"
                                  for i, side in enumerate(order, 1)])
                self.assertTrue(all(", elapsed " in line and " left" in line for line in progress[1:]), progress)
                files = {side: [os.path.join(out, f"{side}-{k:02d}.json") for k in range(1, runs + 1)] for side in "ab"}
                self.assertEqual(test_helpers.load_json(self.record),
                                 ["--old", *files["a"], "--new", *files["b"], "--out", out, "--seed", "9"])
        # Without a repetitions flag of the user's, each run takes the default five.
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self.log)
        self.call(a, b, "--runs", 1, "--out", self.path("default"), "--", "--benchmark_filter=avx2")
        self.assertEqual([arguments[3:] for _, _, arguments in self.runs()],
                         [["--benchmark_repetitions=5", "--benchmark_filter=avx2"]] * 2)

    # Catches a name taken for the wrong kind (a branch called like a preset, a hidden preset), a
    # wrong binary, or build commands that are not the documented ones.
    @NEEDS_GIT
    def test_names_resolve_to_a_folder_a_preset_or_a_revision(self):
        root, commit = self.project()
        folder = self.suite(self.path("build-gcc"), "a")
        os.mkdir(self.path("empty"))
        out = self.path("out")
        scratch = os.path.join(out, "worktrees", f"b-{commit[:12]}")
        cmake = [["cmake", "--preset", "{preset}"],
                 ["cmake", "--build", "--preset", "{preset}", "--target", "bswap-throughput", "--parallel", PARALLEL]]

        def builds(preset, cwd):
            return [([arg.format(preset=preset) for arg in argv], cwd) for argv in cmake]

        cases = {
            folder: ("build folder", os.path.join(folder, SUITE), [], None),
            "clang": ("preset", os.path.join(root, "build", "clang", SUITE), builds("clang", root), None),
            "v1": ("revision", os.path.join(scratch, "build", "release", SUITE),
                   [(["git", "worktree", "add", "--detach", scratch, commit], root), *builds("release", scratch)],
                   (["git", "worktree", "remove", "--force", scratch], root)),
        }
        for name, (kind, binary, steps, removal) in cases.items():
            with self.subTest(name):
                build = build_runs.resolve("b", name, root, out)
                self.assertEqual((build.kind, build.binary, build.steps, build.removal), (kind, binary, steps, removal))
        self.assertEqual(build_runs.resolve("b", "HEAD", root, out).worktree, scratch)

        refused = {
            "base": "'base' is neither a build folder, a preset nor a git revision",
            "no-such-thing": "'no-such-thing' is neither a build folder, a preset nor a git revision",
            self.path("empty"): "is neither a build folder (it has no executable throughput/bswap-throughput)",
            "-x": "'-x' starts with '-'",
            "--output=x": "starts with '-'",
        }
        for name, fragment in refused.items():
            with self.subTest(name):
                with self.assertRaises(errors.ResultsError) as refusal:
                    build_runs.resolve("a", name, root, out)
                self.assertTrue(str(refusal.exception).startswith("A: "), refusal.exception)
                self.assertIn(fragment, str(refusal.exception))

    # Catches a preset built elsewhere than the project, a revision not built in its worktree, a
    # worktree left behind after a success, a failed run or a failed build (or removed despite
    # --keep-worktrees), and a kept one still registered: removing the output folder then left git
    # listing a worktree at a missing path.
    @NEEDS_GIT
    def test_builds_run_their_commands_and_worktrees_are_removed(self):
        root, commit = self.project()
        self.fake_comparison()
        for case in ("removed", "kept", "run fails", "build fails"):
            with self.subTest(case):
                out = self.path(case.replace(" ", "-"))
                scratch = os.path.join(out, "worktrees", f"b-{commit[:12]}")
                commands = []

                # build_runs.run_command's parameters, then this case's, bound as defaults.
                def runner(argv, cwd=None, stdout=None, stderr=None, case=case, commands=commands):
                    if argv[0] != "cmake":
                        return build_runs.run_command(argv, cwd, stdout, stderr)
                    commands.append((argv[:2], cwd))
                    if argv[1] == "--build":
                        side = "a" if cwd == root else "b"
                        if side == "b" and case == "build fails":
                            return 2
                        failing = side == "b" and case == "run fails"
                        self.suite(os.path.join(cwd, "build", argv[3]), side, status=3 if failing else 0)
                    return 0

                with contextlib.suppress(FileNotFoundError):
                    os.unlink(self.log)
                keep = ["--keep-worktrees"] if case == "kept" else []
                with mock.patch.object(build_runs, "ROOT", root):
                    status, stderr = self.call("clang", "v1", "--runs", 1, "--out", out, *keep, runner=runner)
                self.assertIn(f"{PROGRAM}: B = revision v1 (commit {commit[:12]})\n", stderr)
                expected = [(["cmake", "--preset"], root), (["cmake", "--build"], root),
                            (["cmake", "--preset"], scratch), (["cmake", "--build"], scratch)]
                self.assertEqual(commands, expected)
                self.assertEqual(os.path.exists(scratch), case == "kept", stderr)
                worktrees = git("worktree", "list", "--porcelain", cwd=root).count("worktree ")
                self.assertEqual(worktrees, 1)
                if case == "kept":
                    self.assertTrue(os.path.isfile(os.path.join(scratch, "CMakePresets.json")))
                sides = "".join(side for side, _, _ in self.runs())
                if case in ("removed", "kept"):
                    self.assertEqual((status, sides), (0, "ab"), stderr)
                elif case == "run fails":
                    self.assertEqual((status, sides), (1, "ab"))
                    self.assert_last_line_is_the_error(stderr, f"run 2/2: B (v1) failed with exit status 3; its "
                                                               f"output is in {os.path.join(out, 'b-01.txt')}")
                else:
                    self.assertEqual((status, sides), (1, ""))
                    self.assert_last_line_is_the_error(
                        stderr, f"B: building revision v1 (commit {commit[:12]}) failed with exit status 2 "
                                f"(cmake --build); see {os.path.join(out, 'build-b.log')}")

    # Catches the runs going on after one fails, or the comparison run on what is there.
    def test_a_failing_run_stops_everything(self):
        a, b = self.suite(self.path("build-a"), "a"), self.suite(self.path("build-b"), "b", status=3)
        self.fake_comparison()
        out = self.path("out")
        status, stderr = self.call(a, b, "--runs", 3, "--out", out)
        self.assertEqual(status, 1)
        self.assert_last_line_is_the_error(
            stderr, f"run 2/6: B ({b}) failed with exit status 3; its output is in {os.path.join(out, 'b-01.txt')}")
        self.assertEqual([side for side, _, _ in self.runs()], ["a", "b"])
        self.assertFalse(os.path.exists(self.record))

    # On the command line: what is refused before anything runs is one line, status 1, and leaves
    # the output folder as it was (or not created). Catches old runs mixed with new ones.
    def test_bad_command_lines_are_one_line_and_run_nothing(self):
        a, b = self.suite(self.path("build-a"), "a"), self.suite(self.path("build-b"), "b")
        earlier = self.path("earlier")
        os.mkdir(earlier)
        self.write(os.path.join("earlier", "a-01.json"), "{}")
        out = self.path("out")
        afile = self.write("afile", "not a folder")
        cases = {
            "--runs 0": ((a, b, "--runs", "0", "--out", out), "--runs must be from 1 to 100"),
            "--runs 101": ((a, b, "--runs", "101", "--out", out), "--runs must be from 1 to 100"),
            "a name starting with -": (("-1", b, "--out", out), "A: '-1' starts with '-'"),
            "neither": ((a, "no-such-build", "--out", out),
                        "B: 'no-such-build' is neither a build folder, a preset nor a git revision"),
            "earlier runs": ((a, b, "--out", earlier), f"{earlier} already holds runs (a-01.json)"),
            "the suite's output set": ((a, b, "--out", out, "--", "--benchmark_out=x.json"), "--benchmark_out=x.json"),
            "--out under a file": ((a, b, "--out", os.path.join(afile, "out")),
                                   f"cannot create {os.path.join(afile, 'out')}: {afile} is not a folder"),
        }
        before = test_helpers.snapshot(earlier)
        for name, (args, fragment) in cases.items():
            with self.subTest(name):
                result = test_helpers.run_script("compare_builds.py", *args)
                self.assert_one_error_line(result, PROGRAM, fragment)
                self.assertEqual(self.runs(), [])
                self.assertFalse(os.path.exists(out))
        self.assertEqual(test_helpers.snapshot(earlier), before)

    # Ctrl-C, SIGTERM and SIGHUP to compare_builds alone end the run and everything it started.
    # Catches a signal leaving the run going (it wrote its results afterwards) or a child of it
    # (a build's compilers kept building), a traceback, or an exit status that says it failed.
    def test_a_signal_stops_the_run_and_what_it_started(self):
        cases = {signal.SIGINT: (130, "interrupted"), signal.SIGTERM: (143, "ended by SIGTERM"),
                 signal.SIGHUP: (129, "ended by SIGHUP")}
        for signum, (status, message) in cases.items():
            with self.subTest(signal.Signals(signum).name):
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(self.log)
                name = signal.Signals(signum).name
                a = self.suite(self.path(f"build-a-{name}"), "a", hang=True)
                b = self.suite(self.path(f"build-b-{name}"), "b")
                process = subprocess.Popen([sys.executable, os.path.join(test_helpers.SCRIPTS, "compare_builds.py"),
                                            a, b, "--out", self.path(f"out-{name}")], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, text=True, env=test_helpers.ENV,
                                           start_new_session=True)
                self.addCleanup(self.kill_group, process)
                for _ in range(200):  # the suite has started once it logged its child
                    if os.path.exists(self.log + ".child") and os.path.getsize(self.log + ".child"):
                        break
                    if process.poll() is not None:
                        break
                    time.sleep(0.05)
                if not self.runs():
                    process.kill()
                    self.fail("the fake suite never started: " + process.communicate()[1])
                # To compare_builds alone: a terminal's Ctrl-C would reach the run's group too, but
                # the run must end even when it does not.
                os.kill(process.pid, signum)
                _, stderr = process.communicate(timeout=20)
                self.assertEqual(process.returncode, status, stderr)
                self.assert_last_line_is_the_error(stderr, message)
                with open(self.log + ".child", encoding="utf-8") as f:
                    child = int(f.read())
                os.unlink(self.log + ".child")
                for pid in (self.runs()[0][1], child):
                    for _ in range(100):  # an orphan is reaped by init a moment after it dies
                        if not os.path.exists(f"/proc/{pid}") or " Z " in open(f"/proc/{pid}/stat").read():
                            break
                        time.sleep(0.05)
                    self.assertFalse(os.path.exists(f"/proc/{pid}") and " Z " not in open(f"/proc/{pid}/stat").read(),
                                     f"process {pid} outlived the run")
                self.assertEqual([side for side, _, _ in self.runs()], ["a"])
                self.assertFalse(os.path.exists(os.path.join(self.path(f"out-{name}"), "a-01.json.tmp")))

    # Two runs into one folder would each compare the other's runs as their own. Catches the second
    # run going on while the first holds the folder.
    def test_a_folder_another_run_uses_is_refused(self):
        out = self.path("shared")
        os.mkdir(out)
        lock = build_runs.lock_folder(out)
        self.addCleanup(os.close, lock)
        a, b = self.suite(self.path("build-a"), "a"), self.suite(self.path("build-b"), "b")
        self.fake_comparison()
        status, stderr = self.call(a, b, "--runs", 1, "--out", out)
        self.assertEqual(status, 1)
        self.assert_last_line_is_the_error(stderr, f"another compare_builds run is using {out}: wait for it or "
                                                   "choose another --out")
        self.assertEqual(self.runs(), [])

    # A run killed before its cleanup (SIGKILL) leaves its worktree registered with git, which then
    # refuses to add it again. Catches the next run into the folder failing with "exit status 128
    # (git worktree)" and no hint, and a folder kept by --keep-worktrees (no longer a worktree)
    # removed or built over rather than refused.
    @NEEDS_GIT
    def test_a_worktree_a_killed_run_left_is_removed_by_the_next(self):
        root, commit = self.project()
        self.fake_comparison()
        a = self.suite(self.path("build-a"), "a")
        out = self.path("out")
        scratch = os.path.join(out, "worktrees", f"b-{commit[:12]}")
        git("worktree", "add", "-q", "--detach", scratch, commit, cwd=root)

        runner = self.fake_build_of_b()

        with mock.patch.object(build_runs, "ROOT", root):
            status, stderr = self.call(a, "v1", "--runs", 1, "--out", out, runner=runner)
            self.assertEqual(status, 0, stderr)
            self.assertIn(f"{PROGRAM}: note: removed the worktree {scratch}, left by an earlier run", stderr)
            self.assertEqual(git("worktree", "list", "--porcelain", cwd=root).count("worktree "), 1)
            kept = self.path("kept")
            status, stderr = self.call(a, "v1", "--runs", 1, "--out", kept, "--keep-worktrees", runner=runner)
            self.assertEqual(status, 0, stderr)
            for name in ("a-01.json", "b-01.json"):
                os.unlink(os.path.join(kept, name))
            status, stderr = self.call(a, "v1", "--runs", 1, "--out", kept, runner=runner)
        self.assertEqual(status, 1)
        kept_tree = os.path.join(kept, "worktrees", f"b-{commit[:12]}")
        self.assert_last_line_is_the_error(stderr, f"{kept_tree} already exists (kept by --keep-worktrees?): remove "
                                                   "it, or choose another --out")
        self.assertTrue(os.path.isfile(os.path.join(kept_tree, "CMakePresets.json")))

    # Catches a build with as many jobs as the machine has CPUs, under a taskset or a cpuset that
    # gives it fewer, and JOBS ignored.
    def test_builds_take_the_cpus_they_may_use_or_jobs(self):
        with mock.patch.dict(os.environ, {"JOBS": "3"}):
            self.assertEqual(build_runs.build_jobs(), 3)
        for bad in ("", "0", "many", "-2"):
            with mock.patch.dict(os.environ, {"JOBS": bad}), mock.patch.object(os, "sched_getaffinity",
                                                                              return_value={0, 5}):
                self.assertEqual(build_runs.build_jobs(), 2, bad)

    # Installed inside another repository, the scripts' folder is in that repository: its commits
    # are not this project's. Catches "git worktree add" run there, and a note missing when the
    # checkout has changes that a revision leaves out.
    @NEEDS_GIT
    def test_only_a_checkout_of_this_project_builds_revisions(self):
        root, commit = self.project()
        other = self.path("other")
        os.mkdir(other)
        git("init", "-q", cwd=other)
        git("commit", "-q", "--allow-empty", "-m", "unrelated", cwd=other)
        with mock.patch.object(build_runs, "ROOT", other):
            status, stderr = self.call("HEAD", "HEAD~0", "--out", self.path("out-other"))
        self.assertEqual(status, 1)
        self.assertIn("is not a checkout of this project", stderr)
        self.assertEqual(git("worktree", "list", "--porcelain", cwd=other).count("worktree "), 1)
        # A change not committed in the checkout: said before a revision is built without it.
        with open(os.path.join(root, "CMakePresets.json"), "a", encoding="utf-8") as f:
            f.write("\n")
        self.fake_comparison()
        a = self.suite(self.path("build-a"), "a")

        runner = self.fake_build_of_b()

        with mock.patch.object(build_runs, "ROOT", root):
            status, stderr = self.call(a, "v1", "--runs", 1, "--out", self.path("out-dirty"), runner=runner)
        self.assertEqual(status, 0, stderr)
        self.assertIn("the checkout has uncommitted changes", stderr)

if __name__ == "__main__":
    unittest.main()
