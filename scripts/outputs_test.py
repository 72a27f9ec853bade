"""Where the scripts write: every script that writes one file writes it as the suite writes its
results. A regular file is replaced whole, keeping its mode and owner; a device, a FIFO or one of
the process's own descriptors (/dev/stdout) is written in place, never replaced by a file.
"""

import os
import stat
import threading
import unittest

import test_helpers

GOOD = test_helpers.testdata("throughput_small.json")
# script, and where its output path goes.
WRITERS = {
    "summarize": "summarize_throughput.py",
    "report": "report_html.py",
    "plot": "plot_throughput.py",
}
# Each writer's output named as it would be (the chart's extension picks its format).
EXTENSIONS = {"summarize": ".md", "report": ".html", "plot": ".png"}


def run(script, output, **options):
    return test_helpers.run_script(script, GOOD, output, timeout=120, **options)


def drain(path, into):
    """Reads the FIFO at path to its end in a thread, as a reader at the other end would."""
    def read():
        with open(path, "rb") as f:
            into.append(f.read())
    thread = threading.Thread(target=read, daemon=True)
    thread.start()
    return thread


class Outputs(test_helpers.ScratchTestCase):
    # Catches the FIFO replaced by a regular file (the reader then waits forever or reads
    # nothing), and a temporary file left beside it.
    def test_a_fifo_is_written_in_place(self):
        made = []
        for name, script in WRITERS.items():
            with self.subTest(name):
                fifo = self.path(f"{name}-fifo{EXTENSIONS[name]}")
                os.mkfifo(fifo)
                made.append(os.path.basename(fifo))
                received = []
                reader = drain(fifo, received)
                result = run(script, fifo)
                reader.join(60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the FIFO was replaced")
                self.assertGreater(len(received[0]), 100)
                self.assertEqual(sorted(os.listdir(self.folder.name)), sorted(made))

    # A character device as /dev/null is: written through, never replaced. Run as root (as CI and
    # these machines run), the fault replaced the machine's /dev/null with a regular file; here the
    # device is a node of its own in the scratch folder, so that a regression harms nothing.
    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "making a device node needs root")
    def test_a_character_device_is_written_in_place(self):
        for name, script in WRITERS.items():
            with self.subTest(name):
                node = self.path(f"{name}-null{EXTENSIONS[name]}")
                os.mknod(node, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
                result = run(script, node)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(stat.S_ISCHR(os.lstat(node).st_mode), "the device was replaced by a file")

    # /dev/stdout when stdout is a pipe (as under a subprocess or `| less`): the output arrives on
    # the pipe. Catches a rename over /proc/self/fd/1's target, which fails for a pipe.
    def test_dev_stdout_reaches_a_pipe(self):
        result = test_helpers.run_script("report_html.py", GOOD, "/dev/stdout", timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("<html", result.stdout)

    # A replaced file keeps its mode and owner. Catches a 0600 file made 0644 (others can now
    # read it) and a file of another user made root's.
    def test_a_replaced_file_keeps_its_mode_and_owner(self):
        root = os.geteuid() == 0
        for name, script in WRITERS.items():
            with self.subTest(name):
                target = self.write(f"{name}-old{EXTENSIONS[name]}", "old")
                os.chmod(target, 0o600)
                if root:
                    os.chown(target, 1234, 2345)
                result = run(script, target)
                self.assertEqual(result.returncode, 0, result.stderr)
                st = os.lstat(target)
                self.assertTrue(stat.S_ISREG(st.st_mode))
                self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
                if root:
                    self.assertEqual((st.st_uid, st.st_gid), (1234, 2345))
                self.assertGreater(st.st_size, 3)

    # A link to a file replaces the file it names and stays a link; a dangling one creates its
    # target. Catches the link replaced by a regular file.
    def test_a_link_is_followed(self):
        target = self.write("real.md", "old")
        link = self.path("link.md")
        os.symlink("real.md", link)
        dangling = self.path("dangling.md")
        os.symlink("new.md", dangling)
        for output in (link, dangling):
            result = run("summarize_throughput.py", output)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue(os.path.islink(output))
        with open(target, encoding="utf-8") as f:
            self.assertTrue(f.read().startswith("# bswap-throughput"))
        self.assertTrue(os.path.isfile(self.path("new.md")))


if __name__ == "__main__":
    unittest.main()
