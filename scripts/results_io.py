"""Reading bswap-throughput's JSON (Google Benchmark's --benchmark_out format) and writing results.

Shared by the plot, summary and comparison scripts. Everything that can go wrong with the input or
the output raises ResultsError with a one-line reason; run() turns that, and anything unforeseen,
into one line on stderr and exit status 1. Every input that is not the suite's results (see
check_suite) is refused by load_document in the same words, whichever script reads it.

The results format's vocabulary (its version, each row's identity fields and their values, the
counters and the passes that matter here) is results_format.json beside this module, loaded once;
the scripts take every counter and pass name from the constants below, never from literals of
their own. A row's identity is its "row" object (identity_from_fields). Files from before that
object (format 1, with no results_format in the context) are identified by their rows' names, in
identity_from_name_in_format_1 and nowhere else.

Standard library only.
"""

import errno
import json
import math
import os
import re
import signal
import stat
import statistics
import sys
import tempfile
import unicodedata
from collections import namedtuple

VOCABULARY_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "results_format.json")


def _stop(reason):
    """Stops a script that cannot know the format at all: at import, before run() can word it, so
    in one line here rather than as a traceback."""
    program = os.path.splitext(os.path.basename(sys.argv[0] if sys.argv and sys.argv[0] else ""))[0]
    raise SystemExit(f"{program or 'results_io'}: {reason}")


def _load_vocabulary(path):
    try:
        with open(path, encoding="utf-8") as f:
            vocabulary = json.load(f)
    except (OSError, ValueError) as e:
        _stop(f"cannot read {path} (the scripts' copy is incomplete?): {getattr(e, 'strerror', None) or e}")
    if not isinstance(vocabulary, dict):
        _stop(f"{path} is not a JSON object")
    return vocabulary


_VOCABULARY = _load_vocabulary(VOCABULARY_FILE)


def _entry(*keys):
    """The vocabulary's entry at keys. One that is missing stops every script at import: a name
    renamed in the file but not here shows at once, not as rows that quietly lack a counter."""
    value = _VOCABULARY
    for key in keys:
        if not isinstance(value, dict) or key not in value:
            _stop(f"{VOCABULARY_FILE} has no {'.'.join(map(str, keys))}")
        value = value[key]
    return value


def _name(section, name):
    """name, once the vocabulary's section (a dict keyed by names) is found to hold it."""
    _entry(section, name)
    return name


def _value(field, value):
    """value, once the vocabulary allows it for the row field."""
    if value not in _entry("row_fields", field, "values"):
        _stop(f"{VOCABULARY_FILE} does not allow {value!r} for the row field {field}")
    return value


# The version of the format these scripts read, up to which they read a file; the context key that
# says a file's version, and the key of each entry's identity object.
FORMAT_VERSION = _entry("version")
FORMAT_KEY = _entry("context_key")
ROW_KEY = _entry("row_key")
# Files from before the format had a version (and rows their "row" objects).
FORMAT_1 = 1

ROW_FIELDS = _entry("row_fields")
PASS_FIELD = _name("row_fields", "pass")
BYTES_FIELD = _name("row_fields", "bytes")
THREADS_FIELD = _name("row_fields", "threads")
PHASE_FIELD = _name("row_fields", "phase")
BUFFERS_FIELD = _name("row_fields", "buffers")
ELEMENT_BITS_FIELD = _name("row_fields", "element_bits")
PLACEMENT_FIELD = _name("row_fields", "placement")
ONE_THREAD = _value(PHASE_FIELD, "one_thread")
THREAD_SWEEP = _value(PHASE_FIELD, "thread_sweep")
OWN = _value(BUFFERS_FIELD, "own")
SHARED = _value(BUFFERS_FIELD, "shared")
IN_PLACE = _value(PLACEMENT_FIELD, "in_place")
BITS_64 = _value(ELEMENT_BITS_FIELD, 64)
OUT_OF_PLACE = _value(PLACEMENT_FIELD, "out_of_place")
# What the main tables, charts and comparisons show: the 64-bit in-place rows. A row of another
# element width or placement has figures of another kind (per element of another width, or with a
# second buffer to write), which they would put beside those as if they were alike; such rows are
# read apart (read_widths) and shown in a section of their own.
SHOWN = {ELEMENT_BITS_FIELD: (BITS_64,), PLACEMENT_FIELD: (IN_PLACE,)}
# The limit of the rows from a source to a destination.
OUTOFPLACE_LIMIT = "outofplace_copy"
# An entry point's rows on data one byte past an aligned address (one element fewer), named after
# the entry point with this suffix: what an unaligned pointer costs.
UNALIGNED_SUFFIX = "_unaligned"
UNALIGNED_OFFSET = 1


