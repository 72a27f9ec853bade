"""Removes what `make install` put in a prefix, from the record it kept of that prefix.

Usage: uninstall.py --record RECORDS PREFIX MANIFEST
       uninstall.py --prefix RECORDS PREFIX
       uninstall.py MANIFEST

--record, after an install has succeeded: adds the files of cmake's MANIFEST (install_manifest.txt)
that lie in PREFIX to PREFIX's record in the folder RECORDS; each prefix has a record of its own,
so an install elsewhere, or one that failed and wrote no manifest, changes nothing of it. --prefix:
removes the files PREFIX's record names, then the record, and says which prefix it acted on and
how many files it removed, or that there was nothing left to remove. MANIFEST alone: removes the
files that one manifest names.

A file already gone is passed over. Then each folder that held one and is left empty is removed, if
it is one of this project's own (its path names bswap, as share/bswap-bench/scripts and
lib/cmake/BswapKernels do) and inside the prefix: a folder such as bin or lib/pkgconfig that other
software shares stays. One line per failure on stderr, exit status 1 if any.
"""

import hashlib
import os
import sys

USAGE = "usage: uninstall.py --record RECORDS PREFIX MANIFEST | --prefix RECORDS PREFIX | MANIFEST"
# A record's first line: the prefix it is of.
PREFIX_LINE = "prefix "


class Refused(Exception):
    pass


def ours(folder):
    """Whether folder is one of the project's own: its name or its parent's names bswap."""
    return any("bswap" in part.lower() for part in os.path.normpath(folder).split(os.sep)[-2:])


def inside(path, prefix):
    return os.path.commonpath([path, prefix]) == prefix and path != prefix


def read_lines(path, what):
    try:
        with open(path, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f if line.strip()]
    except FileNotFoundError:
        return None
    except OSError as e:
        raise Refused(f"cannot read {what} {path}: {e.strerror}") from e


def record_path(records, prefix):
    """PREFIX's record: a file named for the prefix's absolute path."""
    return os.path.join(records, hashlib.sha256(prefix.encode()).hexdigest()[:16] + ".txt")


def recorded(records, prefix):
    """The files PREFIX's record names; None when there is no record of it."""
    lines = read_lines(record_path(records, prefix), "the record")
    if lines is None:
        return None
    if not lines or lines[0] != PREFIX_LINE + prefix:
        raise Refused(f"{record_path(records, prefix)} is not the record of {prefix}")
    return lines[1:]


def record(records, prefix, manifest):
    """Adds manifest's files in prefix to prefix's record, written whole or not at all."""
    files = read_lines(manifest, "the install manifest")
    if files is None:
        raise Refused(f"no {manifest}: the install wrote no manifest, so nothing was recorded for {prefix}")
    files = [os.path.abspath(f) for f in files]
    outside = [f for f in files if not inside(f, prefix)]
    if outside:
        raise Refused(f"{manifest} names {outside[0]}, which is not in {prefix}: nothing was recorded")
    # Installed again into the same prefix: what the earlier install put there is still to remove.
    known = recorded(records, prefix) or []
    merged = known + sorted(set(files) - set(known))
    os.makedirs(records, exist_ok=True)
    path = record_path(records, prefix)
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write("\n".join([PREFIX_LINE + prefix, *merged]) + "\n")
    os.replace(path + ".tmp", path)
    print(f"make uninstall PREFIX={prefix} removes the {len(merged)} files installed there")


def remove(files, prefix=None):
    """Removes files and the project's folders they leave empty: (removed, already gone, failed)."""
    removed, gone, failed = 0, 0, False
    folders = set()
    for path in files:
        try:
            os.unlink(path)
            removed += 1
        except FileNotFoundError:
            gone += 1
        except OSError as e:
            print(f"uninstall: cannot remove {path}: {e.strerror}", file=sys.stderr)
            failed = True
            continue
        folders.add(os.path.dirname(path))
    # The deepest first, so that a parent is looked at once its children are gone.
    for folder in sorted(folders, key=lambda p: p.count(os.sep), reverse=True):
        while ours(folder) and (prefix is None or inside(folder, prefix)):
            try:
                os.rmdir(folder)
            except OSError:
                break  # not empty (or gone already)
            folder = os.path.dirname(folder)
    return removed, gone, failed


def uninstall_prefix(records, prefix):
    files = recorded(records, prefix)
    if files is None:
        print(f"uninstall {prefix}: nothing to remove: no install into it is recorded (never installed there, or uninstalled already)")
        return 0
    removed, gone, failed = remove(files, prefix)
    if not failed:
        os.unlink(record_path(records, prefix))
    if removed == 0 and not failed:
        print(f"uninstall {prefix}: nothing left to remove: the {gone} files installed there were gone already")
    else:
        print(f"uninstall {prefix}: removed {removed} installed files" + (f" ({gone} were gone already)" if gone else ""))
    return 1 if failed else 0


def main(argv):
    try:
        if len(argv) == 5 and argv[1] == "--record":
            record(argv[2], os.path.abspath(argv[3]), argv[4])
            return 0
        if len(argv) == 4 and argv[1] == "--prefix":
            return uninstall_prefix(argv[2], os.path.abspath(argv[3]))
        if len(argv) == 2 and not argv[1].startswith("-"):
            files = read_lines(argv[1], "the install manifest")
            if files is None:
                raise Refused(f"cannot read {argv[1]}: no such file (install first: the build writes it)")
            removed, _, failed = remove(files)
            print(f"removed {removed} installed files" if removed else "nothing left to remove")
            return 1 if failed else 0
    except Refused as e:
        print(f"uninstall: {e}", file=sys.stderr)
        return 1
    print(USAGE, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
