"""cpu_models.py against a fake qemu-x86_64 and a fake build whose programs print canned answers.

Catches a kernel of the wrong level taken as right (an SSSE3 kernel where AVX2 is due, AVX2 where
the model lacks it, MOVBE where SSSE3 comes first), features read wrongly under emulation moving the
expectation with them, a 1 GiB copy's kernel of another level missed, a failing or crashing test
program, BSWAP_KERNEL leaking into the choice, an unknown model, and a missing qemu-x86_64 not
answered with ctest's skip code (or, when required, a failure).
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "cpu_models.py")
sys.path.insert(0, HERE)
import cpu_models  # noqa: E402  (beside this test)

# Runs the program under an environment naming the model, as QEMU runs it under the model's CPUID.
FAKE_QEMU = """#!{python}
import os, sys
if sys.argv[1] != "-cpu" or sys.argv[2] == "NoSuchModel":
    print("qemu-x86_64: unable to find CPU model '" + sys.argv[2] + "'", file=sys.stderr)
    sys.exit(1)
os.environ["FAKE_MODEL"] = sys.argv[2]
os.execv(sys.executable, [sys.executable] + sys.argv[3:])
"""
# Prints what config.json says of the model, with BSWAP_KERNEL taking every function to scalar.
FAKE_CHOICE = """import json, os, sys
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "config.json")) as f:
    model = json.load(f)["models"][os.environ["FAKE_MODEL"]]
print("features\\t" + model["features"])
print("cpu\\t" + model["cpu"])
for function, kernel in model["kernels"].items():
    if os.environ.get("BSWAP_KERNEL"):
        kernel = ["scalar", "bswap64", "scalar", "bswap64"]
    print("\\t".join(["kernel", function] + kernel))
"""
# A gtest program: two tests, the config's failures failed; "crash" exits without a report.
FAKE_TEST = """import json, os, sys
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "config.json")) as f:
    said = json.load(f)["tests"].get(os.path.basename(sys.argv[0]), {{}}).get(os.environ["FAKE_MODEL"], [])
if said == "crash":
    sys.exit(-11 & 0xFF)
out = next(a.split(":", 1)[1] for a in sys.argv if a.startswith("--gtest_output=json:"))
tests = [{{"name": n, "status": "RUN", "result": "COMPLETED", "failures": [{{"failure": "x"}}] if n in said else []}}
         for n in ("First", "Second")]
tests.append({{"name": "Third", "status": "RUN", "result": "SKIPPED"}})
with open(out, "w") as f:
    json.dump({{"testsuites": [{{"name": "Suite", "testsuite": tests}}]}}, f)
sys.exit(1 if said else 0)
"""

FUNCTIONS = cpu_models.FUNCTIONS
NAMES = {"bswap_swap16": "swap16_", "bswap_swap32": "swap32_", "bswap_swap64": "swap_bytes_",
         "bswap_copy16": "copy16_", "bswap_copy32": "copy32_", "bswap_copy64": "copy64_"}


def kernels(level, swap64_level=None):
    """Every function's kernel of `level` (swap64's of swap64_level where given), 1 GiB's alike."""
    table = {}
    for function in FUNCTIONS:
        own = swap64_level if function == "bswap_swap64" and swap64_level else level
        name = NAMES[function] + ("scalar" if own == "bswap64" and function != "bswap_swap64" else own)
        table[function] = [name, own, name, own]
    return table


RIGHT = {
    "qemu64": ("sse2", "AMD family 0xf model 0x6b", kernels("bswap64")),
    "Nehalem": ("sse2, ssse3", "Intel family 0x6 model 0x1a", kernels("ssse3")),
    "SandyBridge": ("sse2, ssse3, avx, os ymm state", "Intel family 0x6 model 0x2a", kernels("ssse3")),
    "Haswell": ("sse2, ssse3, movbe, avx, avx2, os ymm state", "Intel family 0x6 model 0x3c", kernels("avx2")),
    "EPYC-Rome": ("sse2, ssse3, movbe, avx, avx2, os ymm state", "AMD family 0x17 model 0x31", kernels("avx2")),
    "Denverton": ("sse2, ssse3, movbe", "Intel family 0x6 model 0x5f", kernels("ssse3")),
}