def is_unaligned(name):
    return name.startswith("bswap_") and name.endswith(UNALIGNED_SUFFIX)
MAX_SIZE = _entry("row_fields", BYTES_FIELD, "max")
MAX_PASS_NAME = _entry("row_fields", PASS_FIELD, "max_length")

# The counters the scripts read, by the names the suite writes.
TICKS_PER_ELEMENT = _name("counters", "ticks_per_element")
CYCLES_PER_ELEMENT = _name("counters", "cycles_per_element")
BYTES_PER_TICK = _name("counters", "bytes_per_tick")
VS_LIMIT = _name("counters", "vs_limit")
PREDICTED_CYCLES_PER_ELEMENT = _name("counters", "predicted_cycles_per_element")
EFFICIENCY = _name("counters", "efficiency")
IMBALANCE = _name("counters", "imbalance")
BEATS_LIMIT = _name("counters", "beats_limit")
SHARED_CORE = _name("counters", "shared_core")
TYPICAL_VS_FIGURE = _name("counters", "typical_vs_figure")
INTERVAL_LOW = _name("counters", "cycles_per_element_low")
INTERVAL_HIGH = _name("counters", "cycles_per_element_high")
CLUSTERS = _name("counters", "clusters")
# Google Benchmark's own, on any benchmark that counts its bytes.
BYTES_PER_SECOND = _name("library_counters", "bytes_per_second")
# What the suite says of a row as a whole, the same on each of its entries.
FINDINGS = tuple(_entry("findings"))
_CLUSTER = _entry("cluster_counters")


def cluster_counters(n):
    """(share, cycles per element) counter names of the row's n-th cluster, n from 1."""
    prefix = f"{_CLUSTER['prefix']}{n}"
    return prefix + _CLUSTER["share_suffix"], prefix + _CLUSTER["cycles_suffix"]


# The suite's per-row figures. Each is a time, a rate or a ratio: only finite, positive values mean
# anything, so anything else (null, NaN, a bool, a string, zero, a negative) is left out.
COUNTERS = (TICKS_PER_ELEMENT, CYCLES_PER_ELEMENT, BYTES_PER_TICK, VS_LIMIT, BYTES_PER_SECOND,
            PREDICTED_CYCLES_PER_ELEMENT, TYPICAL_VS_FIGURE)

# The counters only the suite writes: Google Benchmark adds bytes_per_second to any benchmark that
# counts its bytes, so that one proves nothing about a file.
SUITE_COUNTERS = tuple(c for c in COUNTERS if c in _entry("counters"))
# Context keys every version of the suite has written, and Google Benchmark never does.
SUITE_CONTEXT_KEYS = ("cpu_brand", "tsc_mhz")
# A run of the suite is a few MiB; this bounds the memory a wrong file can take before it is refused.
MAX_INPUT_BYTES = 128 * 2**20
_FILE_KINDS = {stat.S_IFDIR: "a directory", stat.S_IFIFO: "a FIFO", stat.S_IFSOCK: "a socket",
               stat.S_IFCHR: "a character device", stat.S_IFBLK: "a block device"}

# The kernels as the suite reports them, for files that do not list their passes (see pass_order).
KERNELS = tuple(_entry("passes", "kernels"))
REFERENCE = _entry("passes", "reference")
SSE2 = _entry("passes", "sse2")
COMPILER = _entry("passes", "compiler")
LIMIT = _entry("passes", "limit")
# The library's entry point: the kernel it picked (the context's entry_point_kernel), as a program
# calls it.
ENTRY_POINT = _entry("passes", "entry_point")
# AFTER_ZMM_KERNEL timed right after a zmm copy ran on the same core: what AVX-512 code costs the
# ymm code after it. It runs a kernel another pass already times, so it is never a candidate for
# the fastest; it is read beside that kernel's rows.
AFTER_ZMM = _entry("passes", "after_zmm")
AFTER_ZMM_KERNEL = _entry("passes", "after_zmm_kernel")
if AFTER_ZMM_KERNEL not in KERNELS or AFTER_ZMM in KERNELS:
    _stop(f"{VOCABULARY_FILE}: passes.after_zmm_kernel must be one of passes.kernels, and after_zmm none of them")
