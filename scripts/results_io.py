"""Reading bswap-throughput's JSON (Google Benchmark's --benchmark_out format) and writing results.

Shared by the plot, summary and comparison scripts. Everything that can go wrong with the input or
the output raises ResultsError with a one-line reason; run() turns that, and anything unforeseen,
into one line on stderr and exit status 1. Every input that is not the suite's results (see
check_suite) is refused by load_document in the same words, whichever script reads it.

Standard library only.
"""

import errno
import json
import math
import os
import re
import stat
import statistics
import sys
import tempfile
import unicodedata
from collections import namedtuple

# The suite's per-row figures. Each is a time, a rate or a ratio: only finite, positive values mean
# anything, so anything else (null, NaN, a bool, a string, zero, a negative) is left out.
COUNTERS = (
    "ticks_per_element",
    "cycles_per_element",
    "bytes_per_tick",
    "vs_limit",
    "bytes_per_second",
    "predicted_cycles_per_element",
)

# The counters only the suite writes: Google Benchmark adds bytes_per_second to any benchmark that
# counts its bytes, so that one proves nothing about a file.
SUITE_COUNTERS = tuple(c for c in COUNTERS if c != "bytes_per_second")
# Context keys every version of the suite has written, and Google Benchmark never does.
SUITE_CONTEXT_KEYS = ("cpu_brand", "tsc_mhz")
# A run of the suite is a few MiB; this bounds the memory a wrong file can take before it is refused.
MAX_INPUT_BYTES = 128 * 2**20
_FILE_KINDS = {stat.S_IFDIR: "a directory", stat.S_IFIFO: "a FIFO", stat.S_IFSOCK: "a socket",
               stat.S_IFCHR: "a character device", stat.S_IFBLK: "a block device"}

# The kernels as the suite reports them, for files that do not list their passes (see pass_order).
KERNELS = (
    "swap_bytes_reference",
    "swap_bytes_sse2",
    "swap_bytes_bswap64",
    "swap_bytes_movbe",
    "swap_bytes_ssse3",
    "swap_bytes_avx2",
    "swap_bytes_avx512",
)
REFERENCE = "swap_bytes_reference"
SSE2 = "swap_bytes_sse2"
COMPILER = "compiler_bswap64"
LIMIT = "inplace_copy"
# The library's entry point: the kernel it picked (the context's entry_point_kernel), as a program
# calls it.
ENTRY_POINT = "bswap_swap_bytes"
# The passes in the order people read them: the baseline, the kernels, the entry point, the
# compiler, the limit.
PASS_ORDER = KERNELS + (ENTRY_POINT, COMPILER, LIMIT)

# A pass name is an identifier (it ends up in titles, legends and Markdown); a size is plain ASCII
# digits (str.isdigit() accepts "４０９６") and small enough to be a float exactly.
_PASS_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]{0,63}")
_SIZE = re.compile(r"[0-9]{1,16}")
MAX_SIZE = 2**50

Results = namedtuple("Results", "context figures beats_limit findings sweep", defaults=({},))
Results.__doc__ = """context: the JSON's context (a dict, {} if absent or not an object);
figures: {(pass, bytes): {counter: median}}, only counters with a finite, positive median;
beats_limit: the set of (pass, bytes) whose rows say beats_limit = 1 (see read_beats_limit);
findings: {(pass, bytes): Findings} (see read_findings);
sweep: {(pass, bytes, threads): {counter: median}} of the thread sweep (see read_sweep; load_results only)."""

Findings = namedtuple("Findings", "interval clusters shared_core")
Findings.__doc__ = """What the suite says of a row as a whole. interval: (low, high), the 95% interval
of the median cycles_per_element, or None; clusters: [(share, cycles_per_element)], fastest first,
when the samples fall into two or more clusters, else []; shared_core: True when the typical sample
is so far from the figure that the host shared the core."""


class ResultsError(Exception):
    """A bad input or a failed write; str() is the one-line reason."""


def describe_os_error(error):
    return error.strerror or str(error) or type(error).__name__


def not_results(path, why):
    """The one refusal all three scripts give for a file that is not the suite's results."""
    return ResultsError(f"{path} is not bswap-throughput results: {why}")