class CpuModels(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.bin = os.path.join(folder.name, "bin")
        self.build = os.path.join(folder.name, "build")
        for sub in (self.bin, os.path.join(self.build, "tools"), os.path.join(self.build, "kernels")):
            os.makedirs(sub)
        self.write(os.path.join(self.bin, "qemu-x86_64"), FAKE_QEMU.format(python=sys.executable))
        self.write(os.path.join(self.build, "tools", "choice_report"), FAKE_CHOICE)
        for name, _, _ in cpu_models.TESTS:
            self.write(os.path.join(self.build, "kernels", name), FAKE_TEST.format())
        # A copy of its own, which a test may change.
        right = {m: {"features": f, "cpu": c, "kernels": k} for m, (f, c, k) in RIGHT.items()}
        self.models = json.loads(json.dumps(right))
        self.tests = {}

    def write(self, path, text):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def run_tool(self, *args, path=None):
        with open(os.path.join(self.build, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"models": self.models, "tests": self.tests}, f)
        env = dict(os.environ, PATH=self.bin if path is None else path, BSWAP_KERNEL="swap_bytes_reference")
        return subprocess.run([sys.executable, TOOL, self.build, *args], capture_output=True, text=True, env=env,
                              check=False, timeout=120)

    def assert_fails_with(self, result, *lines):
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.splitlines(), [f"cpu_models.py: {line}" for line in lines])

    def test_right_kernels_and_passing_tests_make_the_table(self):
        result = self.run_tool()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        rows = result.stdout.splitlines()
        self.assertEqual(rows[0].split()[:3], ["model", "cpu", "features"])
        self.assertEqual([row.split()[0] for row in rows[1:]], list(RIGHT))
        count = len(cpu_models.TESTS)
        self.assertEqual(rows[4].split()[-12:], ["swap16_avx2", "swap32_avx2", "swap_bytes_avx2", "copy16_avx2",
                                                 "copy32_avx2", "copy64_avx2", str(2 * count), "passed,", "0",
                                                 "failed,", str(count), "skipped"])
        markdown = self.run_tool("--models=Haswell", "--markdown").stdout.splitlines()
        self.assertEqual(markdown[1], "|" + "|".join(["---"] * (4 + len(FUNCTIONS))) + "|")
        self.assertTrue(markdown[2].startswith("| Haswell | Intel family 0x6 model 0x3c | sse2, ssse3, movbe, avx"))

    def test_a_kernel_of_another_level_than_the_rules_fails(self):
        self.models["Haswell"]["kernels"] = kernels("ssse3")
        self.models["Denverton"]["kernels"] = kernels("ssse3", swap64_level="movbe")
        self.models["qemu64"]["kernels"]["bswap_copy32"] = ["copy32_ssse3", "ssse3", "copy32_ssse3", "ssse3"]
        self.models["Nehalem"]["kernels"]["bswap_copy16"][2:] = ["copy16_scalar", "bswap64"]
        self.assert_fails_with(
            self.run_tool(),
            "qemu64: bswap_copy32 takes copy32_ssse3 (ssse3) where the rule gives bswap64",
            "Nehalem: bswap_copy16 takes copy16_scalar (bswap64) for 1 GiB but copy16_ssse3 (ssse3) for less",
            *[f"Haswell: {f} takes {k[0]} (ssse3) where the rule gives avx2" for f, k in kernels("ssse3").items()],
            "Denverton: bswap_swap64 takes swap_bytes_movbe (movbe) where the rule gives ssse3")

    def test_features_read_wrongly_do_not_move_the_expectation(self):
        # As if the library read SSSE3 on qemu64 and took its kernels: right by what it read.
        self.models["qemu64"].update(features="sse2, ssse3", kernels=kernels("ssse3"))
        lines = self.run_tool().stderr.splitlines()
        self.assertEqual(lines[0], "cpu_models.py: qemu64: the library reads sse2, ssse3 where the model has sse2")
        self.assertEqual(len(lines), 1 + len(FUNCTIONS))
        # A model this script does not know is judged on what the library read.
        self.models["Penryn"] = {"features": "sse2, ssse3", "cpu": "Intel family 0x6 model 0x17",
                                 "kernels": kernels("ssse3")}
        self.assertEqual(self.run_tool("--models=Penryn").returncode, 0)

    def test_failing_and_crashing_test_programs_fail_with_their_names(self):
        self.tests = {"widths_test": {"Nehalem": ["Second"]}, "choice_test": {"EPYC-Rome": "crash"}}
        result = self.run_tool()
        self.assert_fails_with(result, "Nehalem: widths_test: Suite.Second failed",
                               "EPYC-Rome: choice_test exited with 245 without a report: no output")
        self.assertIn("1 failed", result.stdout.splitlines()[2])

    def test_an_unknown_model_fails_and_a_missing_qemu_skips(self):
        self.assert_fails_with(self.run_tool("--models=Haswell,NoSuchModel"),
                               "NoSuchModel: choice_report exited with 1: qemu-x86_64: unable to find CPU model "
                               "'NoSuchModel'")
        empty = os.path.join(self.build, "empty")
        os.makedirs(empty)
        missing = self.run_tool(path=empty)
        self.assertEqual(missing.returncode, cpu_models.SKIPPED)
        self.assertEqual(missing.stdout, "")
        self.assertIn("qemu-x86_64 not found (Debian: qemu-user)", missing.stderr)
        self.assertEqual(self.run_tool("--require-qemu", path=empty).returncode, 1)

    def test_the_rule_puts_avx512_first_only_on_amd_from_zen_4(self):
        every = {"sse2", "ssse3", "movbe", "avx", "avx2", "os ymm state", "avx512f", "avx512bw", "os zmm state",
                 "avx512vbmi"}
        cases = [
            (every, "AMD family 0x19 model 0x11", {f: "avx512" for f in FUNCTIONS}),
            (every, "Intel family 0x6 model 0x6a", {f: "avx2" for f in FUNCTIONS}),
            (every - {"avx512vbmi"}, "AMD family 0x1a model 0x02",
             {f: "avx512" if f == "bswap_swap64" else "avx2" for f in FUNCTIONS}),
            (every - {"os ymm state", "os zmm state"}, "AMD family 0x19 model 0x11", {f: "ssse3" for f in FUNCTIONS}),
            ({"sse2", "movbe"}, "Intel family 0x6 model 0x1c",
             {f: "movbe" if f == "bswap_swap64" else "bswap64" for f in FUNCTIONS}),
        ]
        for features, cpu, expected in cases:
            self.assertEqual(cpu_models.expected_levels(features, cpu), expected, (sorted(features), cpu))


if __name__ == "__main__":
    unittest.main()
