"""The library keeps a program's Intel CET marking: a linker marks its output for IBT and the shadow
stack (SHSTK) only if every object it links is marked, so one object of libbswapkernels.a without
the GNU property note takes the marking from every program built with -fcf-protection that links it.

Usage: cet_marking_test.py PUBLIC_ARCHIVE INTERNAL_ARCHIVE INCLUDE_DIR CC READELF [--flags=F] [--ldflags=L]

Checks, with readelf -n: every object of both archives is marked; cet_marking.c built with
-fcf-protection and linked with the public archive is marked as the same program without the
library is (the control), both as the program's own objects with the library's (a partial link,
which ANDs the property as a program's link does) and as programs; the linker's CET report on the
program's link names no object of the library; and the program's calls through a pointer match a
per-byte reversal. A system whose start files are not marked (Debian's) marks no program at all:
there the programs are compared and the partial links and the report say what the library does.
Exit status 0 when it passed, 1 with the reason on stderr otherwise.
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(HERE, "cet_marking.c")
START = os.path.join(HERE, "cet_start.c")
CET = {"IBT", "SHSTK"}
FEATURE = re.compile(r"x86 feature: (.*)$")
MEMBER = re.compile(r"^File: .*\((.*)\)$")
# GNU ld's "-z cet-report=warning": "...: warning: missing IBT and SHSTK properties".
MISSING = re.compile(r"^(?:.*ld(?:\.\w+)?: )?(.*?): warning: missing (?:IBT|SHSTK)")


class Failed(Exception):
    pass


def run(command):
    """(stdout, stderr) of command; Failed with the command and its output when it fails."""
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False,
                            timeout=300)
    if result.returncode != 0:
        raise Failed(f"{' '.join(command)} exited with {result.returncode}:\n{result.stdout}{result.stderr}")
    return result.stdout, result.stderr


def features(readelf, path):
    """{object: the x86 features its GNU property note marks}: an archive's members by name, else path."""
    out, _ = run([readelf, "-n", path])
    marked = {}
    current = path
    for line in out.splitlines():
        member = MEMBER.match(line.strip())
        if member:
            current = member.group(1)
            marked[current] = set()
            continue
        feature = FEATURE.search(line)
        if feature:
            marked.setdefault(current, set()).update(f.strip() for f in feature.group(1).split(","))
    return marked or {path: set()}


def property_lines(readelf, path):
    """readelf -n's GNU property note of path, for the log."""
    out, _ = run([readelf, "-n", path])
    block = out.split("Displaying notes found in: .note.gnu.property")
    return block[1].split("Displaying notes found in:")[0].strip() if len(block) > 1 else "(no .note.gnu.property)"


def check_archives(readelf, archives):
    for archive in archives:
        marked = features(readelf, archive)
        unmarked = sorted(m for m, f in marked.items() if not CET <= f)
        if not marked or unmarked:
            raise Failed(f"{archive}: objects without IBT and SHSTK in their property note: "
                         f"{', '.join(unmarked) or 'no object read'}")
        print(f"{os.path.basename(archive)}: all {len(marked)} objects marked IBT, SHSTK")


def defines(readelf, path, symbol):
    out, _ = run([readelf, "-sW", path])
    return any(line.split()[-1] == symbol and " UND " not in line for line in out.splitlines() if line.split())


def link(cc, flags, ldflags, objects, output):
    """Links a program with the linker's CET report; the objects it names as unmarked."""
    _, err = run([cc, *flags, *objects, *ldflags, "-Wl,-z,cet-report=warning", "-o", output])
    return sorted({m.group(1) for m in map(MISSING.match, err.splitlines()) if m})


def check_partial(cc, readelf, name, obj, libs, partial):
    """The program's own objects and the library's linked as one: what the library leaves of the
    compiler's marking, whatever the system's start files carry."""
    run([cc, "-r", obj, *libs, "-o", partial])
    if libs and not defines(readelf, partial, "bswap_copy16"):
        raise Failed(f"the partial link of the {name} took nothing of the library")
    marked = features(readelf, partial)[partial]
    if not CET <= marked:
        raise Failed(f"the {name}'s objects linked together are not marked IBT and SHSTK, only "
                     f"{sorted(marked)}:\n{property_lines(readelf, partial)}")


def check_program(cc, readelf, archive, include, tools, scratch):
    cflags = ["-std=c11", "-O2", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-fPIE", "-fcf-protection", "-I", include, *shlex.split(tools[0])]
    ldflags = shlex.split(tools[1])
    start = os.path.join(scratch, "start.o")
    run([cc, *cflags, "-c", START, "-o", start])
    crt = [run([cc, f"-print-file-name={f}"])[0].strip() for f in ("crtbeginS.o", "crtendS.o")]
    built = {}
    for name, extra, libs in (("program", [], [archive, "-lstdc++"]), ("control", ["-DBSWAP_CONTROL"], [])):
        obj = os.path.join(scratch, f"{name}.o")
        run([cc, *cflags, *extra, "-c", PROGRAM, "-o", obj])
        check_partial(cc, readelf, name, obj, libs, os.path.join(scratch, f"{name}-partial.o"))
        program = os.path.join(scratch, name)
        unmarked = link(cc, [*cflags, "-pie"], [*libs, *ldflags], [obj], program)
        # The same with marked start files, as a system built for CET links it: marked, with the
        # library or without.
        own = os.path.join(scratch, f"{name}-own-start")
        own_unmarked = link(cc, [*cflags, "-pie", "-nostartfiles"], [*libs, *ldflags, crt[1]], [crt[0], start, obj],
                            own)
        own_marked = features(readelf, own)[own]
        print(f"{name}, linked with marked start files, readelf -n:\n{property_lines(readelf, own)}")
        if not CET <= own_marked:
            raise Failed(f"the {name} linked with marked start files is not marked IBT and SHSTK; the linker "
                         f"names {', '.join(own_unmarked) or 'no object'}:\n{property_lines(readelf, own)}")
        built[name] = (program, own, unmarked, features(readelf, program)[program] & CET)
    program, own, unmarked, marked = built["program"]
    _, _, control_unmarked, control_marked = built["control"]
    ours = [f for f in unmarked if "bswapkernels" in f]
    if ours:
        raise Failed(f"the linker reports objects of the library without IBT or SHSTK: {', '.join(ours)}")
    if marked != control_marked:
        raise Failed(f"the program is marked {sorted(marked)} with the library, {sorted(control_marked)} without it")
    if CET <= control_marked:
        print("with the system's start files both programs are marked IBT, SHSTK")
    else:
        print("with the system's start files neither program is marked: they are not (" +
              ", ".join(os.path.basename(f) for f in control_unmarked) + "); none of the library's objects is")
    for path in (program, own):
        out, _ = run([path])
        print(f"{os.path.basename(path)}: {out}", end="")


def main(argv):
    options = dict(arg[2:].split("=", 1) for arg in argv[6:] if arg.startswith(("--flags=", "--ldflags=")))
    if len(argv) - len(options) != 6:
        print(__doc__.split("\n\n")[1].replace("\n", " "), file=sys.stderr)
        return 1
    public, internal, include, cc, readelf = argv[1:6]
    tools = (options.get("flags", ""), options.get("ldflags", ""))
    with tempfile.TemporaryDirectory() as scratch:
        try:
            check_archives(readelf, [internal, public])
            check_program(cc, readelf, public, include, tools, scratch)
        except Failed as e:
            print(f"cet_marking_test: {e}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
