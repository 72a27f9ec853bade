"""The library keeps a program's Intel CET marking: a linker marks its output for IBT and the shadow
stack (SHSTK) only if every object it links is marked, so one object of libbswapkernels.a without
the GNU property note takes the marking from every program built with -fcf-protection that links it.

Usage: cet_marking_test.py PUBLIC_ARCHIVE INTERNAL_ARCHIVE INCLUDE_DIR CC READELF [--flags=F] [--ldflags=L]

Checks, with readelf -n: every object of both archives is marked; cet_marking.c built with
-fcf-protection and linked with the public archive keeps the marking of the same program without
the library (the control): its objects and the library's as one partial link (which ANDs the
property as a program's link does), and the programs linked with the system's start files and with
marked ones of the test's own (cet_start.c: Debian's carry no note, so no program linked with them
is marked); the linker's CET report names no object of the library; and the program's calls
through a pointer match a per-byte reversal. Where other objects of the toolchain are not marked (a
sanitizer's runtime), neither program is, and the report says which.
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


def compare(kind, readelf, program, control):
    """Each (path, unmarked objects) linked with `kind` start files: the library takes away nothing
    of the control's marking, and the linker names none of its objects."""
    marked = {name: features(readelf, path)[path] & CET for name, (path, _) in (("program", program),
                                                                                ("control", control))}
    ours = [f for f in program[1] if "bswapkernels" in f]
    if ours:
        raise Failed(f"the linker reports objects of the library without IBT or SHSTK: {', '.join(ours)}")
    if marked["program"] != marked["control"]:
        raise Failed(f"linked with {kind} start files, the program is marked {sorted(marked['program'])}, the "
                     f"program without the library {sorted(marked['control'])}:\n"
                     f"{property_lines(readelf, program[0])}")
    if CET <= marked["control"]:
        print(f"with {kind} start files both programs are marked IBT, SHSTK")
        return
    if not control[1]:
        raise Failed(f"linked with {kind} start files, the program without the library is not marked, and the "
                     f"linker names no object without the marking")
    names = [os.path.basename(f) for f in control[1]]
    more = f" and {len(names) - 4} more" if len(names) > 4 else ""
    print(f"with {kind} start files neither program is marked: the linker names only objects not the "
          f"library's ({', '.join(names[:4])}{more})")


def check_program(cc, readelf, archive, include, tools, scratch):
    cflags = ["-std=c11", "-O2", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-fPIE", "-fcf-protection", "-I",
              include, *shlex.split(tools[0])]
    ldflags = shlex.split(tools[1])
    start = os.path.join(scratch, "start.o")
    run([cc, *cflags, "-c", START, "-o", start])
    crt = [run([cc, f"-print-file-name={f}"])[0].strip() for f in ("crtbeginS.o", "crtendS.o")]
    linked = {}
    for name, extra, libs in (("program", [], [archive, "-lstdc++"]), ("control", ["-DBSWAP_CONTROL"], [])):
        obj = os.path.join(scratch, f"{name}.o")
        run([cc, *cflags, *extra, "-c", PROGRAM, "-o", obj])
        check_partial(cc, readelf, name, obj, libs, os.path.join(scratch, f"{name}-partial.o"))
        system = os.path.join(scratch, name)
        # The same with marked start files, as a system built for CET links it.
        own = os.path.join(scratch, f"{name}-own-start")
        linked[name] = ((system, link(cc, [*cflags, "-pie"], [*libs, *ldflags], [obj], system)),
                        (own, link(cc, [*cflags, "-pie", "-nostartfiles"], [*libs, *ldflags, crt[1]],
                                   [crt[0], start, obj], own)))
        print(f"{name}, linked with marked start files, readelf -n:\n{property_lines(readelf, own)}")
    for i, kind in enumerate(("the system's", "marked")):
        compare(kind, readelf, linked["program"][i], linked["control"][i])
    for path, _ in linked["program"]:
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
