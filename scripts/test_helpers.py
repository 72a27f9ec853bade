"""What the scripts' tests share: where the scripts and their fixtures are, results entries as the
suite writes them (and as earlier builds did), running a script as a user would, a scratch folder
per test, and reading back the Markdown tables the scripts write."""

import hashlib
import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.path.dirname(os.path.abspath(__file__))
TESTDATA = os.path.join(SCRIPTS, "testdata")
# No __pycache__ in the source tree from the scripts the tests start.
ENV = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")


def git(*args, cwd):
    """git's stdout for args in cwd, with an identity and settings of its own (no signing, branch main)."""
    command = ["git", "-c", "user.name=test", "-c", "user.email=test@example.com", "-c", "commit.gpgsign=false",
               "-c", "init.defaultBranch=main", *args]
    return subprocess.run(command, cwd=cwd, check=True, capture_output=True, text=True).stdout.strip()


def new_checkout(root, marker):
    """A new git repository at root holding the file marker (a path under it) that tells a checkout of
    this project from another repository; nothing committed."""
    os.makedirs(os.path.join(root, os.path.dirname(marker)), exist_ok=True)
    with open(os.path.join(root, marker), "w", encoding="utf-8") as f:
        f.write("# kernels\n")
    git("init", "-q", cwd=root)


def testdata(name):
    return os.path.join(TESTDATA, name)


def load_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


# What the suite writes in the context of a file in the current results format.
FORMAT_2 = {"results_format": "2"}


def identity(pass_name, size, threads=None, buffers="own", element_bits=64, placement="in_place"):
    """A row's "row" object as the suite writes it: a one-thread row, or with threads a thread-sweep
    row (buffers "own" or "shared"). One parameter per field, the ones a test may leave out as
    keywords: a test names only what it changes."""
    return {"pass": pass_name, "bytes": size, "threads": threads or 1,
            "phase": "one_thread" if threads is None else "thread_sweep", "buffers": buffers,
            "element_bits": element_bits, "placement": placement}


def entry(pass_name, size, threads=None, buffers="own", aggregate=None, **fields):
    """One benchmark entry as the suite writes it, named as it names them: a repetition, or with
    aggregate ("median", "cv", ...) that statistic's entry; fields are its counters and the rest.
    Six parameters as identity takes them, plus the statistic: a test names only what it changes."""
    run_name = f"{pass_name}/{size}/" + (f"threads:{threads}/" if threads else "") + "manual_time"
    row = {"name": run_name + (f"_{aggregate}" if aggregate else ""), "run_name": run_name,
           "row": identity(pass_name, size, threads, buffers),
           "run_type": "aggregate" if aggregate else "iteration"}
    if aggregate:
        row["aggregate_name"] = aggregate
    return row | fields


def moved(row, pass_name=None, size=None, threads=None, buffers=None):
    """A copy of an entry made by entry() (or read from a fixture) for another pass, size or thread
    count (a thread-sweep row), its name and its "row" object alike."""
    old = row["row"]
    new = entry(pass_name or old["pass"], size or old["bytes"],
                threads or (old["threads"] if old["phase"] == "thread_sweep" else None),
                buffers or old["buffers"], row.get("aggregate_name"))
    return dict(row, name=new["name"], run_name=new["run_name"], row=new["row"])


def as_format_1(document):
    """The document as a build from before the results format wrote it: no results_format in its
    context and no "row" objects, each row known by its name alone."""
    context = {k: v for k, v in document.get("context", {}).items() if k != "results_format"}
    rows = [{k: v for k, v in row.items() if k != "row"} if isinstance(row, dict) else row
            for row in document["benchmarks"]]
    return dict(document, context=context, benchmarks=rows)


def run_script(script, *args, **options):
    """Runs scripts/<script> on this interpreter; the finished process, output as text."""
    return subprocess.run([sys.executable, os.path.join(SCRIPTS, script), *args], capture_output=True, text=True,
                          check=False, env=ENV, **options)


def sweep_size_in_l1(suite):
    """The size per thread of bswap-throughput's in-L1 sweep rows: it follows the machine's caches,
    so a test that selects those rows asks the suite's own listing."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith("BENCHMARK_") and k != "BSWAP_KERNEL"}
    listing = subprocess.run([suite, "--benchmark_list_tests", "--benchmark_filter=^inplace_copy/[0-9]+/threads:1/"],
                             capture_output=True, text=True, check=True, env=environment)
    return min(int(name.split("/")[1]) for name in listing.stdout.split())


def snapshot(folder):
    """{path under folder: (kind, size, inode, mtime, content)} of everything in it, links not
    followed: equal snapshots mean nothing was written, replaced or left behind (a temporary file
    included). content is a digest, but for a file too large to hash at each step, or a link's target."""
    entries = {}
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            status = os.lstat(path)
            content = None
            if stat.S_ISREG(status.st_mode) and status.st_size <= 2**20:
                with open(path, "rb") as f:
                    content = hashlib.file_digest(f, "sha256").hexdigest()
            elif stat.S_ISLNK(status.st_mode):
                content = os.readlink(path)
            entries[os.path.relpath(path, folder)] = (stat.S_IFMT(status.st_mode), status.st_size, status.st_ino,
                                                      status.st_mtime_ns, content)
    return entries


def markdown_table(lines, start):
    """(header cells, [row cells]) of the Markdown table whose header is lines[start]."""
    def cells(line):
        return [c.strip() for c in line.strip().strip("|").split("|")]

    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        rows.append(cells(line))
    return cells(lines[start]), rows


class ScratchTestCase(unittest.TestCase):
    """A test case with a fresh temporary folder per test."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, *names):
        return os.path.join(self.folder.name, *names)

    def write(self, name, content):
        """Writes bytes as they are, text as UTF-8, anything else as JSON; returns the path."""
        if isinstance(content, bytes):
            data = content
        else:
            data = (content if isinstance(content, str) else json.dumps(content)).encode("utf-8")
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def listing(self, *names):
        return sorted(os.listdir(self.path(*names)))

    def assert_one_error_line(self, result, program, fragment=""):
        """A failed run: status 1 and one line on stderr, "program: ..." holding fragment."""
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertTrue(result.stderr.startswith(f"{program}: "), result.stderr)
        self.assertEqual(result.stderr.count("\n"), 1, f"expected one line, got: {result.stderr!r}")
        self.assertNotIn("Traceback", result.stderr)
        self.assertIn(fragment, result.stderr)
