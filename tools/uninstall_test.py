"""uninstall.py: each prefix's install removed from its own record, and nothing else.

Catches an uninstall that removes an install elsewhere (the build's last manifest was another
prefix's, or an install that failed wrote none), one that says it removed files a second time,
a record that forgets an earlier install into the same prefix, and a manifest that names a file
outside the prefix.
"""

import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "uninstall.py")
# What an install puts in a prefix, shared folders (bin, lib/pkgconfig) among the project's own.
FILES = ["bin/bswap-bench", "include/bswap/bswap.h", "lib/libbswapkernels.a", "lib/pkgconfig/bswap-kernels.pc",
         "lib/cmake/BswapKernels/BswapKernelsConfig.cmake", "share/bswap-bench/scripts/bswap_results/reading.py"]


def run(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True, check=False)


class Uninstall(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.records = os.path.join(self.folder.name, "records")

    def path(self, *parts):
        return os.path.join(self.folder.name, *parts)

    def install(self, prefix, files=FILES, manifest="install_manifest.txt"):
        """Puts files in prefix as cmake --install does, with its manifest; the manifest's path."""
        for name in files:
            os.makedirs(os.path.dirname(self.path(prefix, name)), exist_ok=True)
            with open(self.path(prefix, name), "w", encoding="utf-8") as f:
                f.write(name)
        with open(self.path(manifest), "w", encoding="utf-8") as f:
            f.write("\n".join(self.path(prefix, name) for name in files))
        return self.path(manifest)

    def left(self, prefix):
        return sorted(os.path.relpath(os.path.join(d, f), self.path(prefix))
                      for d, _, names in os.walk(self.path(prefix)) for f in names)

    def record(self, prefix, manifest):
        result = run("--record", self.records, self.path(prefix), manifest)
        self.assertEqual(result.returncode, 0, result.stderr)

    def uninstall(self, prefix):
        result = run("--prefix", self.records, self.path(prefix))
        self.assertEqual(result.stderr, "")
        self.assertEqual(result.returncode, 0)
        self.assertIn(self.path(prefix), result.stdout)
        return result.stdout

    def test_each_prefix_is_removed_alone_and_once(self):
        self.record("first", self.install("first"))
        self.record("second", self.install("second"))
        self.assertIn(f"removed {len(FILES)} installed files", self.uninstall("second"))
        self.assertEqual(self.left("first"), sorted(FILES))
        self.assertEqual(self.left("second"), [])
        # The project's own folders go; bin, lib and lib/pkgconfig, which others share, stay.
        for folder, stays in (("bin", True), ("lib/pkgconfig", True), ("lib/cmake/BswapKernels", False),
                              ("include/bswap", False), ("share/bswap-bench", False)):
            self.assertEqual(os.path.isdir(self.path("second", folder)), stays, folder)
        again = self.uninstall("second")
        self.assertIn("nothing to remove", again)
        self.assertNotIn("removed", again)
        self.assertEqual(self.left("first"), sorted(FILES))

    def test_files_removed_by_hand_leave_nothing_to_remove(self):
        self.record("first", self.install("first"))
        for name in FILES:
            os.unlink(self.path("first", name))
        said = self.uninstall("first")
        self.assertIn(f"nothing left to remove: the {len(FILES)} files", said)
        self.assertIn("nothing to remove", self.uninstall("first"))

    def test_a_failed_install_elsewhere_records_nothing(self):
        # The build's manifest is still the first install's when an install into a prefix that
        # cannot be written fails: the Makefile removes it first, and then there is none to record.
        self.record("first", self.install("first"))
        result = run("--record", self.records, self.path("read-only"), self.path("no_manifest.txt"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertIn("nothing was recorded", result.stderr)
        self.assertIn("nothing to remove", self.uninstall("read-only"))
        self.assertEqual(self.left("first"), sorted(FILES))

    def test_installs_into_one_prefix_are_all_removed(self):
        # make install, then make install-library with a file the first did not have, into one prefix.
        self.record("prefix", self.install("prefix", FILES[:3]))
        self.record("prefix", self.install("prefix", FILES[1:], "install_manifest_library.txt"))
        self.assertIn(f"removed {len(FILES)} installed files", self.uninstall("prefix"))
        self.assertEqual(self.left("prefix"), [])

    def test_a_manifest_naming_files_outside_the_prefix_is_refused(self):
        manifest = self.install("elsewhere")
        result = run("--record", self.records, self.path("prefix"), manifest)
        self.assertEqual(result.returncode, 1)
        self.assertIn("is not in", result.stderr)
        self.assertIn("nothing to remove", self.uninstall("prefix"))
        self.assertEqual(self.left("elsewhere"), sorted(FILES))

    def test_one_manifest_alone(self):
        manifest = self.install("prefix")
        result = run(manifest)
        self.assertEqual((result.returncode, result.stdout.strip()), (0, f"removed {len(FILES)} installed files"))
        self.assertEqual(run(manifest).stdout.strip(), "nothing left to remove")
        for args, words in ((["--prefix"], "usage:"), ([self.path("absent.txt")], "no such file")):
            result = run(*args)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
            self.assertIn(words, result.stderr)


if __name__ == "__main__":
    unittest.main()
