"""bswap-throughput run as a user runs it: a small real run checked for values and invariants, and
its fault cases, each checked for the exit status, the message and what is left on disk.

Usage: throughput_suite_test.py PATH_TO_BSWAP_THROUGHPUT [--asan] [--clang-loops]
"""

import glob
import json
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import test_helpers

SUITE = None
ASAN = False
CLANG_LOOPS = False  # the build found clang++ and built its loops
SMALL = ["--benchmark_filter=/4096/", "--benchmark_repetitions=3", "--benchmark_min_time=0.002"]
SENTINEL = b'{"earlier": "results"}\n'
# What a fake llvm-mca prints for any loop: 2.5 cycles an iteration.
SUMMARY = "printf 'Iterations: 100\\nTotal Cycles: 250\\n'"


def strict_json(text):
    """json.loads that refuses NaN and Infinity, as RFC 8259 and JavaScript's JSON.parse do."""

    def refuse(constant):
        raise ValueError(f"not JSON: {constant}")

    return json.loads(text, parse_constant=refuse)


def run(args, stdout=subprocess.PIPE, limit_address_space=None, limit_file_size=None, env=None, timeout=120,
        limit_files=None, cpus=None):
    """The suite run with args; each keyword a limit or a setting a test may give it, all optional."""
    def limits():
        if limit_address_space:
            resource.setrlimit(resource.RLIMIT_AS, (limit_address_space, limit_address_space))
        if limit_file_size:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))
        if limit_files:
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit_files, limit_files))
        if cpus:
            os.sched_setaffinity(0, cpus)

    environment = {k: v for k, v in os.environ.items() if not k.startswith("BENCHMARK_") and k != "BSWAP_KERNEL"}
    environment.update(env or {})
    return subprocess.run([SUITE, *args], stdout=stdout, stderr=subprocess.PIPE, text=True, timeout=timeout,
                          preexec_fn=limits, env=environment, check=False)


class SmallRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        out = os.path.join(cls.folder.name, "small.json")
        cls.result = run([*SMALL, f"--benchmark_out={out}"])
        cls.text = ""
        if os.path.exists(out):
            with open(out, encoding="utf-8") as f:
                cls.text = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def rows(self):
        document = strict_json(self.text)
        return document["context"], document["benchmarks"]

    # The run succeeds and its JSON is standard JSON (catches NaN or Infinity from an undefined cv).
    def test_run_succeeds_with_strict_json(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.rows()

    # A results file says what made it: the project's version and the commit with its state.
    # Catches a version that is not the project's and a commit that is not a commit.
    def test_the_context_says_what_made_it(self):
        context, _ = self.rows()
        with open(os.path.join(os.path.dirname(__file__), "..", "CMakeLists.txt"), encoding="utf-8") as f:
            version = re.search(r"project\(\s*\S+\s+VERSION\s+([0-9.]+)", f.read()).group(1)
        self.assertEqual(context["project_version"], version)
        self.assertRegex(context["git_commit"], r"^([0-9a-f]{40}|[0-9a-f]{64}|none)$")
        self.assertIn(context["git_dirty"], ("yes", "no", "no checkout", "unknown"))

    # Every pass has its repetitions and statistics, with figures that agree with each other:
    # bytes per tick x ticks per element is the element size, the limit's own ratio is 1, and cycles
    # over ticks is the core clock over the counter's rate (catches a counter computed from the
    # wrong sample, size or clock).
    def test_figures_are_consistent(self):
        context, rows = self.rows()
        core, tsc = float(context["core_mhz"]), float(context["tsc_mhz"])
        self.assertGreater(core, 100)
        self.assertGreater(tsc, 100)
        passes = context["kernels"].split() + ["bswap_swap_bytes", "inplace_copy", "compiler_bswap64"]
        # The entry point runs one of the kernels measured here.
        self.assertIn(context["entry_point_kernel"], context["kernels"].split())
        for name in passes:
            with self.subTest(name):
                mine = [r for r in rows if r["run_name"] == f"{name}/4096/manual_time"]
                statistics = {r.get("aggregate_name") for r in mine if r["run_type"] == "aggregate"}
                self.assertEqual(statistics, {"mean", "median", "stddev", "cv", "min"})
                plain = [r for r in mine if r["run_type"] == "iteration"]
                self.assertEqual(len(plain), 3)
                for r in plain + [r for r in mine if r.get("aggregate_name") == "median"]:
                    self.assertAlmostEqual(r["bytes_per_tick"] * r["ticks_per_element"], 8, delta=1e-6)
                    if name == "inplace_copy":
                        self.assertEqual(r["vs_limit"], 1)
                    ratio = r["cycles_per_element"] / r["ticks_per_element"]
                    # Loose: the clock drifts over a run, and a wrong sample, size or clock is off by far more.
                    self.assertAlmostEqual(ratio, core / tsc, delta=0.3 * core / tsc, msg=r["name"])
                    # Whether a kernel beats the limit is a measurement (in L1 AVX2's swap and the
                    # copy both run at one store a cycle), so the test asks only that the label and
                    # the counter tell the same finding.
                    self.assertEqual("beats inplace_copy" in r.get("label", ""), r["beats_limit"] == 1, r["name"])
        # One story per row: the limit's bytes per tick over the row's is its vs_limit, exactly in
        # each repetition (catches vs_limit taken from other samples or another statistic than the
        # ticks, or a limit row that reports another limit than the rows were related to), the
        # median row's vs_limit is the median of the repetitions' (a median of ratios, not a ratio
        # of medians, which three repetitions beside other work can move by 10%), and the median's
        # interval holds the median.
        # A copy from one buffer to another is related to the out-of-place copy, the rest to the
        # in-place one.
        limits = {placement: {r["repetition_index"]: r for r in rows
                              if r["run_name"] == f"{name}/4096/manual_time" and r["run_type"] == "iteration"}
                  for placement, name in (("in_place", "inplace_copy"), ("out_of_place", "outofplace_copy"))}
        for r in rows:
            if not r["run_name"].endswith("/4096/manual_time"):
                continue
            limit = limits[r["row"]["placement"]]
            with self.subTest(r["name"]):
                if r["run_type"] == "iteration":
                    expected = limit[r["repetition_index"]]["bytes_per_tick"] / r["bytes_per_tick"]
                    self.assertAlmostEqual(r["vs_limit"], expected, delta=1e-6 * expected)
                elif r.get("aggregate_name") == "median":
                    repeated = sorted(x["vs_limit"] for x in rows
                                      if x["run_name"] == r["run_name"] and x["run_type"] == "iteration")
                    self.assertAlmostEqual(r["vs_limit"], repeated[1], delta=1e-9 * repeated[1])
                    self.assertLessEqual(r["cycles_per_element_low"], r["cycles_per_element"] * (1 + 1e-9))
                    self.assertGreaterEqual(r["cycles_per_element_high"], r["cycles_per_element"] * (1 - 1e-9))
                    self.assertGreaterEqual(r["clusters"], 1)
                    self.assertIn(r["shared_core"], (0, 1))
        for key in ("cpu_brand", "tsc_invariant", "hypervisor", "tsc_mhz", "core_mhz", "cycle_source", "pinned_cpu",
                    "caches", "read_overhead_ticks", "region_target_ticks", "inplace_copy_vector_bytes", "compiler",
                    "kernels", "unsupported_kernels", "statistics", "buffer_landings", "inplace_copy_choice",
                    "entry_point_kernel", "entry_point_choice", "results_format"):
            self.assertIn(key, context)
        # The limit at the one size measured is one of the copies, named.
        self.assertRegex(context["inplace_copy_choice"], r"4096 bytes inplace_copy_(16|32|64)x[248](_pshufb)?\b")

    # Every entry, repetitions and statistics, says what its row is in fields of its own, and the
    # context says which format the file is (catches a statistic left without its row, and fields
    # that disagree with the row the library named).
    def test_every_entry_carries_its_rows_identity(self):
        context, rows = self.rows()
        self.assertEqual(context["results_format"], "3")
        self.assertTrue(rows)
        for r in rows:
            identity = r["row"]
            self.assertEqual(r["run_name"], f"{identity['pass']}/{identity['bytes']}/manual_time", r["name"])
            # The width and placement follow from the pass: copy16_avx2 and bswap_copy16 copy 16-bit
            # elements, the out-of-place limit copies bytes (64), the 64-bit in-place passes have no digits.
            name = identity["pass"]
            bits = 16 if "16" in name else 32 if "32" in name else 64
            placement = "out_of_place" if "copy" in name and not name.startswith("inplace") else "in_place"
            self.assertEqual((identity["threads"], identity["phase"], identity["buffers"], identity["element_bits"],
                              identity["placement"]), (1, "one_thread", "own", bits, placement), r["name"])

    # Google Benchmark's own comparison tool still reads the file (Debian's libbenchmark-tools).
    def test_google_benchmarks_compare_reads_it(self):
        tool = "/usr/share/benchmark/compare.py"
        if not os.path.exists(tool):
            self.skipTest(f"{tool} is not installed (libbenchmark-tools)")
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "a.json")
            with open(path, "w", encoding="utf-8") as f:
                f.write(self.text)
            python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
            result = subprocess.run([python, tool, "benchmarks", path, path], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, check=False, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("swap_bytes_reference/4096/manual_time_median", result.stdout)


class SmallCalls(unittest.TestCase):
    """A short run of the small-call rows at two sizes."""

    FAMILIES = [("swap64", "bswap_swap_bytes", "bswap64"), ("swap16", "bswap_swap16", "swap16"),
                ("swap32", "bswap_swap32", "swap32"), ("copy16", "bswap_copy16", "copy16"),
                ("copy32", "bswap_copy32", "copy32"), ("copy64", "bswap_copy64", "copy64")]
    SIZES = (16, 256)

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        out = os.path.join(cls.folder.name, "small_calls.json")
        cls.result = run(["--benchmark_filter=/(16|256)/", "--benchmark_repetitions=3", "--benchmark_min_time=0.002",
                          f"--benchmark_out={out}"])
        cls.document = {}
        if os.path.exists(out):
            with open(out, encoding="utf-8") as f:
                cls.document = strict_json(f.read())

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def expected_passes(self):
        """Every family's entry point and inlined loops (clang's where built) and Highway's pass."""
        highway = "highway_target" in self.document.get("context", {})
        passes = []
        for family, entry, loop in self.FAMILIES:
            passes += [entry, f"compiler_inlined_{loop}"] + ([f"compiler_clang_inlined_{loop}"] if CLANG_LOOPS else [])
            passes += [f"highway_{family}"] if highway else []
        return passes

    # Every small-call row is there at each size, says its call size and has its figures per call,
    # which are its per-element figures times its elements (catches a missing family or peer, a row
    # without call_bytes, and per-call figures from another sample or counted in 64-bit words).
    def test_each_family_has_its_rows_with_figures_per_call(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        rows = {(r["row"]["pass"], r["row"]["bytes"]): r for r in self.document["benchmarks"]
                if r.get("aggregate_name") == "median"}
        for name in self.expected_passes():
            for size in self.SIZES:
                with self.subTest(f"{name}/{size}"):
                    r = rows.get((name, size))
                    self.assertIsNotNone(r, "no such row")
                    identity = r["row"]
                    self.assertEqual((identity["call_bytes"], identity["size_class"], identity["phase"]),
                                     (size, "none", "one_thread"))
                    elements = size * 8 / identity["element_bits"]
                    self.assertGreater(r["ticks_per_call"], 0)
                    self.assertAlmostEqual(r["ticks_per_call"], r["ticks_per_element"] * elements,
                                           delta=1e-6 * r["ticks_per_call"])
                    self.assertAlmostEqual(r["cycles_per_call"], r["cycles_per_element"] * elements,
                                           delta=1e-6 * r["cycles_per_call"])
        # Rows that are no small call say nothing of calls.
        for r in self.document["benchmarks"]:
            if "call_bytes" not in r["row"]:
                self.assertNotIn("ticks_per_call", r, r["name"])

    # clang++'s loops are rows of every width and placement where the build found clang++, and none
    # where it did not.
    def test_clang_loops_are_rows_where_the_build_has_them(self):
        listing = run(["--benchmark_list_tests"])
        self.assertEqual(listing.returncode, 0, listing.stderr)
        names = {name.split("/")[0] for name in listing.stdout.split()}
        for _, _, loop in self.FAMILIES:
            for name in (f"compiler_clang_{loop}", f"compiler_clang_inlined_{loop}"):
                with self.subTest(name):
                    self.assertEqual(name in names, CLANG_LOOPS)


class WithoutTheLimit(unittest.TestCase):
    # A selection without inplace_copy still relates its rows to it, measured but not reported
    # (catches a vs_limit of 0 or missing when the limit's row is filtered out).
    def test_rows_are_related_to_an_unshown_limit(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "r.json")
            result = run(["--benchmark_filter=swap_bytes_sse2/16384/manual_time", "--benchmark_repetitions=3",
                          "--benchmark_min_time=0.002", f"--benchmark_out={out}"])
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(out, encoding="utf-8") as f:
                rows = strict_json(f.read())["benchmarks"]
        self.assertEqual({r["run_name"] for r in rows}, {"swap_bytes_sse2/16384/manual_time"})
        for r in rows:
            if r["run_type"] == "iteration":
                self.assertGreater(r["vs_limit"], 1, r["name"])


@unittest.skipIf(len(os.sched_getaffinity(0)) < 2, "one CPU: no two-thread rows")
class ThreadSweep(unittest.TestCase):
    # Two-thread rows: all threads' bytes over the span, the limit of the same threads, efficiency
    # against the one-thread row (catches one thread's bytes counted for the team, or sweep rows
    # mixed into the one-thread rows of the same size).
    def test_two_thread_rows(self):
        in_l1 = test_helpers.sweep_size_in_l1(SUITE)
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "r.json")
            result = run([f"--benchmark_filter=(avx2|sse2|inplace_copy)/{in_l1}/threads:(1|2)/",
                          "--benchmark_repetitions=3", "--benchmark_min_time=0.002", f"--benchmark_out={out}"])
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(out, encoding="utf-8") as f:
                document = strict_json(f.read())
        rows = [r for r in document["benchmarks"] if r["run_type"] == "iteration"]
        tsc = float(document["context"]["tsc_mhz"])
        names = {r["run_name"] for r in rows}
        self.assertIn(f"swap_bytes_sse2/{in_l1}/threads:2/manual_time", names)
        self.assertFalse([n for n in names if "threads:" not in n], names)
        for r in rows:
            with self.subTest(r["name"]):
                self.assertAlmostEqual(r["bytes_per_tick"] * r["ticks_per_element"], 8, delta=1e-6)
                # The library's bytes per second are all threads' bytes over the span too.
                self.assertAlmostEqual(r["bytes_per_second"] / (r["bytes_per_tick"] * tsc * 1e6), 1, delta=1e-3)
                self.assertGreaterEqual(r["imbalance"], 1)
                self.assertGreater(r["efficiency"], 0)
                if r["run_name"].startswith("inplace_copy/"):
                    self.assertEqual(r["vs_limit"], 1)
                else:
                    self.assertGreater(r["vs_limit"], 0.5)
                if r["threads"] == 1:
                    self.assertEqual(r["efficiency"], 1)


class Progress(unittest.TestCase):
    # On a terminal, one line rewritten in place while the suite samples, cleared at the end; in a
    # pipe, none of it (catches progress written into logs, or a line left behind on the terminal).
    # On a narrow one the line is cut to fit: a line that wraps leaves a line behind at each redraw.
    def test_progress_only_on_a_terminal(self):
        import pty

        flags = ["--benchmark_filter=/16384/manual_time", "--benchmark_repetitions=3", "--benchmark_min_time=0.05"]
        import fcntl
        import struct
        import termios

        leader, follower = pty.openpty()
        fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 50, 0, 0))
        environment = {k: v for k, v in os.environ.items() if not k.startswith("BENCHMARK_") and k != "BSWAP_KERNEL"}
        with subprocess.Popen([SUITE, *flags], stdout=subprocess.DEVNULL, stderr=follower, env=environment) as process:
            os.close(follower)
            chunks = []
            while True:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:  # the terminal's other end is gone: the suite has exited
                    break
                if not chunk:
                    break
                chunks.append(chunk)
            self.assertEqual(process.wait(timeout=120), 0)
        os.close(leader)
        shown = b"".join(chunks).decode(errors="replace")
        # As many rows as passes this CPU runs at the one size.
        self.assertRegex(shown, r"\rbswap-throughput: sampling [0-9]+ rows: [0-9]+", shown)
        for redraw in re.findall(r"\r([^\r\n]*)", shown):
            self.assertLess(len(redraw), 50, repr(redraw))
        # Cleared with spaces, not an escape sequence (a dumb terminal prints those as they are).
        self.assertRegex(shown.split(" rows: ")[-1], r"\r {20,}\r", repr(shown[-200:]))
        self.assertNotIn("\x1b", shown)
        piped = run(flags)
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertNotIn("\r", piped.stderr)