# The passes in the order people read them: the baseline, the kernels, the kernel after zmm code,
# the entry point, the compiler, the limit.
PASS_ORDER = KERNELS + (AFTER_ZMM, ENTRY_POINT, COMPILER, LIMIT)
# What the kernels' names share ("swap_bytes_"), left out where a label is short of room.
KERNEL_PREFIX = os.path.commonprefix(KERNELS)

# A pass name is an identifier (it ends up in titles, legends and Markdown), ASCII only.
_IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def is_pass_name(value):
    return isinstance(value, str) and len(value) <= MAX_PASS_NAME and _IDENTIFIER.fullmatch(value) is not None


Identity = namedtuple("Identity", "pass_name bytes threads phase buffers element_bits placement")
Identity.__doc__ = """What a row is, from its "row" object: the pass, the buffer's size in bytes, the
threads timed at once, the phase (ONE_THREAD or THREAD_SWEEP), the buffers (OWN or SHARED; None for
a thread-sweep row of format 1, whose name does not say), the element width in bits and the
placement. Rows of one identity are one row's repetitions and statistics."""

Results = namedtuple("Results", "context figures beats_limit findings sweep shared widths", defaults=({}, None, {}))
Results.__doc__ = """context: the JSON's context (a dict, {} if absent or not an object);
figures: {(pass, bytes): {counter: median}}, only counters with a finite, positive median;
beats_limit: the set of (pass, bytes) whose rows say beats_limit = 1 (see read_beats_limit);
findings: {(pass, bytes): Findings} (see read_findings);
sweep: {(pass, bytes, threads): {counter: median}} of the thread sweep (see read_sweep; load_results only);
shared: the sizes of the thread sweep whose threads split one buffer, as its rows say (see
read_shared; load_results only), or None for a file whose rows do not say (format 1);
widths: {(element_bits, placement): {(pass, bytes): {counter: median}}} of the one-thread rows of
the other widths and placements, each with its limit's rows (see read_widths; load_results only)."""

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


def format_version(document):
    """The document's results format: FORMAT_1 when its context has no FORMAT_KEY (a file from
    before the format had a version), the version the key gives (a string of digits, as the suite
    writes every context value), or None when the key holds anything else."""
    context = context_of(document)
    if FORMAT_KEY not in context:
        return FORMAT_1
    value = context[FORMAT_KEY]
    if isinstance(value, str) and re.fullmatch(r"[0-9]{1,9}", value) and int(value) >= 1:
        return int(value)
    return None


def check_format(path, document):
    """ResultsError unless the document's results format is one these scripts read."""
    version = format_version(document)
    if version is None:
        raise not_results(path, f"its context's {FORMAT_KEY} is not a version number")
    if version > FORMAT_VERSION:
        raise ResultsError(f"{path} was written by a newer bswap-throughput (results format {version}); these "
                           f"scripts read up to {FORMAT_VERSION}")


def _rows_wanted(document):
    """What check_suite looks for in a row's identity, in the document's format, for its refusals."""
    if format_version(document) == FORMAT_1:
        return "rows named <pass>/<bytes>/..."
    return f"rows with a well-formed '{ROW_KEY}' object"


def check_suite(path, document):
    """ResultsError unless the document is the suite's: a row with an identity (a well-formed "row"
    object; in format 1, a name <pass>/<bytes>/...), without an error, with a finite, positive figure
    of one of SUITE_COUNTERS, and SUITE_CONTEXT_KEYS in the context. Any Google Benchmark file has
    the rest (bytes_per_second, a context, row names)."""
    if not any(row_figures(row, SUITE_COUNTERS) for _, row in usable_rows(document, sweep=True)):
        raise not_results(path, f"it holds no {_rows_wanted(document)} with a finite, positive figure of the "
                                f"suite's ({', '.join(SUITE_COUNTERS)})")
    context = context_of(document)
    missing = [key for key in SUITE_CONTEXT_KEYS if context.get(key) is None]
    if missing:
        raise not_results(path, f"its context lacks {' and '.join(missing)}, which the suite writes")


