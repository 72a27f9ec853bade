"""Runs a command with the words of an environment variable in place of one argument.

Usage: run_with_flags.py VARIABLE PROGRAM ARG... @FLAGS@ ARG...

The Makefile's recipes take the suite's flags from THROUGHPUT_FLAGS. Pasted into a shell command
line, a value such as --benchmark_filter=^(a|b)/4096/ is a syntax error, and a "|" or ";" in it
would run another command. Here the value is split into words as a shell splits them (quotes and
backslashes honoured) and nothing else: no expansion, no pipe, no second command. The words take
the place of the argument @FLAGS@, and PROGRAM replaces this process.
"""

import os
import shlex
import sys

MARKER = "@FLAGS@"


def main(argv):
    if len(argv) < 3 or MARKER not in argv[2:]:
        sys.exit(f"usage: {os.path.basename(argv[0])} VARIABLE PROGRAM ARG... {MARKER} ARG...")
    variable, command = argv[1], argv[2:]
    try:
        flags = shlex.split(os.environ.get(variable, ""))
    except ValueError as e:
        sys.exit(f"{variable}: {e} (quote the flags as in a shell: --benchmark_filter='^(a|b)/')")
    at = command.index(MARKER)
    command = command[:at] + flags + command[at + 1:]
    try:
        os.execvp(command[0], command)
    except OSError as e:
        sys.exit(f"cannot run {command[0]}: {e.strerror}")


if __name__ == "__main__":
    main(sys.argv)
