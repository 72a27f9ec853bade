"""Two builds run in turn and compared, as compare_builds.py does it and the history uses it."""

import contextlib
import fcntl
import glob
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import time
from collections import namedtuple

from bswap_results import cli, errors, wording
from bswap_results.errors import ResultsError

# The program this module does the work of, by the name its messages go by.
PROGRAM = "compare_builds"

# The scripts' folder, this package's parent.
SCRIPTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

ROOT = os.path.dirname(SCRIPTS)
# Read when the comparison runs, so that it can be pointed elsewhere.
COMPARE_SCRIPT = os.path.join(SCRIPTS, "compare_throughput.py")
SUITE = os.path.join("throughput", "bswap-throughput")
TARGET = "bswap-throughput"
REVISION_PRESET = "release"
SIDES = ("a", "b")
MAX_RUNS = 100
# How long a command may outlive the signal it was sent before it is killed.
STOP_GRACE = 5.0
_COMMIT = re.compile(r"[0-9a-f]{40}|[0-9a-f]{64}")

Build = namedtuple("Build", "side name kind label binary steps worktree removal")
Build.__doc__ = """side: "a" or "b"; name: as given; kind: "build folder", "preset" or "revision";
label: what the name was taken for, in words; binary: the suite's absolute path once built; steps:
[(argv, cwd)] that build it, [] for a build folder; worktree: a revision's scratch folder, else
None; removal: (argv, cwd) that removes the worktree, else None."""


def say(message):
    print(f"{cli.program_name(PROGRAM)}: {message}", file=sys.stderr, flush=True)


def shown(name):
    return wording.one_line(name, 80)