def shown(identity):
    """Whether these scripts show rows of the identity's element width and placement (SHOWN)."""
    return all(getattr(identity, field) in values for field, values in SHOWN.items())


def check_shown(path, document):
    """ResultsError for a document whose rows these scripts would mix up: rows of an element width
    or a placement they do not show yet (SHOWN), or thread-sweep rows of one pass, size and thread
    count both on buffers of their own and on a shared one. The whole file is refused rather than
    those rows left out, so that no summary of it looks like the whole run."""
    buffers = {}
    for identity, _ in identified_rows(document):
        key = (identity.pass_name, identity.bytes, identity.threads, identity.phase)
        if buffers.setdefault(key, identity.buffers) != identity.buffers:
            raise ResultsError(f"{path} holds {identity.pass_name}/{identity.bytes} with {identity.threads} threads "
                               "both on buffers of their own and on a shared one, which this version of the scripts "
                               "cannot tell apart")


def load_document(path):
    """The parsed JSON document at path if it is the suite's results (see check_suite) in a format
    these scripts read and show (check_format, check_shown); else ResultsError."""
    document = parse_document(path, read_input(path))
    check_format(path, document)
    check_shown(path, document)
    check_suite(path, document)
    return document


# No figure of a run lies outside these: a pass of 2^-30 ticks per element, or a row a million
# million times the limit's time, is a corrupt or forged file, whose ratios would print as inf.
MIN_FIGURE = 2.0**-30
MAX_FIGURE = 1e12


def positive_number(value):
    """value as a float if it is a finite, positive JSON number within MIN_FIGURE and MAX_FIGURE;
    else None."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    try:
        number = float(value)
    except OverflowError:
        return None
    return number if math.isfinite(number) and MIN_FIGURE <= number <= MAX_FIGURE else None


def context_number(context, key):
    """A context value (a JSON number or the text of one, as the suite writes "2596.1") as a finite,
    positive float within the figures' bounds; None otherwise ("nan", "inf", text, absent)."""
    value = context.get(key) if isinstance(context, dict) else None
    if isinstance(value, str):
        try:
            value = float(value.strip())
        except ValueError:
            return None
    return positive_number(value)


def _field_value(fields, field):
    """fields[field] if it is what the vocabulary allows for that row field; else None. Exact types:
    a bool is no integer, 64.0 is no element width."""
    rule = ROW_FIELDS[field]
    value = fields.get(field)
    if "values" in rule:
        return value if any(type(value) is type(allowed) and value == allowed for allowed in rule["values"]) else None
    if rule.get("type") == "identifier":
        return value if is_pass_name(value) else None
    if rule.get("type") == "integer" and type(value) is int:
        return value if rule.get("min", 1) <= value <= rule.get("max", value) else None
    return None


def identity_from_fields(row):
    """The Identity in a row's "row" object, or None when the object is missing or malformed: not an
    object, a field missing, one the vocabulary does not know, or a value it does not allow, or a
    one-thread row that says more threads than one or a shared buffer. Such a row is not one of the
    suite's, and is skipped as a row with a malformed name always was."""
    fields = row.get(ROW_KEY)
    if not isinstance(fields, dict) or set(fields) | {"size_class"} != set(ROW_FIELDS) | {"size_class"}:
        return None
    values = {field: _field_value(fields, field) for field in ROW_FIELDS if field in fields}
    if any(value is None for value in values.values()):
        return None
    identity = Identity(values[PASS_FIELD], values[BYTES_FIELD], values[THREADS_FIELD], values[PHASE_FIELD],
                        values[BUFFERS_FIELD], values[ELEMENT_BITS_FIELD], values[PLACEMENT_FIELD])
    if identity.phase == ONE_THREAD and (identity.threads != 1 or identity.buffers != OWN):
        return None
    return identity


_FORMAT_1_SIZE = re.compile(r"[0-9]{1,16}")  # plain ASCII digits: str.isdigit() accepts "４０９６"
_FORMAT_1_THREADS = re.compile(r"threads:([0-9]{1,4})")


