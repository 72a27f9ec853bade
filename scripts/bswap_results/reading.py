"""Loading and checking a results file, and reading each row's identity and figures.

Everything that can go wrong with the input raises ResultsError with a one-line reason. Every
input that is not the suite's results (see check_suite) is refused by load_document in the same
words, whichever script reads it. A row's identity is its "row" object (identity_from_fields). Files
from before that object (format 1, with no results_format in the context) are identified by their
rows' names, in identity_from_name_in_format_1 and nowhere else.

A row of format 3 on says its size class (the cache level its size stands for in the verdict);
files of formats 1 and 2 do not, and their classes are derived here, in derive_size_classes, by the
rule the suite follows, as a fallback for those older files only.

Every name of the format comes from vocabulary; the literals here are Google Benchmark's own keys
(benchmarks, context, run_type, aggregate_name, caches...). Standard library only.
"""

import errno
import json
import math
import os
import re
import stat
import statistics
from collections import namedtuple

from bswap_results.errors import ResultsError, describe_os_error
from bswap_results.wording import human_bytes, one_line
from bswap_results.vocabulary import (AFTER_ZMM, BEATS_LIMIT, BEYOND, BITS_64, BUFFERS_FIELD,
                                      BYTES_FIELD, CALL_BYTES_FIELD, CYCLES_PER_CALL, OPTIONAL_ROW_FIELDS,
                                      TICKS_PER_CALL, CLUSTERS, COMPILER, COUNTERS, ELEMENT_BITS_FIELD, ENTRY_POINT,
                                      FORMAT_1, FORMAT_KEY, FORMAT_VERSION, INTERVAL_HIGH, INTERVAL_LOW, IN_PLACE,
                                      KERNELS, LEVEL_CLASSES, LIMIT, MAX_SIZE, NO_CLASS, ONE_THREAD, OUTOFPLACE_LIMIT,
                                      OWN, PASSES_KEY, PASS_FIELD, PHASE_FIELD, PLACEMENT_FIELD, REFERENCE,
                                      ROW_FIELDS, ROW_KEY, SHARED, SHARED_CORE, SHOWN, SIZE_CLASS_FIELD,
                                      SIZE_CLASS_VERSION, SUITE_CONTEXT_KEYS, SUITE_COUNTERS, SWEEP_COUNTERS,
                                      THREADS_FIELD, THREAD_SWEEP, TSC_MHZ_KEY, cluster_counters, is_pass_name)

# A run of the suite is a few MiB; this bounds the memory a wrong file can take before it is refused.
MAX_INPUT_BYTES = 128 * 2**20
_FILE_KINDS = {stat.S_IFDIR: "a directory", stat.S_IFIFO: "a FIFO", stat.S_IFSOCK: "a socket",
               stat.S_IFCHR: "a character device", stat.S_IFBLK: "a block device"}


Identity = namedtuple("Identity",
                      "pass_name bytes threads phase buffers element_bits placement size_class call_bytes",
                      defaults=(None, None))
Identity.__doc__ = """What a row is, from its "row" object: the pass, the buffer's size in bytes, the
threads timed at once, the phase (ONE_THREAD or THREAD_SWEEP), the buffers (OWN or SHARED; None for
a thread-sweep row of format 1, whose name does not say), the element width in bits and the
placement, and the size class (None in a file from before rows said it: see
derive_size_classes), and on a small-call row, the bytes one call swaps (else None). Rows of one
identity are one row's repetitions and statistics."""

Results = namedtuple("Results", "context figures beats_limit findings sweep shared widths size_classes small_calls",
                     defaults=({}, None, {}, {}, {}))
Results.__doc__ = """context: the JSON's context (a dict, {} if absent or not an object);
figures: {(pass, bytes): {counter: median}}, only counters with a finite, positive median;
beats_limit: the set of (pass, bytes) whose rows say beats_limit = 1 (see read_beats_limit);
findings: {(pass, bytes): Findings} (see read_findings);
sweep: {(pass, bytes, threads): {counter: median}} of the thread sweep (see read_sweep; load_results only);
shared: the sizes of the thread sweep whose threads split one buffer, as its rows say (see
read_shared; load_results only), or None for a file whose rows do not say (format 1);
widths: {(element_bits, placement): {(pass, bytes): {counter: median}}} of the one-thread rows of
the other widths and placements, each with its limit's rows (see read_widths; load_results only);
size_classes: {(element_bits, placement): {bytes: size class}} of the one-thread rows (see
read_size_classes; load_results only);
small_calls: {(element_bits, placement): {(pass, call bytes): {counter: median}}} of the small-call
rows, each family with its limit's (see read_small_calls; load_results only)."""

