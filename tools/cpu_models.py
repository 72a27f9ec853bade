"""The library's choice of kernel and its tests on older CPUs, emulated by QEMU's user mode.

Usage: cpu_models.py BUILD_DIR [--models=qemu64,Nehalem,...] [--qemu=qemu-x86_64] [--require-qemu]
                     [--markdown] [--jobs=2]

For each CPU model, runs BUILD_DIR's tools/choice_report under `qemu-x86_64 -cpu MODEL` and checks
that every entry point takes the kernel of the level the library's rule gives for the model's CPUID
features: AVX2 where AVX, AVX2 and the OS's ymm state are there, else SSSE3, else (the 64-bit swap
only) MOVBE, else the scalar kernels. The features of the models below are QEMU's, written here by
hand, so that a feature read wrongly under emulation shows as a failure rather than moving the
expectation with it; another model (--models) is judged on the features the library reports.

Then runs the library's test programs under the same model (those of BUILD_DIR/kernels that exist),
the slow every-offset test of widths_test only through the entry points, whose kernels are the ones
the model gets. BSWAP_KERNEL is removed from their environment except for entry_point_override_test,
which ctest runs with BSWAP_KERNEL=swap32_scalar. --jobs models are checked at once (ctest counts
the test as two processors).

Prints a table (Markdown with --markdown): the model, the features the library read, the kernel of
each entry point, and the tests passed, failed and skipped. Exit status 0 when every model got its
kernels and passed its tests; otherwise 1, with one line on stderr for each failure. Where
qemu-x86_64 is missing, a line saying so and exit status 77 (ctest's skip), or 1 with
--require-qemu. Standard library only.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
from collections import namedtuple
from concurrent.futures import ThreadPoolExecutor

SKIPPED = 77
TIMEOUT_SECONDS = 300

# The features of QEMU's models (target/i386/cpu.c) among those the library's rule reads, in the
# names cpu_features() prints. "os ymm state" is Linux saving the AVX state, which QEMU's user mode
# reports where the model has XSAVE and AVX.
MODEL_FEATURES = {
    "qemu64": {"sse2"},
    "Nehalem": {"sse2", "ssse3"},
    "SandyBridge": {"sse2", "ssse3", "avx", "os ymm state"},
    "Haswell": {"sse2", "ssse3", "movbe", "avx", "avx2", "os ymm state"},
    "EPYC-Rome": {"sse2", "ssse3", "movbe", "avx", "avx2", "os ymm state"},
    # An Atom core: MOVBE and SSSE3 without AVX, where the 64-bit swap must still take SSSE3.
    "Denverton": {"sse2", "ssse3", "movbe"},
}
DEFAULT_MODELS = list(MODEL_FEATURES)
# The features the rule reads; the others that cpu_features() names are not compared.
RULE_FEATURES = {"sse2", "ssse3", "movbe", "avx", "avx2", "avx512f", "avx512bw", "os ymm state", "os zmm state",
                 "avx512vbmi"}

FUNCTIONS = ["bswap_swap16", "bswap_swap32", "bswap_swap64", "bswap_copy16", "bswap_copy32", "bswap_copy64"]
# The levels the entry point may take, most preferred first where AVX-512 does not come first, with
# what each needs and the functions it has a kernel of (choice.cpp, kernel_table.cpp). SSE2 and the
# reference are never taken: one needs aligned elements, the other is slower than bswap64.
AVX512_NEEDS = {"avx", "avx512f", "avx512bw", "os zmm state"}
Level = namedtuple("Level", "name needs functions")
LEVELS = [
    Level("avx2", {"avx", "avx2", "os ymm state"}, set(FUNCTIONS)),
    Level("ssse3", {"ssse3"}, set(FUNCTIONS)),
    Level("movbe", {"movbe"}, {"bswap_swap64"}),
    Level("bswap64", set(), set(FUNCTIONS)),
]

# The test programs of BUILD_DIR/kernels: (name, gtest filter, BSWAP_KERNEL or None).
TESTS = [
    ("kernels_test", "*", None),
    # Every offset and count through each kernel of the table takes a second a kernel under emulation;
    # through the entry points it tests the kernels the model takes, and the random offsets test the rest.
    ("widths_test", "-*EveryByteOffset*/swap*:*EveryByteOffset*/copy*:*EveryByteOffset*/*_by_name", None),
    ("entry_point_test", "*", None),
    ("entry_point_override_test", "*", "swap32_scalar"),
    ("choice_test", "*", None),
    ("cpu_features_test", "*", None),
    ("kernel_table_test", "*", None),
]

# features: the names in the library's order; kernels: function -> (kernel, level, 1 GiB's kernel, level).
Report = namedtuple("Report", "features cpu kernels")
Outcome = namedtuple("Outcome", "passed failed skipped")


class Failed(Exception):
    pass


def avx512_first(cpu):
    """Whether the rule puts AVX-512 before AVX2 on `cpu` (choice_report's "AMD family 0x19 ..."):
    AMD from family 0x19 on."""
    words = cpu.split()
    return words[:2] == ["AMD", "family"] and int(words[2], 16) >= 0x19


def expected_levels(features, cpu):
    """The level of each function's kernel that the library's rule gives for these features."""
    levels = list(LEVELS)
    if features >= AVX512_NEEDS:
        avx512 = Level("avx512", AVX512_NEEDS, {"bswap_swap64"})
        if "avx512vbmi" in features:
            avx512 = Level("avx512", AVX512_NEEDS, set(FUNCTIONS))
        levels.insert(0 if avx512_first(cpu) else 1, avx512)
    return {f: next(level.name for level in levels if f in level.functions and features >= level.needs)
            for f in FUNCTIONS}


def run(command, env, cwd):
    """(exit status, stdout, stderr) of command, Failed where it does not finish in time."""
    try:
        result = subprocess.run(command, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, timeout=TIMEOUT_SECONDS, check=False)
    except subprocess.TimeoutExpired:
        raise Failed(f"{' '.join(command)} did not finish in {TIMEOUT_SECONDS} s") from None
    return result.returncode, result.stdout, result.stderr


def last_line(text):
    lines = [line for line in text.splitlines() if line.strip() and "TCG doesn't support" not in line]
    return lines[-1] if lines else "no output"


def environment(kernel):
    env = {k: v for k, v in os.environ.items() if k not in ("BSWAP_KERNEL", "QEMU_CPU")}
    if kernel is not None:
        env["BSWAP_KERNEL"] = kernel
    return env


def read_report(qemu, model, program):
    """What choice_report prints under the model."""
    status, out, err = run([qemu, "-cpu", model, program], environment(None), None)
    if status != 0:
        raise Failed(f"choice_report exited with {status}: {last_line(err)}")
    features, cpu, kernels = None, None, {}
    for line in out.splitlines():
        fields = line.split("\t")
        if fields[0] == "features" and len(fields) == 2:
            features = [name for name in fields[1].split(", ") if name]
        elif fields[0] == "cpu" and len(fields) == 2:
            cpu = fields[1]
        elif fields[0] == "kernel" and len(fields) == 6:
            kernels[fields[1]] = tuple(fields[2:])
    if features is None or cpu is None or sorted(kernels) != sorted(FUNCTIONS):
        raise Failed(f"choice_report printed what this script does not read: {out!r}")
    return Report(features, cpu, kernels)


def choice_problems(model, report):
    """One line for each way the model's kernels are not the rule's, or its features not QEMU's."""
    problems = []
    features = set(report.features)
    if model in MODEL_FEATURES:
        known = MODEL_FEATURES[model]
        read = features & RULE_FEATURES
        if read != known:
            problems.append(f"the library reads {', '.join(sorted(read)) or 'nothing'} where the model has "
                            f"{', '.join(sorted(known))}")
        features = known
    for function, level in expected_levels(features, report.cpu).items():
        kernel, got, large, large_level = report.kernels[function]
        if got != level:
            problems.append(f"{function} takes {kernel} ({got}) where the rule gives {level}")
        # Past the L2 an AVX-512 copy may hand over to AVX2 (zmm_copies_slow_beyond_l2), nowhere else.
        if large_level != got and (got, large_level) != ("avx512", "avx2"):
            problems.append(f"{function} takes {large} ({large_level}) for 1 GiB but {kernel} ({got}) for less")
    return problems


def gtest_outcome(path):
    """(passed, failed test names, skipped) from a gtest JSON report."""
    with open(path, encoding="utf-8") as f:
        report = json.load(f)
    passed, failed, skipped = 0, [], 0
    for suite in report.get("testsuites", []):
        for test in suite.get("testsuite", []):
            if test.get("status") != "RUN":
                continue
            if test.get("failures"):
                failed.append(f"{suite['name']}.{test['name']}")
            elif test.get("result") == "SKIPPED":
                skipped += 1
            else:
                passed += 1
    return passed, failed, skipped


def run_tests(qemu, model, build, scratch):
    """The model's Outcome over the test programs that exist, and a line for each failure."""
    total, problems = Outcome(0, 0, 0), []
    for name, gtest_filter, kernel in TESTS:
        program = os.path.join(build, "kernels", name)
        if not os.path.exists(program):
            continue
        out = os.path.join(scratch, f"{model}-{name}.json")
        command = [qemu, "-cpu", model, program, f"--gtest_filter={gtest_filter}", f"--gtest_output=json:{out}"]
        # The death tests re-run the program from its folder.
        status, stdout, stderr = run(command, environment(kernel), os.path.dirname(program))
        if not os.path.exists(out):
            problems.append(f"{name} exited with {status} without a report: {last_line(stderr + stdout)}")
            total = total._replace(failed=total.failed + 1)
            continue
        passed, failed, skipped = gtest_outcome(out)
        problems += [f"{name}: {test} failed" for test in failed]
        if status != 0 and not failed:
            problems.append(f"{name} exited with {status}: {last_line(stderr + stdout)}")
        total = Outcome(total.passed + passed, total.failed + len(failed) + (status != 0 and not failed),
                        total.skipped + skipped)
    return total, problems


def table(rows, markdown):
    """The rows (lists of cells, the first the header) as aligned columns or a Markdown table."""
    if markdown:
        lines = ["| " + " | ".join(row) + " |" for row in rows]
        lines.insert(1, "|" + "|".join("---" for _ in rows[0]) + "|")
        return "\n".join(lines)
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    return "\n".join("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip() for row in rows)


def check_model(qemu, model, build, scratch):
    """The model's table row and its failures."""
    try:
        report = read_report(qemu, model, os.path.join(build, "tools", "choice_report"))
    except Failed as e:
        return [model, "?", "?"] + ["?"] * len(FUNCTIONS) + ["not run"], [str(e)]
    problems = choice_problems(model, report)
    outcome, failures = run_tests(qemu, model, build, scratch)
    shown = ", ".join(f for f in report.features if f in RULE_FEATURES)
    tests = f"{outcome.passed} passed, {outcome.failed} failed, {outcome.skipped} skipped"
    row = [model, report.cpu, shown] + [report.kernels[f][0] for f in FUNCTIONS] + [tests]
    return row, problems + failures


def parse_arguments(argv):
    options = {"models": DEFAULT_MODELS, "qemu": "qemu-x86_64", "require": False, "markdown": False,
               "jobs": 2}
    positional = []
    for arg in argv:
        if arg.startswith("--models="):
            options["models"] = [m for m in arg.split("=", 1)[1].split(",") if m]
        elif arg.startswith("--qemu="):
            options["qemu"] = arg.split("=", 1)[1]
        elif arg == "--require-qemu":
            options["require"] = True
        elif arg == "--markdown":
            options["markdown"] = True
        elif arg.startswith("--jobs="):
            jobs = arg.split("=", 1)[1]
            if not jobs.isdigit() or int(jobs) == 0:
                raise Failed(f"--jobs takes a number of models at once, not {jobs!r}")
            options["jobs"] = int(jobs)
        elif arg.startswith("--"):
            raise Failed(f"unknown option {arg}")
        else:
            positional.append(arg)
    if len(positional) != 1 or not options["models"]:
        raise Failed("usage: cpu_models.py BUILD_DIR [--models=A,B] [--qemu=PATH] [--require-qemu] [--markdown]"
                     " [--jobs=N]")
    return positional[0], options


def main(argv):
    try:
        build, options = parse_arguments(argv)
        build = os.path.abspath(build)
    except Failed as e:
        print(f"cpu_models.py: {e}", file=sys.stderr)
        return 1
    qemu = shutil.which(options["qemu"])
    if qemu is None:
        print(f"cpu_models.py: {options['qemu']} not found (Debian: qemu-user), so no CPU model is checked",
              file=sys.stderr)
        return 1 if options["require"] else SKIPPED
    if not os.path.exists(os.path.join(build, "tools", "choice_report")):
        print(f"cpu_models.py: no tools/choice_report in {build}: not a build folder of this project",
              file=sys.stderr)
        return 1
    rows = [["model", "cpu", "features"] + [f.replace("bswap_", "") for f in FUNCTIONS] + ["tests"]]
    problems = []
    with tempfile.TemporaryDirectory() as scratch, ThreadPoolExecutor(options["jobs"]) as pool:
        # Each model's programs in turn, the models side by side; the rows in the models' order.
        checked = pool.map(lambda model: check_model(qemu, model, build, scratch), options["models"])
        for model, (row, failures) in zip(options["models"], checked):
            rows.append(row)
            problems += [f"{model}: {failure}" for failure in failures]
    print(table(rows, options["markdown"]))
    for problem in problems:
        print(f"cpu_models.py: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