def identity_from_name_in_format_1(row):
    """The Identity of a row of a format-1 file, from its run_name (or name): "pass/bytes/manual_time"
    for a one-thread row, "pass/bytes/threads:T/manual_time" for the thread sweep; None for any other.

    Such files have no "row" objects, yet people keep them and compare new runs with them
    (compare_builds.py, compare_throughput.py), so their rows are still told apart by name, here
    alone: no other reader looks at a row's name. Every row of them is 64-bit and in place, and a
    sweep row's name does not say whether its threads shared their buffer (buffers None)."""
    name = row.get("run_name", row.get("name"))
    if not isinstance(name, str):
        return None
    parts = name.split("/")
    if len(parts) < 2 or not is_pass_name(parts[0]) or not _FORMAT_1_SIZE.fullmatch(parts[1]):
        return None
    size = int(parts[1])
    if not 0 < size <= MAX_SIZE:
        return None
    threads = _FORMAT_1_THREADS.fullmatch(parts[2]) if len(parts) > 2 else None
    if threads is None:
        return Identity(parts[0], size, 1, ONE_THREAD, OWN, BITS_64, IN_PLACE)
    if int(threads.group(1)) < 1:
        return None
    return Identity(parts[0], size, int(threads.group(1)), THREAD_SWEEP, None, BITS_64, IN_PLACE)


def identified_rows(document):
    """(Identity, row) for each row of the document that is an object, reports no error and has an
    identity: from its "row" object, or by its name in a format-1 file. Nothing from a document in a
    format these scripts do not read (load_document refuses it first)."""
    version = format_version(document)
    if version is None or version > FORMAT_VERSION:
        return
    identify = identity_from_name_in_format_1 if version == FORMAT_1 else identity_from_fields
    for row in document.get("benchmarks", []):
        if not isinstance(row, dict) or row.get("error_occurred"):
            continue
        identity = identify(row)
        if identity is not None:
            yield identity, row


def sweep_pass(name, threads):
    """The name a thread-sweep row goes by where rows are keyed (pass, bytes), "swap_bytes_avx2/threads:4":
    the scripts' own key, made from the row's identity. split_sweep_pass takes it apart."""
    return f"{name}/threads:{threads}"


def split_sweep_pass(name):
    """(pass, threads) of a sweep_pass name; (name, 0) for a one-thread row's pass."""
    base, _, threads = name.partition("/threads:")
    return (base, int(threads)) if threads else (name, 0)


def base_pass(name):
    """The pass of a name that may be a sweep_pass."""
    return split_sweep_pass(name)[0]


def is_sweep_pass(name):
    return split_sweep_pass(name)[1] > 0


def row_key(identity, sweep=False, families=False):
    """The key the scripts keep a row under: (pass, bytes) for a one-thread row; a thread-sweep row
    is None or, with sweep, (sweep_pass(pass, threads), bytes). None for a row these scripts do not
    show (see SHOWN), so that it is never merged with one they do; with families, a one-thread row of
    any element width and placement has its key too (each family's passes have names of their own,
    so a row of one is never merged with another's)."""
    if identity is None or not (shown(identity) or (families and identity.phase == ONE_THREAD)):
        return None
    if identity.phase == ONE_THREAD:
        return identity.pass_name, identity.bytes
    return (sweep_pass(identity.pass_name, identity.threads), identity.bytes) if sweep else None


def usable_rows(document, sweep=False, families=False):
    """(key, row) for each identified row (identified_rows) that has a key (row_key; with sweep, the
    thread sweep's rows too; with families, the one-thread rows of every width and placement)."""
    for identity, row in identified_rows(document):
        key = row_key(identity, sweep, families)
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


def read_repetitions(document, counters=COUNTERS, sweep=False, families=False):
    """{(pass, bytes): {counter: [value of each repetition row, in file order]}}; aggregate rows are left out."""
    repetitions = {}
    for key, row in usable_rows(document, sweep, families):
        if row.get("run_type") == "aggregate":
            continue
        for counter, value in row_figures(row, counters).items():
            repetitions.setdefault(key, {}).setdefault(counter, []).append(value)
    return repetitions


def read_aggregate(document, name, counters=COUNTERS, sweep=False, families=False):
    """{(pass, bytes): {counter: value}} from the aggregate rows called name ("median", "cv", ...)."""
    aggregate = {}
    for key, row in usable_rows(document, sweep, families):
        if row.get("run_type") == "aggregate" and row.get("aggregate_name") == name:
            aggregate.setdefault(key, {}).update(row_figures(row, counters))
    return {key: figures for key, figures in aggregate.items() if figures}


