"""The programs' command line: run(), which turns any failure into one line on stderr and an exit
status, and the name a program goes by in its messages. Standard library only.
"""

import argparse
import os
import signal
import sys

from bswap_results.errors import ResultsError
from bswap_results.wording import one_line, shown_text


class Terminated(BaseException):
    """A signal that ends the program (SIGTERM, SIGHUP), raised where the program is, so that its
    cleanup runs as for Ctrl-C."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _raise_terminated(signum, _frame):
    raise Terminated(signum)


def end_on_signals():
    """SIGTERM and SIGHUP raise Terminated in the main thread, as SIGINT raises KeyboardInterrupt."""
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, _raise_terminated)


class Parser(argparse.ArgumentParser):
    """An argument parser whose refusals are ResultsError, so that run() says them in one line."""

    def error(self, message):
        raise ResultsError(message)


# The name the program was started by: an installed command (bswap-summarize) says so in
# BSWAP_COMMAND; run from the checkout, the script's own name.
COMMAND = None
# The program run() was given, which messages from a shared module name (see program_name).
PROGRAM = None


def program_name(default):
    """The name a message from a shared module goes by: the installed command, else the program
    run() runs, else default (the module's own program, when a test calls it without run())."""
    return COMMAND or PROGRAM or default


def command_name(script):
    """How usage lines name the program: the installed command, or the script's file name."""
    return COMMAND or os.path.basename(script)


def run(program, main, argv=None, doc=None):
    """Runs main(argv); any failure becomes "program: reason" on stderr and exit status 1 (128 plus
    the signal's number for a signal that ended it). The message is printed with shown_text.

    Installed, the command's name replaces program in every message (BSWAP_COMMAND, which is then
    dropped so that the programs this one starts name themselves). With doc (the script's
    docstring), --help or -h prints it, the script's name in it replaced by the command's, and exits 0.
    """
    global COMMAND, PROGRAM
    COMMAND = os.environ.pop("BSWAP_COMMAND", None) or None
    PROGRAM = program
    if COMMAND:
        program = COMMAND
    argv = sys.argv if argv is None else argv
    if doc is not None and len(argv) > 1 and argv[1] in ("-h", "--help"):
        script = f"{argv[0] and os.path.basename(argv[0])}"
        text = doc.strip() + "\n"
        print(text.replace(script, COMMAND) if COMMAND and script else text, end="")
        sys.exit(0)
    end_on_signals()
    status = 1
    try:
        main(argv)
    except SystemExit:
        raise
    except Terminated as e:
        message = f"ended by {signal.Signals(e.signum).name}"
        status = 128 + e.signum
    except ResultsError as e:
        message = str(e)
    except RecursionError:
        message = "input is nested too deeply"
    except MemoryError:
        message = "out of memory"
    except KeyboardInterrupt:
        message = "interrupted"
    except BaseException as e:  # a bug or an input nobody foresaw: still one line, not a traceback
        message = f"internal error: {type(e).__name__}: {one_line(str(e), 200)}"
    else:
        return
    try:
        print(f"{program}: {shown_text(message)}", file=sys.stderr)
    finally:
        sys.exit(status)