Findings = namedtuple("Findings", "interval clusters shared_core")
Findings.__doc__ = """What the suite says of a row as a whole. interval: (low, high), the 95% interval
of the median cycles_per_element, or None; clusters: [(share, cycles_per_element)], fastest first,
when the samples fall into two or more clusters, else []; shared_core: True when the typical sample
is so far from the figure that the host shared the core."""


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
    if not any(row_figures(row, SUITE_COUNTERS) for _, row in usable_rows(document, sweep=True, families=True)):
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


def identity_from_fields(row, version=FORMAT_VERSION):
    """The Identity in a row's "row" object, or None when the object is missing or malformed: not an
    object, a field missing, one the vocabulary does not know, or a value it does not allow, or a
    one-thread row that says more threads than one or a shared buffer. A file of a version before
    SIZE_CLASS_VERSION has no size_class field, and its identities none. Such a row is not one of the
    suite's, and is skipped as a row with a malformed name always was."""
    fields = row.get(ROW_KEY)
    wanted = set(ROW_FIELDS) if version >= SIZE_CLASS_VERSION else set(ROW_FIELDS) - {SIZE_CLASS_FIELD}
    required = wanted - OPTIONAL_ROW_FIELDS
    if not isinstance(fields, dict) or not required <= set(fields) <= wanted:
        return None
    values = {field: _field_value(fields, field) for field in fields}
    if any(value is None for value in values.values()):
        return None
    identity = Identity(values[PASS_FIELD], values[BYTES_FIELD], values[THREADS_FIELD], values[PHASE_FIELD],
                        values[BUFFERS_FIELD], values[ELEMENT_BITS_FIELD], values[PLACEMENT_FIELD],
                        values.get(SIZE_CLASS_FIELD), values.get(CALL_BYTES_FIELD))
    if identity.phase == ONE_THREAD and (identity.threads != 1 or identity.buffers != OWN):
        return None
    # A call is a one-thread row's whole buffer.
    if identity.call_bytes is not None and (identity.phase != ONE_THREAD or identity.call_bytes != identity.bytes):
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
    for row in document.get("benchmarks", []):
        if not isinstance(row, dict) or row.get("error_occurred"):
            continue
        identity = identity_from_name_in_format_1(row) if version == FORMAT_1 else identity_from_fields(row, version)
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
    so a row of one is never merged with another's). A small-call row has its key only with families:
    its figures are of another kind than the rest's (see read_small_calls)."""
    if identity is None or not (shown(identity) or (families and identity.phase == ONE_THREAD)):
        return None
    # Small calls are read apart (read_small_calls), but compared with the rest.
    if identity.call_bytes is not None and not families:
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
    """The (pass, bytes) whose rows carry beats_limit = 1: the whole 95% interval of the row's median
    vs_limit is below BEATS_LIMIT_VS_LIMIT (the limit's time being 1), which no in-place pass can be,
    so one of its figures is wrong.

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


def _one_thread_medians(document, counters, small_calls):
    """{(element_bits, placement, pass, bytes): {counter: median}} of the one-thread rows that are
    small calls or, without small_calls, those that are not: the median aggregate where there is one,
    else the median over the repetitions."""
    repetitions, medians = {}, {}
    for identity, row in identified_rows(document):
        if identity.phase != ONE_THREAD or (identity.call_bytes is not None) != small_calls:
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
    return found


def _by_family(found, families_wanted):
    """{(element_bits, placement): {(pass, bytes): figures}} of the families families_wanted keeps, each
    with its limit's rows: the in-place copy for in place, the out-of-place copy for a copy."""
    families = {}
    for (bits, placement, pass_name, size), figures in found.items():
        if families_wanted(bits, placement) and pass_name not in (LIMIT, OUTOFPLACE_LIMIT):
            families.setdefault((bits, placement), {})[(pass_name, size)] = figures
    for (bits, placement), rows in families.items():
        limit = LIMIT if placement == IN_PLACE else OUTOFPLACE_LIMIT
        for (_, row_placement, pass_name, size), figures in found.items():
            if pass_name == limit and row_placement == placement:
                rows[(pass_name, size)] = figures
    return families