def read_results(document, counters=COUNTERS, sweep=False, families=False):
    """Results from a document that load_document accepted.

    Each figure is the row's median over repetitions: the "median" aggregate row where the run has
    one, otherwise the median of its per-repetition rows (runs with one repetition, or without
    aggregates). Rows that report an error, or have no identity (identified_rows), are skipped.
    """
    figures = {}
    for key, values in read_repetitions(document, counters, sweep, families).items():
        figures[key] = {counter: statistics.median(v) for counter, v in values.items()}
    for key, medians in read_aggregate(document, "median", counters, sweep, families).items():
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
        value = row.get(BEATS_LIMIT)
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
        low, high = positive_number(row.get(INTERVAL_LOW)), positive_number(row.get(INTERVAL_HIGH))
        interval = (low, high) if low is not None and high is not None and low <= high else None
        clusters = []
        count = positive_number(row.get(CLUSTERS)) or 0
        for i in range(1, int(min(count, 16)) + 1 if count >= 2 else 1):
            share_counter, cycles_counter = cluster_counters(i)
            share, cycles = positive_number(row.get(share_counter)), positive_number(row.get(cycles_counter))
            if share is None or cycles is None:
                break
            clusters.append((share, cycles))
        shared = row.get(SHARED_CORE)
        shared = not isinstance(shared, bool) and isinstance(shared, (int, float)) and shared == 1
        if interval or len(clusters) >= 2 or shared:
            findings[key] = Findings(interval, clusters if len(clusters) >= 2 else [], shared)
    return findings


SWEEP_COUNTERS = (BYTES_PER_TICK, VS_LIMIT, CYCLES_PER_ELEMENT, EFFICIENCY, IMBALANCE)


def _by_threads(keyed):
    """{(pass, bytes, threads): value} of the thread-sweep entries of {(sweep_pass, bytes): value}."""
    swept = {}
    for (name, size), value in keyed.items():
        pass_name, threads = split_sweep_pass(name)
        if threads:
            swept[(pass_name, size, threads)] = value
    return swept


def read_sweep(document):
    """{(pass, bytes, threads): {counter: median}} of the thread sweep's rows, as read_results reads
    the others: SWEEP_COUNTERS, medians over repetitions (the "median" row where there is one)."""
    return _by_threads(read_results(document, SWEEP_COUNTERS, sweep=True).figures)


def read_sweep_repetitions(document, counters=SWEEP_COUNTERS):
    """{(pass, bytes, threads): {counter: [value of each repetition row]}} of the thread sweep's rows."""
    return _by_threads(read_repetitions(document, counters, sweep=True))


def read_widths(document, counters=COUNTERS):
    """{(element_bits, placement): {(pass, bytes): {counter: median}}} for the one-thread rows of every
    width and placement but the 64-bit in-place ones, each family with its limit's rows: the in-place
    copy for in place, the out-of-place copy for a copy. The median aggregate where there is one, else
    the median over the repetitions."""
    repetitions, medians = {}, {}
    for identity, row in identified_rows(document):
        if identity.phase != ONE_THREAD:
            continue
        figures = row_figures(row, counters)
        key = (identity.element_bits, identity.placement, identity.pass_name, identity.bytes)
        if row.get("aggregate_name") == "median":
            medians[key] = figures
        elif row.get("run_type", "iteration") == "iteration":
            for counter, value in figures.items():
                repetitions.setdefault(key, {}).setdefault(counter, []).append(value)
    found = {}
    for key, values in repetitions.items():
        found[key] = {counter: statistics.median(v) for counter, v in values.items()}
    for key, figures in medians.items():
        found.setdefault(key, {}).update(figures)
    families = {}
    for (bits, placement, pass_name, size), figures in found.items():
        if (bits, placement) != (BITS_64, IN_PLACE) and pass_name != OUTOFPLACE_LIMIT:
            families.setdefault((bits, placement), {})[(pass_name, size)] = figures
    for (bits, placement), rows in families.items():
        limit = LIMIT if placement == IN_PLACE else OUTOFPLACE_LIMIT
        for (_, row_placement, pass_name, size), figures in found.items():
            if pass_name == limit and row_placement == placement:
                rows[(pass_name, size)] = figures
    return families