def is_executable(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def configure_presets(root):
    """The names of the configure presets in root's CMakePresets.json that are not hidden."""
    path = os.path.join(root, "CMakePresets.json")
    try:
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
    except FileNotFoundError:
        return []
    except (OSError, UnicodeDecodeError, ValueError) as e:
        raise ResultsError(f"cannot read the presets in {path}: {wording.one_line(str(e), 120)}") from None
    presets = document.get("configurePresets") if isinstance(document, dict) else None
    return [p["name"] for p in presets if isinstance(p, dict) and isinstance(p.get("name"), str)
            and not p.get("hidden")] if isinstance(presets, list) else []


# A file only this project's checkout has: root must be the top of one for a revision to be built.
PROJECT_MARKER = os.path.join("kernels", "swap_bytes_isa.S")


def git_output(args, root):
    """git's stdout for args run in root, or None where git fails or is missing."""
    try:
        result = subprocess.run(["git", *args], cwd=root, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                check=False)
    except (OSError, ValueError):  # no git, or an argument with a NUL in it
        return None
    return result.stdout if result.returncode == 0 else None


def is_checkout(root):
    """Whether root is the top of a git checkout of this project: an installed copy of the scripts
    inside some other repository is not, and no git command may run on that repository."""
    top = git_output(["rev-parse", "--show-toplevel"], root)
    return (top is not None and os.path.isfile(os.path.join(root, PROJECT_MARKER))
            and os.path.realpath(top.strip()) == os.path.realpath(root))


def commit_of(name, root):
    """The full hash of the commit that name is in root's repository, or None (also where root is
    not a checkout of this project, see is_checkout)."""
    if not is_checkout(root):
        return None
    sha = (git_output(["rev-parse", "--verify", "--quiet", f"{name}^{{commit}}"], root) or "").strip()
    return sha if _COMMIT.fullmatch(sha) else None


def build_jobs():
    """JOBS from the environment (as make passes it) where it is a whole number, else the CPUs this
    process may use: not every CPU of the machine, under taskset or a cgroup's cpuset."""
    jobs = os.environ.get("JOBS", "")
    if jobs.isdigit() and jobs.isascii() and 0 < int(jobs) <= 4096:
        return int(jobs)
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def build_steps(preset, cwd):
    """The commands that configure and build the suite with preset, in cwd."""
    return [(["cmake", "--preset", preset], cwd),
            (["cmake", "--build", "--preset", preset, "--target", TARGET, "--parallel", str(build_jobs())], cwd)]


def resolve(side, name, root, out):
    """The Build that name stands for (see the module's docstring for the order); else ResultsError."""
    who = side.upper()
    if not name:
        raise ResultsError(f"{who}: an empty name is neither a build folder, a preset nor a git revision")
    if name.startswith("-"):
        # git would read it as an option; a folder can still be given as ./-name.
        raise ResultsError(f"{who}: '{shown(name)}' starts with '-'; write ./{shown(name)} for a folder")
    binary = os.path.join(name, SUITE)
    if is_executable(binary):
        return Build(side, name, "build folder", f"build folder {shown(name)}", os.path.abspath(binary), [], None,
                     None)
    if name in configure_presets(root):
        return Build(side, name, "preset", f"preset {shown(name)}", os.path.join(root, "build", name, SUITE),
                     build_steps(name, root), None, None)
    sha = commit_of(name, root)
    if sha:
        scratch = os.path.join(os.path.abspath(out), "worktrees", f"{side}-{sha[:12]}")
        steps = [(["git", "worktree", "add", "--detach", scratch, sha], root)] + build_steps(REVISION_PRESET, scratch)
        return Build(side, name, "revision", f"revision {shown(name)} (commit {sha[:12]})",
                     os.path.join(scratch, "build", REVISION_PRESET, SUITE), steps, scratch,
                     (["git", "worktree", "remove", "--force", scratch], root))
    why = f" (it has no executable {SUITE})" if os.path.isdir(name) else ""
    where = "" if is_checkout(root) else (f"; {shown(root)} is not a checkout of this project (an installed "
                                          "copy?), so only build folders can be compared")
    raise ResultsError(f"{who}: '{shown(name)}' is neither a build folder{why}, a preset nor a git revision{where}")


ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


@contextlib.contextmanager
def interrupts_held():
    """Ctrl-C, SIGTERM and SIGHUP ignored meanwhile, so that a second one cannot cut a cleanup short."""
    previous = {signum: signal.signal(signum, signal.SIG_IGN) for signum in ENDING_SIGNALS}
    try:
        yield
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)


def signal_group(process, signum):
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.killpg(process.pid, signum)


def stop(process, signum):
    """Ends a command and everything it started (its process group: a build's compilers, the suite's
    threads): the signal that ended this program, then SIGKILL if the group outlives STOP_GRACE."""
    with interrupts_held():
        signal_group(process, signum)
        try:
            process.wait(timeout=STOP_GRACE)
        except subprocess.TimeoutExpired:
            pass
        # The group's other members (make's compilers) may outlive its leader.
        signal_group(process, signal.SIGKILL)
        process.wait()


def run_command(argv, cwd=None, stdout=None, stderr=None):
    """Runs argv (a list, never through a shell) to its end; its exit status, negative for a signal.
    The command leads a process group of its own, so that when this program ends early (Ctrl-C,
    SIGTERM, SIGHUP) the whole group is stopped (see stop) before the exception goes on, and no
    compiler or suite run is left working."""
    group = {"process_group": 0} if sys.version_info >= (3, 11) else {"preexec_fn": os.setpgrp}
    try:
        process = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr, **group)
    except (OSError, ValueError) as e:
        raise ResultsError(f"cannot run {shown(argv[0])}: {errors.describe_os_error(e)}") from None
    try:
        return process.wait()
    except KeyboardInterrupt:
        stop(process, signal.SIGINT)
        raise
    except cli.Terminated as e:
        stop(process, e.signum)
        raise
    except BaseException:
        stop(process, signal.SIGKILL)
        raise


# Ctrl-C's exit status: 128 plus SIGINT's number, as a shell reports a program that SIGINT ended
# (SIGTERM's 143 and SIGHUP's 129 come from cli.run).
INTERRUPTED_STATUS = 128 + signal.SIGINT