class Faults(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.results = os.path.join(self.folder.name, "results.json")
        with open(self.results, "wb") as f:
            f.write(SENTINEL)

    def assert_one_line(self, result, status, words):
        self.assertEqual(result.returncode, status, result.stderr)
        last = result.stderr.rstrip("\n").split("\n")[-1]
        self.assertTrue(last.startswith("bswap-throughput: "), result.stderr)
        self.assertIn(words, last)

    def assert_sentinel_intact(self):
        with open(self.results, "rb") as f:
            self.assertEqual(f.read(), SENTINEL)
        self.assertEqual(os.listdir(self.folder.name), ["results.json"], "a temporary file was left behind")

    # Nothing measured, a bad flag, or no memory: one line naming the fault, exit 1, and the earlier
    # results file exactly as it was (catches the library truncating it before the run).
    def test_failed_runs_leave_earlier_results_intact(self):
        out = f"--benchmark_out={self.results}"
        cases = [
            ("filter matching nothing", ["--benchmark_filter=no_such_pass", out], "no benchmark selected"),
            ("filter that does not compile", ["--benchmark_filter=(", out], "no benchmark selected"),
            ("no repetitions", ["--benchmark_repetitions=0", out], "--benchmark_repetitions=0: a whole number"),
            ("negative repetitions", ["--benchmark_repetitions=-1", out], "--benchmark_repetitions=-1"),
            ("huge repetitions", ["--benchmark_repetitions=2147483647", out], "from 1 to 1000"),
            ("min time nan", ["--benchmark_min_time=nan", out], "--benchmark_min_time=nan: seconds, finite"),
            ("min time zero", ["--benchmark_min_time=0", out], "above 0"),
            ("format", ["--benchmark_format=xml", out], "--benchmark_format=xml: one of console, json, csv"),
            ("out format", ["--benchmark_out_format=yaml", out], "--benchmark_out_format=yaml: one of json"),
            ("time unit", ["--benchmark_time_unit=fortnight", out], "--benchmark_time_unit=fortnight: one of ns"),
            ("processor", ["--pin_cpu=4095", out], "--pin_cpu=4095"),
            # A boolean the library reads as true and the suite would have read as false: the
            # library listed while the suite sampled no rows and replaced the results with nothing.
            ("mistyped list", ["--benchmark_list_tests=ture", out], "--benchmark_list_tests=ture: true or false"),
            ("numeric list", ["--benchmark_list_tests=2", out], "--benchmark_list_tests=2: true or false"),
            ("mistyped aggregates", ["--benchmark_display_aggregates_only=x", out], "true or false"),
            ("mistyped tabular", ["--benchmark_counters_tabular=yess", out], "true or false"),
            # Context from the command line must not replace, repeat or break what the run records.
            ("context replaces a fact", ["--benchmark_context=cpu_brand=Fake", out], '"cpu_brand" is a fact'),
            ("context repeats the date", ["--benchmark_context=date=today", out], '"date" is a fact'),
            ("context key twice", ["--benchmark_context=a=1,a=2", out], '"a" given twice'),
            ("context needing escapes", ['--benchmark_context=a=x"y', out], "no quotes, backslashes"),
            ("context without a value", ["--benchmark_context=novalue", out], "key=value pairs"),
        ]
        if not ASAN:  # AddressSanitizer cannot start under an address-space limit
            cases.append(("address space", ["--benchmark_filter=inplace_copy/268435456/", out], "cannot allocate"))
        # A CPU outside the process's own (as under taskset): obeyed, it would widen the affinity
        # the user set. The first CPU this test may use is kept; the pinned one is another.
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) >= 2:
            cases.append(("processor outside the affinity", [f"--pin_cpu={allowed[1]}", out],
                          f"may run on CPUs {allowed[0]} only"))
        # A results file that cannot be written is said before the measuring, not minutes later.
        cases.append(("results folder missing", ["--benchmark_out=/nonexistent/folder/results.json"],
                      "cannot write /nonexistent/folder/results.json: No such file or directory"))
        cases.append(("results file is a folder", [f"--benchmark_out={os.path.dirname(self.results)}"],
                      "Is a directory"))
        # Below the descriptors a run needs, Google Benchmark's own reads fail first with a bare line.
        cases.append(("too few open files", [out], "the limit on open files (ulimit -n) is 8"))
        for name, args, words in cases:
            with self.subTest(name):
                limit = 192 << 20 if name == "address space" else None
                files = 8 if name == "too few open files" else None
                cpus = {allowed[0]} if name == "processor outside the affinity" else None
                started = time.monotonic()
                self.assert_one_line(run(args, limit_address_space=limit, limit_files=files, cpus=cpus), 1, words)
                if name.startswith("results"):
                    self.assertLess(time.monotonic() - started, 5, "refused only after measuring")
                self.assert_sentinel_intact()

    # --help lists what the suite takes and nothing it refuses. Catches the library's own help, which
    # offered --benchmark_enable_random_interleaving and --benchmark_min_warmup_time.
    def test_help_lists_only_flags_the_suite_takes(self):
        shown = run(["--help"])
        self.assertEqual(shown.returncode, 0, shown.stderr)
        for refused in ("benchmark_min_warmup_time", "benchmark_enable_random_interleaving", "benchmark_perf_counters"):
            self.assertNotIn(refused, shown.stdout)
        for taken in ("--benchmark_filter", "--benchmark_out=", "--pin_cpu", "--whole_matrix"):
            self.assertIn(taken, shown.stdout)

    # The library reads its flags from the environment too, behind the suite's checks and writers:
    # BENCHMARK_OUT made the library write the file itself, with NaN in it.
    def test_library_environment_is_refused(self):
        out = f"--benchmark_out={self.results}"
        for variable, value in [("BENCHMARK_OUT", self.results + ".other"), ("BENCHMARK_LIST_TESTS", "true"),
                                ("BENCHMARK_FORMAT", "xml"), ("BENCHMARK_FILTER", "sse2")]:
            with self.subTest(variable):
                result = run([*SMALL, out], env={variable: value})
                self.assert_one_line(result, 1, f"{variable} is set in the environment")
                self.assert_sentinel_intact()

    # BSWAP_KERNEL picks the entry point's kernel and the run records it. A name the library would
    # quietly pass over is refused before anything is measured: the entry point's row would have
    # been reported as the override's while it ran the library's own choice.
    def test_kernel_override_is_recorded_or_refused(self):
        out = f"--benchmark_out={self.results}"
        short = ["--benchmark_filter=bswap_swap_bytes/4096/", "--benchmark_repetitions=1",
                 "--benchmark_min_time=0.001"]
        result = run([*short, out], env={"BSWAP_KERNEL": "swap_bytes_bswap64"})
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.results, encoding="utf-8") as f:
            context = strict_json(f.read())["context"]
        self.assertEqual(context["entry_point_kernel"], "swap_bytes_bswap64")
        self.assertEqual(context["entry_point_choice"], "BSWAP_KERNEL=swap_bytes_bswap64")
        with open(self.results, "wb") as f:
            f.write(SENTINEL)
        for value, words in [("no_such_kernel", 'BSWAP_KERNEL="no_such_kernel": no kernel or level has that name'),
                             ("swap_bytes_sse2", 'BSWAP_KERNEL="swap_bytes_sse2": swap_bytes_sse2 needs 16-byte')]:
            with self.subTest(value):
                self.assert_one_line(run([*short, out], env={"BSWAP_KERNEL": value}), 1, words)
                self.assert_sentinel_intact()

    # Past a file-size limit the write fails with a message, not a silent SIGXFSZ, and the
    # temporary file is gone.
    def test_file_size_limit_is_reported(self):
        result = run([*SMALL, "--benchmark_filter=inplace_copy/4096/", f"--benchmark_out={self.results}"],
                     limit_file_size=1024)
        self.assert_one_line(result, 1, "File too large")
        self.assert_sentinel_intact()

    def fake_llvm_mca(self, host, run_body):
        """A folder holding llvm-mca-999, newer than any real llvm-mca and so the one the suite picks:
        LLVM 999.0.0 whose host is `host`, listing znver3 and alderlake; `run_body` (shell) is what it
        does when asked to analyse."""
        tools = os.path.join(self.folder.name, "tools")
        os.makedirs(tools, exist_ok=True)
        fake = os.path.join(tools, "llvm-mca-999")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\n"
                    "case \"$*\" in\n"
                    f"  *--version*) echo 'LLVM version 999.0.0'; echo '  Host CPU: {host}';;\n"
                    "  *-mcpu=help*) echo 'Available CPUs for this target:'; echo '  znver3 - Zen 3';"
                    " echo '  alderlake - Alder Lake';;\n"
                    f"  *) {run_body};;\n"
                    "esac\n")
        os.chmod(fake, 0o755)
        return tools

    # An interrupt while llvm-mca runs (the first second of a run) once left llvm-mca running and its
    # input file behind: now the tool is killed, the file removed, and the suite ends by the signal.
    def test_interrupt_during_a_prediction_leaves_nothing_behind(self):
        scratch = os.path.join(self.folder.name, "tmp")
        os.mkdir(scratch)
        pid_file = os.path.join(self.folder.name, "tool.pid")
        tools = self.fake_llvm_mca("znver3", f"echo $$ > {pid_file}; exec sleep 60")
        environment = {k: v for k, v in os.environ.items() if not k.startswith("BENCHMARK_") and k != "BSWAP_KERNEL"}
        environment.update(PATH=tools + os.pathsep + environment.get("PATH", ""), TMPDIR=scratch)
        process = subprocess.Popen([SUITE, "--benchmark_filter=sse2/4096/", f"--benchmark_out={self.results}"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment)
        deadline = time.monotonic() + 30
        while not (os.path.exists(pid_file) and os.path.getsize(pid_file)) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(pid_file), "the fake llvm-mca never ran")
        self.assertNotEqual(os.listdir(scratch), [], "llvm-mca's input file was not there to remove")
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, -signal.SIGINT, err)
        self.assertEqual(os.listdir(scratch), [], "llvm-mca's input file was left behind")
        with open(pid_file) as f:
            tool = int(f.read())
        with self.assertRaises(ProcessLookupError, msg="llvm-mca was left running"):
            os.kill(tool, 0)
        with open(self.results, "rb") as f:
            self.assertEqual(f.read(), SENTINEL)

    # A hanging objdump first on PATH once cost 30 s per kernel without a word: now one wait, said
    # once, and the run goes on. The fake llvm-mca knows its host, so that objdump is reached
    # whether or not the real LLVM knows this CPU.
    def test_a_hung_tool_is_waited_on_once(self):
        tools = self.fake_llvm_mca("znver3", SUMMARY)
        fake = os.path.join(tools, "objdump")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\nexec sleep 120\n")
        os.chmod(fake, 0o755)
        started = time.monotonic()
        result = run(["--benchmark_filter=/4096/", "--benchmark_repetitions=1", "--benchmark_min_time=0.001"],
                     env={"PATH": tools + os.pathsep + os.environ.get("PATH", "")}, timeout=300)
        elapsed = time.monotonic() - started
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertLess(elapsed, 60, "the hung objdump was waited on more than once")
        self.assertEqual(result.stderr.count("objdump did not finish within 30 s"), 1, result.stderr)

    # Where LLVM does not know the CPU, the predictions are for the nearest model of its vendor, and
    # the run says so on stderr and in the context (catches a silent stand-in, or a label without
    # the model's name). Which model depends on the vendor; the fake lists one of each.
    def test_a_nearest_model_is_said_to_be_one(self):
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            vendors = {line.split(":", 1)[1].strip() for line in f if line.startswith("vendor_id")}
        nearest = {"AuthenticAMD": ("znver3", "AMD"), "GenuineIntel": ("alderlake", "Intel")}
        if len(vendors) != 1 or not vendors <= nearest.keys():
            self.skipTest(f"the fake llvm-mca has models for AMD and Intel only, not for {sorted(vendors)}")
        model, maker = nearest[vendors.pop()]
        tools = self.fake_llvm_mca("(unknown)", SUMMARY)
        result = run(["--benchmark_filter=swap_bytes_sse2/4096/", "--benchmark_repetitions=1",
                      "--benchmark_min_time=0.001", f"--benchmark_out={self.results}"],
                     env={"PATH": tools + os.pathsep + os.environ.get("PATH", "")})
        self.assertEqual(result.returncode, 0, result.stderr)
        note = (f"LLVM 999.0.0's llvm-mca does not know this CPU (Host CPU: (unknown)); the predictions are for "
                f"{model}, the newest {maker} model it has")
        self.assertIn(f"bswap-throughput: note: {note}\n", result.stderr)
        with open(self.results, encoding="utf-8") as f:
            document = strict_json(f.read())
        self.assertEqual(document["context"]["mca_model"], f"{model} (nearest: LLVM 999.0.0 does not know this CPU)")
        self.assertEqual(document["context"]["mca_note"], note)
        rows = [r for r in document["benchmarks"] if r["run_type"] == "iteration"]
        self.assertTrue(rows)
        for r in rows:
            self.assertAlmostEqual(r["predicted_cycles_per_element"], 2.5 / 8, msg=r["name"])

    # Asked-for time the design cannot give is said, not silently shortened: ten seconds asked per
    # repetition once took 0.6 s without a word.
    def test_min_time_past_the_sample_cap_is_noted(self):
        result = run(["--benchmark_filter=inplace_copy/4096/", "--benchmark_repetitions=1",
                      "--benchmark_min_time=1", f"--benchmark_out={self.results}"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("bswap-throughput: note: --benchmark_min_time=1 would need more than 1000 samples",
                      result.stderr)

    # An interrupted run leaves the earlier file and no temporary file.
    def test_interrupted_run_leaves_earlier_results_intact(self):
        process = subprocess.Popen([SUITE, f"--benchmark_out={self.results}"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        process.send_signal(signal.SIGINT)
        self.assertNotEqual(process.wait(timeout=60), 0)
        self.assert_sentinel_intact()

    # Results or console table that cannot be written: one line naming where, exit 1.
    def test_unwritable_output_fails(self):
        with open("/dev/full", "w") as full:
            self.assert_one_line(run([*SMALL, "--benchmark_out=/dev/full"]), 1,
                                 "cannot write /dev/full: No space left on device")
            self.assert_one_line(run(SMALL, stdout=full), 1, "cannot write the console table to stdout")
        closed = subprocess.run([SUITE, *SMALL, f"--benchmark_out={self.results}"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, check=False,
                                preexec_fn=lambda: os.close(1))
        self.assert_one_line(closed, 1, "stdout is closed")
        self.assert_sentinel_intact()
        missing = os.path.join(self.folder.name, "no", "such", "folder", "r.json")
        self.assert_one_line(run([*SMALL, f"--benchmark_out={missing}"]), 1, "No such file or directory")

    # Listing is not a run: exit 0, the names on stdout, the results file untouched.
    def test_listing_touches_no_results(self):
        result = run(["--benchmark_list_tests", "--benchmark_filter=sse2", f"--benchmark_out={self.results}"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("swap_bytes_sse2/4096/manual_time\n", result.stdout)
        self.assertNotIn("inplace_copy", result.stdout)
        self.assert_sentinel_intact()

    # A good run replaces the file whole, through the temporary file, and leaves nothing else.
    def test_good_run_replaces_the_results_atomically(self):
        result = run([*SMALL, "--benchmark_filter=inplace_copy/4096/", f"--benchmark_out={self.results}"])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.results, encoding="utf-8") as f:
            self.assertIn("inplace_copy/4096/manual_time", strict_json(f.read())["benchmarks"][0]["name"])
        self.assertEqual(glob.glob(os.path.join(self.folder.name, "*")), [self.results])

    # The file written is the one the user named, whatever the name is: each case names a target,
    # runs a good run into it and checks what is on disk afterwards. Long as a table of cases is: each
    # case is a short function of its own.
    def test_results_target_is_the_file_named(self):
        folder = self.folder.name
        log = os.path.join(folder, "history.log")
        tiny = [*SMALL, "--benchmark_filter=inplace_copy/4096/"]

        def results_in(path):
            with open(path, encoding="utf-8") as f:
                return strict_json(f.read())

        def appended_to_log(text):
            self.assertTrue(text.startswith("earlier log\n"), text[:80])
            self.assertIn('"benchmarks"', text)

        # --benchmark_out=/dev/stdout >> history.log once renamed the results over the log.
        def stdout_log():
            with open(log, "w") as f:
                f.write("earlier log\n")
            with open(log, "a") as out:
                result = run([*tiny, "--benchmark_out=/dev/stdout"], stdout=out)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(log, encoding="utf-8") as f:
                appended_to_log(f.read())

        # A descriptor given to the suite, named through /proc/self/fd.
        def descriptor():
            with open(log, "w") as f:
                f.write("earlier log\n")
            fd = os.open(log, os.O_WRONLY | os.O_APPEND)
            try:
                result = subprocess.run([SUITE, *tiny, f"--benchmark_out=/proc/self/fd/{fd}"], pass_fds=(fd,),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=False)
            finally:
                os.close(fd)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(log, encoding="utf-8") as f:
                appended_to_log(f.read())

        # A link to a file not there yet: the file is made, the link stays a link.
        def dangling_link():
            link = os.path.join(folder, "latest.json")
            os.symlink("run-1.json", link)
            result = run([*tiny, f"--benchmark_out={link}"])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue(os.path.islink(link))
            self.assertIn("benchmarks", results_in(os.path.join(folder, "run-1.json")))

        def link_loop():
            a, b = os.path.join(folder, "a.json"), os.path.join(folder, "b.json")
            os.symlink(b, a)
            os.symlink(a, b)
            self.assert_one_line(run([*tiny, f"--benchmark_out={a}"]), 1, "Too many levels of symbolic links")

        # A name of 255 bytes, as long as ext4 allows: the temporary name must fit too.
        def longest_name():
            path = os.path.join(folder, "r" * 250 + ".json")
            result = run([*tiny, f"--benchmark_out={path}"])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("benchmarks", results_in(path))

        # A file the user made private stays private.
        def permissions_kept():
            os.chmod(self.results, 0o600)
            result = run([*tiny, f"--benchmark_out={self.results}"])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(os.stat(self.results).st_mode & 0o777, 0o600)

        for case in (stdout_log, descriptor, dangling_link, link_loop, longest_name, permissions_kept):
            with self.subTest(case.__name__):
                case()
                leftovers = [name for name in os.listdir(folder) if name.startswith(".")]
                self.assertEqual(leftovers, [], "a temporary file was left behind")


if __name__ == "__main__":
    SUITE = os.path.abspath(sys.argv[1])
    ASAN = "--asan" in sys.argv[2:]
    CLANG_LOOPS = "--clang-loops" in sys.argv[2:]
    unittest.main(argv=[sys.argv[0]])