def read_shared(document):
    """The sizes of the thread sweep whose threads split one buffer, as the rows' identities say;
    None for a format-1 file, whose rows do not say."""
    if format_version(document) == FORMAT_1:
        return None
    return frozenset(identity.bytes for identity, _ in identified_rows(document)
                     if identity.phase == THREAD_SWEEP and identity.buffers == SHARED and shown(identity))


def load_results(path, counters=COUNTERS):
    """load_document + read_results; ResultsError when no row has a pass, a size and one of counters."""
    return load_results_and_document(path, counters)[0]


def load_results_and_document(path, counters=COUNTERS):
    """(load_results' Results, the document), for a reader that also wants every repetition's row."""
    document = load_document(path)
    results = read_results(document, counters)._replace(sweep=read_sweep(document), shared=read_shared(document),
                                                        widths=read_widths(document, counters))
    if not results.figures and not results.sweep:
        raise ResultsError(
            f"{path} holds no {_rows_wanted(document)} with a finite, positive figure ({', '.join(counters)})"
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
    return [name for name in value.split() if is_pass_name(name)] or None


def pass_order(*contexts):
    """The passes in the order people read them: the reference, the other kernels, the kernel after
    zmm code (AFTER_ZMM), the entry point, the compiler's loop, the limit.

    The kernels and their order come from the context's "passes" where the run recorded them, so a
    kernel the suite gains needs no change here; a file without them gets KERNELS. Given several
    contexts (two runs compared), the first one's order comes first, then what only the others have.
    """
    listed = {}
    for context in contexts or ({},):
        for name in context_passes(context) or KERNELS:
            listed.setdefault(name, None)
    placed = (REFERENCE, AFTER_ZMM, ENTRY_POINT, COMPILER, LIMIT)
    kernels = [name for name in listed if name not in placed]
    return (REFERENCE, *kernels, AFTER_ZMM, ENTRY_POINT, COMPILER, LIMIT)


def pass_rank(order):
    """A sort key for pass names: the place in order, then the name for those order lacks; a
    thread-sweep name (sweep_pass) after the one-thread rows, by pass, then threads."""
    place = {name: index for index, name in enumerate(order)}

    def rank(name):
        base, threads = split_sweep_pass(name)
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


_OWN_DESCRIPTORS = {"/dev/stdin": 0, "/dev/stdout": 1, "/dev/stderr": 2}
_MAX_LINKS = 40  # as the kernel follows in one lookup


def _own_descriptor(path):
    """The number of this process's open descriptor that path names (/dev/stdout, /dev/fd/N,
    /proc/self/fd/N, /proc/<this pid>/fd/N), or None: such a name is written through the descriptor
    itself, as a shell's redirection set it up (a pipe, a file opened for appending)."""
    if path in _OWN_DESCRIPTORS:
        return _OWN_DESCRIPTORS[path]
    for prefix in ("/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/", f"/proc/{os.getpid()}/fd/"):
        number = path[len(prefix):] if path.startswith(prefix) else ""
        if number.isdigit() and number.isascii() and len(number) < 10:
            return int(number)
    return None


def _resolve_target(path):
    """("descriptor", fd), ("in_place", path) for a device or a FIFO, or ("replace", path, stat or None)
    for a regular file or a new one: path followed through its links one at a time."""
    current = path
    for _ in range(_MAX_LINKS + 1):
        fd = _own_descriptor(current)
        if fd is not None:
            os.fstat(fd)  # OSError (EBADF) for a descriptor that is not open
            return ("descriptor", fd)
        try:
            st = os.lstat(current)
        except FileNotFoundError:
            return ("replace", current, None)
        if stat.S_ISLNK(st.st_mode):
            link = os.readlink(current)
            current = link if os.path.isabs(link) else os.path.join(os.path.dirname(current), link)
            continue
        if stat.S_ISDIR(st.st_mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), current)
        if not stat.S_ISREG(st.st_mode):
            return ("in_place", current)
        return ("replace", current, st)
    raise OSError(errno.ELOOP, os.strerror(errno.ELOOP), path)