def read_input(path):
    """The bytes of the regular file at path, at most MAX_INPUT_BYTES; else ResultsError.

    Opened without blocking and checked once open, so a FIFO (or a file swapped for one) is refused
    instead of waiting for a writer, and a directory or a device is never read.
    """
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        if e.errno == errno.ENXIO:  # a socket, or a device with nothing behind it
            raise not_results(path, "it is not a regular file") from None
        raise ResultsError(f"cannot read {path}: {describe_os_error(e)}") from None
    data = None
    try:
        status = os.fstat(fd)  # before open(), which would refuse a directory in words of its own
        if stat.S_ISREG(status.st_mode) and status.st_size <= MAX_INPUT_BYTES:
            with open(fd, "rb", closefd=False) as f:
                data = f.read(MAX_INPUT_BYTES + 1)  # bounded again: the file may grow while it is read
    except OSError as e:
        raise ResultsError(f"cannot read {path}: {describe_os_error(e)}") from None
    finally:
        os.close(fd)
    if not stat.S_ISREG(status.st_mode):
        raise not_results(path, f"it is {_FILE_KINDS.get(stat.S_IFMT(status.st_mode), 'not a regular file')}")
    if data is None or len(data) > MAX_INPUT_BYTES:
        raise not_results(path, f"it is larger than {human_bytes(MAX_INPUT_BYTES)}")
    return data


def parse_document(path, data):
    """The JSON object in data, with a 'benchmarks' list; else ResultsError."""
    try:
        document = json.loads(data.decode("utf-8"))
    except UnicodeDecodeError as e:
        raise not_results(path, f"it is not UTF-8 text: {e.reason} at byte {e.start}") from None
    except RecursionError:
        raise not_results(path, "it is nested too deeply") from None
    except MemoryError:
        raise ResultsError(f"{path} is too large to read") from None
    except json.JSONDecodeError as e:
        raise not_results(path, f"it is not valid JSON: {one_line(str(e), 120)}") from None
    except ValueError:  # an integer of more digits than Python converts (4300 by default)
        raise not_results(path, "it holds a number thousands of digits long") from None
    if not isinstance(document, dict):
        kind = {list: "array", str: "string", type(None): "null", bool: "boolean"}.get(type(document), "number")
        raise not_results(path, f"it is a JSON {kind}, with no 'benchmarks' list")
    if not isinstance(document.get("benchmarks"), list):
        raise not_results(path, "it has no 'benchmarks' list")
    return document


def check_suite(path, document):
    """ResultsError unless the document is the suite's: a row named <pass>/<bytes>/..., without an
    error, with a finite, positive figure of one of SUITE_COUNTERS, and SUITE_CONTEXT_KEYS in the
    context. Any Google Benchmark file has the rest (bytes_per_second, a context, row names)."""
    if not any(row_figures(row, SUITE_COUNTERS) for _, row in usable_rows(document, sweep=True)):
        raise not_results(path, "it holds no rows named <pass>/<bytes>/... with a finite, positive figure of the "
                                f"suite's ({', '.join(SUITE_COUNTERS)})")
    context = context_of(document)
    missing = [key for key in SUITE_CONTEXT_KEYS if context.get(key) is None]
    if missing:
        raise not_results(path, f"its context lacks {' and '.join(missing)}, which the suite writes")


def load_document(path):
    """The parsed JSON document at path if it is the suite's results (see check_suite); else ResultsError."""
    document = parse_document(path, read_input(path))
    check_suite(path, document)
    return document


