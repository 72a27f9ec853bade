"""run_with_flags.py: the Makefile's flags reach a program as the words the user wrote.

Catches flags pasted into a shell line (a "(" was a syntax error, a "|" piped the suite into
another command), quotes not honoured, and an unbalanced quote passed on instead of refused.
"""

import json
import os
import subprocess
import sys
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_with_flags.py")
# A program that prints the arguments it got, one JSON list.
ECHO = [sys.executable, "-c", "import json, sys; print(json.dumps(sys.argv[1:]))"]


def run(flags):
    env = dict(os.environ, THROUGHPUT_FLAGS=flags)
    return subprocess.run([sys.executable, TOOL, "THROUGHPUT_FLAGS", *ECHO, "first", "@FLAGS@", "last"],
                          capture_output=True, text=True, env=env, check=False)


class RunWithFlags(unittest.TestCase):
    def test_the_flags_are_the_words_written(self):
        cases = {
            "": [],
            "--benchmark_filter=^(a|b)/4096/": ["--benchmark_filter=^(a|b)/4096/"],
            "--a=1   --b=2": ["--a=1", "--b=2"],
            "--x='two words' \"--y=$HOME\"": ["--x=two words", "--y=$HOME"],
            "--z=1; rm -rf / | cat": ["--z=1;", "rm", "-rf", "/", "|", "cat"],
            "--w=`id`": ["--w=`id`"],
        }
        for flags, words in cases.items():
            with self.subTest(flags):
                result = run(flags)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(json.loads(result.stdout), ["first", *words, "last"])

    def test_an_unbalanced_quote_is_refused_in_one_line(self):
        result = run("--benchmark_filter='abc")
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertIn("THROUGHPUT_FLAGS", result.stderr)


if __name__ == "__main__":
    unittest.main()