def exit_interrupted():
    """Ends the program after Ctrl-C, its commands stopped and its worktrees removed: one line, 130."""
    say("interrupted")
    sys.exit(INTERRUPTED_STATUS)


def describe_status(status):
    if status < 0:
        try:
            return f"was killed by {signal.Signals(-status).name}"
        except ValueError:
            return f"was killed by signal {-status}"
    return f"failed with exit status {status}"


def interrupted(status):
    """Whether a command ended by Ctrl-C: dead of SIGINT, or exited with the shells' 128 + SIGINT."""
    return status in (-signal.SIGINT, 128 + signal.SIGINT)


def open_output(path, mode="w"):
    try:
        return open(path, mode, encoding="utf-8")
    except OSError as e:
        raise ResultsError(f"cannot write {path}: {errors.describe_os_error(e)}") from None


def build_log(out, side):
    return os.path.join(out, f"build-{side}.log")


def make(build, out, runner):
    """Runs the build's steps, their output into DIR/build-<side>.log; ResultsError if one fails."""
    if not build.steps:
        return
    log_path = build_log(out, build.side)
    say(f"{build.side.upper()}: building {build.label}, output in {log_path}")
    with open_output(log_path) as log:
        for argv, cwd in build.steps:
            log.write(f"$ cd {shlex.quote(cwd)} && {shlex.join(argv)}\n")
            log.flush()
            status = runner(argv, cwd=cwd, stdout=log, stderr=subprocess.STDOUT)
            if interrupted(status):
                raise KeyboardInterrupt
            if status != 0:
                raise ResultsError(f"{build.side.upper()}: building {build.label} {describe_status(status)} "
                                   f"({argv[0]} {argv[1]}); see {log_path}")
    if not is_executable(build.binary):
        raise ResultsError(f"{build.side.upper()}: building {build.label} left no {build.binary}; see {log_path}")


def remove_worktree(build, out, runner):
    """git worktree remove, its output added to the build's log; a note on stderr if it stays."""
    if not os.path.lexists(build.worktree):
        return
    argv, cwd = build.removal
    log_path = build_log(out, build.side)
    try:
        with open(log_path, "a", encoding="utf-8") as log:
            log.write(f"$ cd {shlex.quote(cwd)} && {shlex.join(argv)}\n")
            log.flush()
            runner(argv, cwd=cwd, stdout=log, stderr=subprocess.STDOUT)
    except (OSError, ResultsError):
        pass
    if os.path.lexists(build.worktree):
        say(f"note: could not remove the worktree {build.worktree} (see {log_path})")
    with contextlib.suppress(OSError):
        os.rmdir(os.path.dirname(build.worktree))  # only once empty


