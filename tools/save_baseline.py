"""Keeps a results file as a named baseline, for later runs to be compared with.

Usage: save_baseline.py RESULTS.json FOLDER NAME
       save_baseline.py --check FOLDER NAME

--check tells, before a run, whether NAME could be kept in FOLDER (the name, and a FOLDER that is a
folder or could be made one), and writes nothing: `make throughput BASELINE=name` asks first, so
that a bad name costs a second, not a whole run.

Copies RESULTS.json to FOLDER/NAME.json (creating FOLDER), whole or not at all: a temporary file
beside it, renamed over it. NAME is letters, digits, ".", "_" and "-", not starting with "." or
"-", so that it names a file in FOLDER and nothing else. An existing baseline of that name is
replaced, and the line says so. One line on stderr and exit status 1 on failure. Written by the
scripts' one writer (bswap_results.writing, in scripts/: the Makefile puts that folder on
PYTHONPATH).
"""

import os
import re
import shutil
import sys

# Run from a checkout, the package beside it is imported: no __pycache__ left in the tree.
sys.dont_write_bytecode = True

try:
    from bswap_results import writing
    from bswap_results.errors import ResultsError, describe_os_error
except ImportError as e:  # the scripts' package lives in scripts/, which must be on PYTHONPATH
    sys.exit(f"save_baseline: cannot import {e.name}: run it as PYTHONPATH=scripts python3 tools/save_baseline.py ...")

NAME = re.compile(r"[A-Za-z0-9_][A-Za-z0-9._-]{0,99}")


def check_name(name):
    if not NAME.fullmatch(name):
        sys.exit(f"save_baseline: {name!r} is no baseline name: letters, digits, '.', '_' and '-', "
                 "not starting with '.' or '-'")


def check_folder(folder):
    """Exits with one line unless folder is a folder, or the nearest existing folder above it is
    one that could hold it."""
    path = os.path.abspath(folder)
    while not os.path.exists(path):
        path = os.path.dirname(path)
    if not os.path.isdir(path):
        sys.exit(f"save_baseline: cannot keep baselines in {folder}: {path} is a file, not a folder")
    if not os.access(path, os.W_OK | os.X_OK):
        sys.exit(f"save_baseline: cannot keep baselines in {folder}: {path} is not writable")


def main(argv):
    if len(argv) == 4 and argv[1] == "--check":
        check_name(argv[3])
        check_folder(argv[2])
        return 0
    if len(argv) != 4:
        sys.exit("usage: save_baseline.py RESULTS.json FOLDER NAME, or save_baseline.py --check FOLDER NAME")
    results, folder, name = argv[1:]
    check_name(name)
    if not os.path.isfile(results):
        sys.exit(f"save_baseline: no results at {results}: run the suite first")
    target = os.path.join(folder, name + ".json")
    existed = os.path.exists(target)
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as e:
        sys.exit(f"save_baseline: cannot write {target}: {describe_os_error(e)}")

    def copy(out):
        with open(results, "rb") as source:
            shutil.copyfileobj(source, out)

    try:
        writing.write_atomically(target, copy)
    except ResultsError as e:
        sys.exit(f"save_baseline: {e}")
    print(f"baseline {name}: {target}" + (" (replaced)" if existed else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