def positive_number(value):
    """value as a float if it is a finite, positive JSON number; else None."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    try:
        number = float(value)
    except OverflowError:
        return None
    return number if math.isfinite(number) and number > 0 else None


_THREADS = re.compile(r"threads:([0-9]{1,4})")


def sweep_key(row):
    """(pass, bytes, threads) of a thread-sweep row, e.g. "swap_bytes_avx2/16384/threads:4/manual_time";
    else None."""
    name = row.get("run_name", row.get("name"))
    if not isinstance(name, str):
        return None
    parts = name.split("/")
    if len(parts) < 3 or not _PASS_NAME.fullmatch(parts[0]) or not _SIZE.fullmatch(parts[1]):
        return None
    threads = _THREADS.fullmatch(parts[2])
    size = int(parts[1])
    if threads is None or not 0 < size <= MAX_SIZE or int(threads.group(1)) < 1:
        return None
    return parts[0], size, int(threads.group(1))


def sweep_pass(name, threads):
    """The name a sweep row goes by where rows are (pass, bytes): "swap_bytes_avx2/threads:4"."""
    return f"{name}/threads:{threads}"


def base_pass(name):
    """The pass of a name that may be a sweep_pass."""
    return name.split("/", 1)[0]


def row_key(row, sweep=False):
    """(pass, bytes) from a row's run_name (or name), e.g. "swap_bytes_sse2/4096/manual_time"; else
    None. A thread-sweep row is None, or with sweep, (sweep_pass(pass, threads), bytes)."""
    name = row.get("run_name", row.get("name"))
    if not isinstance(name, str):
        return None
    in_sweep = sweep_key(row)
    if in_sweep is not None:
        return (sweep_pass(in_sweep[0], in_sweep[2]), in_sweep[1]) if sweep else None
    parts = name.split("/", 2)
    if len(parts) < 2 or not _PASS_NAME.fullmatch(parts[0]) or not _SIZE.fullmatch(parts[1]):
        return None
    size = int(parts[1])
    return (parts[0], size) if 0 < size <= MAX_SIZE else None


def usable_rows(document, sweep=False):
    """(key, row) for each row of the document that is an object, reports no error and has a key
    (with sweep, the thread sweep's rows too, keyed as row_key says)."""
    for row in document.get("benchmarks", []):
        if not isinstance(row, dict) or row.get("error_occurred"):
            continue
        key = row_key(row, sweep)
        if key is not None:
            yield key, row


def row_figures(row, counters):
    """{counter: value} of the row's finite, positive counters."""
    figures = {}
    for counter in counters:
        value = positive_number(row.get(counter))
        if value is not None:
            figures[counter] = value
    return figures


def read_repetitions(document, counters=COUNTERS, sweep=False):
    """{(pass, bytes): {counter: [value of each repetition row, in file order]}}; aggregate rows are left out."""
    repetitions = {}
    for key, row in usable_rows(document, sweep):
        if row.get("run_type") == "aggregate":
            continue
        for counter, value in row_figures(row, counters).items():
            repetitions.setdefault(key, {}).setdefault(counter, []).append(value)
    return repetitions


def read_aggregate(document, name, counters=COUNTERS, sweep=False):
    """{(pass, bytes): {counter: value}} from the aggregate rows called name ("median", "cv", ...)."""
    aggregate = {}
    for key, row in usable_rows(document, sweep):
        if row.get("run_type") == "aggregate" and row.get("aggregate_name") == name:
            aggregate.setdefault(key, {}).update(row_figures(row, counters))
    return {key: figures for key, figures in aggregate.items() if figures}


def read_results(document, counters=COUNTERS, sweep=False):
    """Results from a document that load_document accepted.

    Each figure is the row's median over repetitions: the "median" aggregate row where the run has
    one, otherwise the median of its per-repetition rows (runs with one repetition, or without
    aggregates). Rows that report an error, or whose name is not "<pass>/<bytes>/...", are skipped.
    """
    figures = {}
    for key, values in read_repetitions(document, counters, sweep).items():
        figures[key] = {counter: statistics.median(v) for counter, v in values.items()}
    for key, medians in read_aggregate(document, "median", counters, sweep).items():
        figures.setdefault(key, {}).update(medians)
    return Results(context_of(document), figures, read_beats_limit(document), read_findings(document))


def read_beats_limit(document):
    """The (pass, bytes) whose rows carry beats_limit = 1: the run's median vs_limit is more than 3%
    below the limit's, which no in-place pass can be, so one of its figures is wrong.

    The suite writes the counter on every row of a run, 0 when all is well; it is read apart from
    COUNTERS, which keep positive figures only. Anything but the number 1 (0, absent in a file from
    before the counter, a string) is no flag.
    """
    flagged = set()
    for key, row in usable_rows(document):
        value = row.get("beats_limit")
        if not isinstance(value, bool) and isinstance(value, (int, float)) and value == 1:
            flagged.add(key)
    return flagged


def read_findings(document):
    """{(pass, bytes): Findings} from the rows' cycles_per_element_low/_high, clusters, clusterN_share,
    clusterN_cycles_per_element and shared_core counters, which the suite writes alike on every row of
    a pass and size. A file from before them has none; a value that is not a finite, positive number
    is left out, and a cluster without both of its figures ends the list."""
    findings = {}
    for key, row in usable_rows(document):
        if key in findings:
            continue
        low, high = positive_number(row.get("cycles_per_element_low")), positive_number(row.get("cycles_per_element_high"))
        interval = (low, high) if low is not None and high is not None and low <= high else None
        clusters = []
        count = positive_number(row.get("clusters")) or 0
        for i in range(1, int(min(count, 16)) + 1 if count >= 2 else 1):
            share = positive_number(row.get(f"cluster{i}_share"))
            cycles = positive_number(row.get(f"cluster{i}_cycles_per_element"))
            if share is None or cycles is None:
                break
            clusters.append((share, cycles))
        shared = row.get("shared_core")
        shared = not isinstance(shared, bool) and isinstance(shared, (int, float)) and shared == 1
        if interval or len(clusters) >= 2 or shared:
            findings[key] = Findings(interval, clusters if len(clusters) >= 2 else [], shared)
    return findings


SWEEP_COUNTERS = ("bytes_per_tick", "vs_limit", "cycles_per_element", "efficiency", "imbalance")


def read_sweep(document):
    """{(pass, bytes, threads): {counter: median}} of the thread sweep's rows, as read_results reads
    the others: SWEEP_COUNTERS, medians over repetitions (the "median" row where there is one)."""
    medians = {}
    for (name, size), figures in read_results(document, SWEEP_COUNTERS, sweep=True).figures.items():
        if "/" in name:
            pass_name, threads = name.split("/threads:")
            medians[(pass_name, size, int(threads))] = figures
    return medians


def load_results(path, counters=COUNTERS):
    """load_document + read_results; ResultsError when no row has a pass, a size and one of counters."""
    return load_results_and_document(path, counters)[0]


def load_results_and_document(path, counters=COUNTERS):
    """(load_results' Results, the document), for a reader that also wants every repetition's row."""
    document = load_document(path)
    results = read_results(document, counters)._replace(sweep=read_sweep(document))
    if not results.figures and not results.sweep:
        raise ResultsError(
            f"{path} holds no rows named <pass>/<bytes>/... with a finite, positive figure ({', '.join(counters)})"
        )
    return results, document


def context_of(document):
    context = document.get("context") if isinstance(document, dict) else None
    return context if isinstance(context, dict) else {}


def context_passes(context):
    """The pass names in the context's "passes" (the suite's report order, separated by spaces), or
    None for a file written before the suite recorded them."""
    value = context.get("passes") if isinstance(context, dict) else None
    if not isinstance(value, str):
        return None
    return [name for name in value.split() if _PASS_NAME.fullmatch(name)] or None


def pass_order(*contexts):
    """The passes in the order people read them: the reference, the other kernels, the entry point,
    the compiler's loop, the limit.

    The kernels and their order come from the context's "passes" where the run recorded them, so a
    kernel the suite gains needs no change here; a file without them gets KERNELS. Given several
    contexts (two runs compared), the first one's order comes first, then what only the others have.
    """
    listed = {}
    for context in contexts or ({},):
        for name in context_passes(context) or KERNELS:
            listed.setdefault(name, None)
    kernels = [name for name in listed if name not in (REFERENCE, ENTRY_POINT, COMPILER, LIMIT)]
    return (REFERENCE, *kernels, ENTRY_POINT, COMPILER, LIMIT)


def pass_rank(order):
    """A sort key for pass names: the place in order, then the name for those order lacks; a
    thread-sweep name (sweep_pass) after the one-thread rows, by pass, then threads."""
    place = {name: index for index, name in enumerate(order)}

    def rank(name):
        threads = int(name.split("/threads:")[1]) if "/threads:" in name else 0
        base = base_pass(name)
        return (threads > 0, place.get(base, len(place)), base, threads)

    return rank


def one_line(text, limit):
    """text with control characters and runs of white space as single spaces, at most limit characters."""
    cleaned = "".join(" " if unicodedata.category(c).startswith(("C", "Z")) else c for c in text[: limit * 4])
    cleaned = " ".join(cleaned.split())
    return cleaned if len(cleaned) <= limit else cleaned[: limit - 1].rstrip() + "…"


def context_text(context, key, limit=80):
    """A context value as one short line of text (numbers are accepted too); None if absent or not text."""
    value = context.get(key) if isinstance(context, dict) else None
    if isinstance(value, bool) or not isinstance(value, (str, int, float)):
        return None
    text = one_line(value if isinstance(value, str) else repr(value), limit)
    return text or None


def cache_sizes(context):
    """{level: bytes} of the data (or unified) caches in the context; {} if it records none."""
    caches = context.get("caches") if isinstance(context, dict) else None
    sizes = {}
    for cache in caches if isinstance(caches, list) else []:
        if not isinstance(cache, dict) or cache.get("type") not in ("Data", "Unified"):
            continue
        level, size = cache.get("level"), cache.get("size")
        if any(isinstance(v, bool) or not isinstance(v, int) for v in (level, size)):
            continue
        if 1 <= level <= 9 and 0 < size <= MAX_SIZE:
            sizes[level] = max(size, sizes.get(level, 0))
    return sizes


def human_bytes(size):
    for unit in ("B", "KiB", "MiB", "GiB", "TiB"):
        if size < 1024 or unit == "TiB":
            return f"{size:g} {unit}"
        size /= 1024
    return f"{size:g}"


def same_file(a, b):
    """Whether paths a and b name the same file: spelled differently, through a link, or hard-linked."""
    if os.path.realpath(a) == os.path.realpath(b):
        return True
    try:
        return os.path.samefile(a, b)
    except (OSError, ValueError):
        return False


def refuse_to_overwrite(input_path, output_path):
    if same_file(input_path, output_path):
        raise ResultsError(f"refusing to write {output_path}: it is the input {input_path}")


def refuse_to_overwrite_any(inputs, outputs):
    """refuse_to_overwrite for every input and every output a script writes, before it writes any."""
    for output in outputs:
        for source in inputs:
            refuse_to_overwrite(source, output)


def _umask():
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def write_atomically(path, write, binary=True):
    """Calls write(file) on a temporary file beside path, then renames it over path.

    A reader never sees a half-written file, and a failed write (full file system, no permission,
    a directory in the way) leaves path as it was and no temporary behind: ResultsError says why.
    A symbolic link at path is followed, so the file it points to is the one replaced.
    """
    target = os.path.realpath(path)
    if os.path.isdir(target):
        raise ResultsError(f"cannot write {path}: it is a directory")
    try:
        fd, temporary = tempfile.mkstemp(
            dir=os.path.dirname(target), prefix="." + os.path.basename(target)[:40] + ".", suffix=".tmp"
        )
    except OSError as e:
        raise ResultsError(f"cannot write {path}: {describe_os_error(e)}") from None
    try:
        with os.fdopen(fd, "wb" if binary else "w", **({} if binary else {"encoding": "utf-8"})) as f:
            write(f)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temporary, 0o666 & ~_umask())  # mkstemp's 0600 would hide the result from others
        os.replace(temporary, target)
    except BaseException as e:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        if isinstance(e, OSError):
            raise ResultsError(f"cannot write {path}: {describe_os_error(e)}") from None
        raise


def run(program, main, argv=None):
    """Runs main(argv); any failure becomes "program: reason" on stderr and exit status 1."""
    try:
        main(sys.argv if argv is None else argv)
    except SystemExit:
        raise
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
        print(f"{program}: {message}", file=sys.stderr)
    finally:
        sys.exit(1)
