"""Removes what `cmake --install` put in place, as its install_manifest.txt lists it.

Usage: uninstall.py BUILD_DIR/install_manifest.txt

Each file the manifest names is removed (one already gone is passed over), then each folder that
held one and is left empty, if it is one of this project's own (its path names bswap, as
share/bswap-bench/scripts and lib/cmake/BswapKernels do): a folder such as bin or lib/pkgconfig
that other software shares stays. One line per failure on stderr, exit status 1 if any.
"""

import os
import sys


def ours(folder):
    """Whether folder is one of the project's own: its name or its parent's names bswap."""
    return any("bswap" in part.lower() for part in os.path.normpath(folder).split(os.sep)[-2:])


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: uninstall.py BUILD_DIR/install_manifest.txt")
    try:
        with open(argv[1], encoding="utf-8") as f:
            files = [line.rstrip("\n") for line in f if line.strip()]
    except OSError as e:
        sys.exit(f"uninstall: cannot read {argv[1]}: {e.strerror} (install first: the build writes it)")
    failed = False
    folders = set()
    for path in files:
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
        except OSError as e:
            print(f"uninstall: cannot remove {path}: {e.strerror}", file=sys.stderr)
            failed = True
            continue
        folders.add(os.path.dirname(path))
    # The deepest first, so that a parent is looked at once its children are gone.
    for folder in sorted(folders, key=lambda p: p.count(os.sep), reverse=True):
        while ours(folder):
            try:
                os.rmdir(folder)
            except OSError:
                break  # not empty (or gone already)
            folder = os.path.dirname(folder)
    print(f"removed {len(files)} installed files")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