def read_widths(document, counters=COUNTERS):
    """{(element_bits, placement): {(pass, bytes): {counter: median}}} for the one-thread rows of every
    width and placement but the 64-bit in-place ones, each family with its limit's rows: the in-place
    copy for in place, the out-of-place copy for a copy. The median aggregate where there is one, else
    the median over the repetitions. Small calls are read_small_calls'."""
    found = _one_thread_medians(document, counters, small_calls=False)
    return _by_family(found, lambda bits, placement: (bits, placement) != (BITS_64, IN_PLACE))


SMALL_CALL_COUNTERS = COUNTERS + (TICKS_PER_CALL, CYCLES_PER_CALL)


def read_small_calls(document, counters=SMALL_CALL_COUNTERS):
    """{(element_bits, placement): {(pass, call bytes): {counter: median}}} of the small-call rows (those
    whose identity has call_bytes), every family the 64-bit in-place one among them, each with its
    limit's rows at those sizes; {} for a file without such rows."""
    found = _one_thread_medians(document, counters, small_calls=True)
    return _by_family(found, lambda bits, placement: True)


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
                                                        widths=read_widths(document, counters),
                                                        small_calls=read_small_calls(document))
    results = results._replace(size_classes=read_size_classes(document, results))
    if not results.figures and not results.sweep and not results.small_calls:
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
    value = context.get(PASSES_KEY) if isinstance(context, dict) else None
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


def gb_per_second(bytes_per_tick, context):
    """bytes_per_tick at the run's time-stamp rate (tsc_mhz), in GB/s (10^9 bytes); None without it."""
    mhz = context_number(context, TSC_MHZ_KEY)
    return None if mhz is None or bytes_per_tick is None else bytes_per_tick * mhz / 1000


def read_size_classes(document, results):
    """{(element_bits, placement): {bytes: size class}} of the one-thread rows in results (figures and
    widths): as the rows say, or derived (derive_size_classes) for a file from before they did. A
    family's limit rows from another family (the in-place copy beside the 16-bit rows, the
    out-of-place copy beside every copy) do not count among its sizes."""
    families = {(BITS_64, IN_PLACE): {size for _, size in results.figures}}
    for (bits, placement), rows in results.widths.items():
        limit = LIMIT if placement == IN_PLACE else OUTOFPLACE_LIMIT
        families[(bits, placement)] = {size for name, size in rows if name != limit}
    version = format_version(document)
    caches = cache_sizes(context_of(document))
    if version is None or version < SIZE_CLASS_VERSION:
        return {family: derive_size_classes(sizes, caches) for family, sizes in families.items()}
    said = {}
    for identity, _ in identified_rows(document):
        if identity.phase == ONE_THREAD and identity.size_class is not None:
            said.setdefault((identity.element_bits, identity.placement), {})[identity.bytes] = identity.size_class
    return {family: {size: said.get(family, {}).get(size, NO_CLASS) for size in sizes}
            for family, sizes in families.items()}


def derive_size_classes(sizes, caches):
    """{size: size class} for a file of a version before SIZE_CLASS_VERSION, whose rows do not say,
    by the rule the suite follows when it writes them: a cache level's class is the largest size at
    most half that cache and above the largest cache below it; BEYOND the largest size at least
    twice the largest cache; every other size NO_CLASS, and every size when the context records no
    cache sizes. Only these older files are classed here."""
    classes = {size: NO_CLASS for size in sizes}
    below = 0
    for level in sorted(level for level in LEVEL_CLASSES if level in caches):
        inside = [size for size in sizes if below < size and 2 * size <= caches[level]]
        if inside:
            classes[max(inside)] = LEVEL_CLASSES[level]
        below = max(below, caches[level])
    beyond = [size for size in sizes if below and size >= 2 * below]
    if beyond:
        classes[max(beyond)] = BEYOND
    return classes