def keep_tree(build, runner):
    """--keep-worktrees: the revision's files and build stay, as a plain folder that git no longer
    lists, so that removing it (or the whole output folder) leaves git pointing at nothing."""
    with contextlib.suppress(OSError):
        os.unlink(os.path.join(build.worktree, ".git"))
    runner(["git", "worktree", "prune"], cwd=ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    say(f"{build.side.upper()}: the revision's files and build stay in {build.worktree} (a plain folder, "
        "no longer a git worktree)")


def run_order(runs):
    """[(side, k)]: runs pairs, the first A B, the next B A, and so on; k counts each side's runs from 1."""
    return [(side, pair + 1) for pair in range(runs) for side in (SIDES if pair % 2 == 0 else SIDES[::-1])]


def run_files(out, side, k):
    """(results JSON, console output) of a side's k-th run."""
    stem = os.path.join(out, f"{side}-{k:02d}")
    return stem + ".json", stem + ".txt"


# Ten runs a side of five repetitions each finish the full sweep in about ten minutes here, and
# between-run drift, not the noise within a run, is what bounds a comparison: more runs of fewer
# repetitions decide more rows than the other way round.
DEFAULT_RUNS = 10
DEFAULT_REPETITIONS = "--benchmark_repetitions=5"


def suite_command(binary, results, flags):
    repetitions = [] if any(f.startswith("--benchmark_repetitions") for f in flags) else [DEFAULT_REPETITIONS]
    return [binary, f"--benchmark_out={results}", "--benchmark_out_format=json",
            "--benchmark_display_aggregates_only=true", *repetitions, *flags]


def comparison_command(old, new, out, seed, fail_on=None):
    return [sys.executable, COMPARE_SCRIPT, "--old", *old, "--new", *new, "--out", out, "--seed", str(seed),
            *(["--fail-on", fail_on] if fail_on else [])]


def duration(seconds):
    seconds = round(seconds)
    if seconds < 60:
        return f"{seconds}s"
    if seconds < 3600:
        return f"{seconds // 60}m{seconds % 60:02d}s"
    return f"{seconds // 3600}h{seconds // 60 % 60:02d}m"


def run_all(builds, args, runner):
    """Runs the suite args.runs times per side in run_order; ResultsError at the first failed run."""
    order = run_order(args.runs)
    started = time.monotonic()
    for done, (side, k) in enumerate(order):
        build = builds[side]
        run = f"run {done + 1}/{len(order)}: {side.upper()} ({shown(build.name)})"
        if done:
            elapsed = time.monotonic() - started
            say(f"{run}, elapsed {duration(elapsed)}, about {duration(elapsed / done * (len(order) - done))} left")
        else:
            say(run)
        results, console = run_files(args.out, side, k)
        with open_output(console) as stdout:
            # Its progress and its 40-line context too: the console says each run in one line.
            status = runner(suite_command(build.binary, results, args.suite_flags), stdout=stdout,
                            stderr=subprocess.STDOUT)
        if interrupted(status):
            raise KeyboardInterrupt
        if status != 0:
            raise ResultsError(f"{run} {describe_status(status)}; its output is in {console}")
        if not os.path.isfile(results):
            raise ResultsError(f"{run} wrote no {results}; its output is in {console}")
    say(f"{len(order)} runs in {duration(time.monotonic() - started)}; comparing")


def refuse_earlier_runs(out):
    earlier = sorted(os.path.basename(p) for side in SIDES for p in glob.glob(os.path.join(glob.escape(out),
                                                                                          f"{side}-*.json")))
    if earlier:
        listed = ", ".join(earlier[:3]) + (", ..." if len(earlier) > 3 else "")
        raise ResultsError(f"{out} already holds runs ({listed}): choose another --out or remove them")


LOCK_NAME = ".compare_builds.lock"


def lock_folder(out):
    """An exclusive lock on the output folder for this run, or ResultsError if another run holds it:
    two runs into one folder would each compare the other's runs as their own. The lock goes with
    the process, however it ends."""
    path = os.path.join(out, LOCK_NAME)
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
    except OSError as e:
        raise ResultsError(f"cannot create {path}: {errors.describe_os_error(e)}") from None
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        raise ResultsError(f"another compare_builds run is using {out}: wait for it or choose another --out") from None
    return fd


def not_a_folder(path):
    """The first of path and its parents that exists and is no folder (a file where --out goes), or None."""
    while path and path != os.path.dirname(path):
        if os.path.lexists(path):
            return None if os.path.isdir(path) else path
        path = os.path.dirname(path)
    return None


def make_output_folder(out):
    """out made, with its parents, if need be; else ResultsError in one line naming what is in the way."""
    if not out:
        raise ResultsError("--out must not be empty")
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as e:
        blocker = not_a_folder(out)
        why = f"{blocker} is not a folder" if blocker else errors.describe_os_error(e)
        raise ResultsError(f"cannot create {out}: {why}") from None


@contextlib.contextmanager
def locked_folder(out):
    """out, made if need be, held with lock_folder for the block's length; the lock's file is removed
    afterwards."""
    make_output_folder(out)
    fd = lock_folder(out)
    try:
        yield
    finally:
        with contextlib.suppress(OSError):
            os.unlink(os.path.join(out, LOCK_NAME))
        os.close(fd)


def uncommitted_changes_note(root, advice):
    """A note when the checkout at root has changes not committed: a revision built from its commit
    has none of them. advice says what to do about it, in the program's terms."""
    status = git_output(["status", "--porcelain", "--untracked-files=no"], root)
    if status and status.strip():
        say(f"note: the checkout has uncommitted changes; a git revision is built from its commit alone, "
            f"without them ({advice})")


def uncommitted_note(builds, root):
    """A note when a revision is built while the checkout has changes not committed: they are not in it."""
    if any(b.kind == "revision" for b in builds.values()):
        uncommitted_changes_note(root, "commit them, or give the build folder or preset that holds them")


def registered_worktrees(root):
    """The paths of the git worktrees of root's repository, as git lists them."""
    listed = git_output(["worktree", "list", "--porcelain"], root) or ""
    return [line[len("worktree "):] for line in listed.splitlines() if line.startswith("worktree ")]


def clear_stale_worktrees(out, runner):
    """Removes the git worktrees under out/worktrees that an earlier run into out left behind (killed
    before its cleanup; git would refuse to add them again). Only with out's lock held: then no other
    run is using them. ResultsError in one line, saying what to do, where one stays."""
    scratch = os.path.realpath(os.path.join(out, "worktrees"))
    for path in registered_worktrees(ROOT):
        if os.path.dirname(os.path.realpath(path)) != scratch:
            continue
        runner(["git", "worktree", "remove", "--force", path], cwd=ROOT, stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL)
        if path in registered_worktrees(ROOT):
            raise ResultsError(f"{path} is a git worktree left by an earlier run and cannot be removed: run "
                               f"git worktree remove --force {shlex.quote(path)} (or choose another --out)")
        say(f"note: removed the worktree {path}, left by an earlier run that was stopped before its cleanup")
    with contextlib.suppress(OSError):
        os.rmdir(scratch)  # only once empty


def refuse_kept_worktrees(builds, guess="kept by --keep-worktrees?"):
    """A revision's scratch folder that is there and no git worktree (after clear_stale_worktrees) is
    somebody's files: refused rather than built over. guess says whose, in the program's terms."""
    for build in builds:
        if build.worktree and os.path.lexists(build.worktree):
            raise ResultsError(f"{build.worktree} already exists ({guess}): remove it, or choose another --out")


def compare_builds(args, runner):
    """Builds, runs and compares; the comparison's exit status."""
    refuse_earlier_runs(args.out)
    builds = {side: resolve(side, name, ROOT, args.out) for side, name in zip(SIDES, (args.a, args.b))}
    with locked_folder(args.out):
        refuse_earlier_runs(args.out)  # again, now that no other run can be writing them
        if any(b.worktree for b in builds.values()):
            clear_stale_worktrees(args.out, runner)
        refuse_kept_worktrees(builds.values())
        return compare_locked(builds, args, runner)


def compare_locked(builds, args, runner):
    uncommitted_note(builds, ROOT)
    for build in builds.values():
        say(f"{build.side.upper()} = {build.label}")
    try:
        for build in builds.values():
            make(build, args.out, runner)
        run_all(builds, args, runner)
    finally:
        with interrupts_held():
            for build in builds.values():
                if build.worktree and not args.keep_worktrees:
                    remove_worktree(build, args.out, runner)
                elif build.worktree and os.path.lexists(build.worktree):
                    keep_tree(build, runner)
    old, new = ([run_files(args.out, side, k)[0] for k in range(1, args.runs + 1)] for side in SIDES)
    status = runner(comparison_command(old, new, args.out, args.seed, args.fail_on))
    return 128 - status if status < 0 else status