def _write_through(fd, write, binary):
    with os.fdopen(fd, "wb" if binary else "w", closefd=False,
                   **({} if binary else {"encoding": "utf-8"})) as f:
        write(f)
        f.flush()


def write_atomically(path, write, binary=True):
    """Calls write(file) on a temporary file beside path, then renames it over path, as the suite
    writes its results.

    A reader never sees a half-written file, and a failed write (full file system, no permission,
    a directory in the way) leaves path as it was and no temporary behind: ResultsError says why.
    A file that is replaced keeps its mode and, where this process may set it, its owner. A symbolic
    link at path is followed, so the file it points to is the one replaced. A device or a FIFO is
    written in place, as a shell's redirection would write it (never replaced by a file), and one of
    this process's own descriptors (/dev/stdout, /dev/fd/N) through that descriptor, so that
    /dev/stdout works when stdout is a pipe.
    """
    try:
        target = _resolve_target(path)
        if target[0] == "descriptor":
            if target[1] in (1, 2):
                (sys.stdout if target[1] == 1 else sys.stderr).flush()
            _write_through(target[1], write, binary)
            return
        if target[0] == "in_place":
            fd = os.open(target[1], os.O_WRONLY | os.O_CLOEXEC)
            try:
                _write_through(fd, write, binary)
            finally:
                os.close(fd)
            return
        _, where, existing = target
    except IsADirectoryError:
        raise ResultsError(f"cannot write {path}: it is a directory") from None
    except OSError as e:
        raise ResultsError(f"cannot write {path}: {describe_os_error(e)}") from None
    directory = os.path.dirname(where) or "."
    try:
        fd, temporary = tempfile.mkstemp(dir=directory, prefix="." + os.path.basename(where)[:40] + ".", suffix=".tmp")
    except OSError as e:
        raise ResultsError(f"cannot write {path}: {describe_os_error(e)}") from None
    try:
        with os.fdopen(fd, "wb" if binary else "w", **({} if binary else {"encoding": "utf-8"})) as f:
            write(f)
            f.flush()
            os.fsync(f.fileno())
        if existing is None:
            os.chmod(temporary, 0o666 & ~_umask())  # mkstemp's 0600 would hide the result from others
        else:
            try:
                os.chown(temporary, existing.st_uid, existing.st_gid)
            except PermissionError:
                pass  # only root may give a file to another user: it becomes this user's, as an editor's
            os.chmod(temporary, stat.S_IMODE(existing.st_mode))
        os.replace(temporary, where)
    except BaseException as e:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        if isinstance(e, OSError):
            raise ResultsError(f"cannot write {path}: {describe_os_error(e)}") from None
        raise


_MARKDOWN_SPECIAL = re.compile(r"[\\`*<>&\[\]]|(?<![A-Za-z0-9])_|_(?![A-Za-z0-9])")


def markdown_text(text):
    """text from a results file as Markdown that shows it as it is: a backslash before each character
    that Markdown would read as markup or HTML (a tag, an entity, emphasis, a link, code). An "_"
    inside a word is left alone: it marks nothing there, and pass names keep their look."""
    return _MARKDOWN_SPECIAL.sub(lambda m: "\\" + m.group(0), str(text))


def gb_per_second(bytes_per_tick, context):
    """bytes_per_tick at the run's time-stamp rate (tsc_mhz), in GB/s (10^9 bytes); None without it."""
    mhz = context_number(context, "tsc_mhz")
    return None if mhz is None or bytes_per_tick is None else bytes_per_tick * mhz / 1000


def plural(count, word):
    """ "1 thread", "2 threads": count and word, with an s unless count is 1."""
    return f"{count} {word}" + ("" if count == 1 else "s")


def shown_text(text):
    """text with every control or format character (an escape sequence's ESC, a newline, a
    bidirectional override) written as a Python escape, so that a name from a file or a command line
    prints as itself and cannot move the cursor, recolour the terminal or break a line in two."""
    return "".join(c if c.isprintable() or c == " " else repr(c)[1:-1] for c in str(text))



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


# The name the program was started by: an installed command (bswap-summarize) says so in
# BSWAP_COMMAND; run from the checkout, the script's own name.
COMMAND = None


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
    global COMMAND
    COMMAND = os.environ.pop("BSWAP_COMMAND", None) or None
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
