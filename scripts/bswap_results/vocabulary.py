"""The results format's vocabulary: results_format.json beside the scripts, loaded once.

Its version, each row's identity fields and their values, the counters, the passes, the affixes of
the library's names, the thresholds the suite flags rows by and the context keys it writes: every
script takes these names from the constants here, never from literals of its own. A name renamed
in the file but not here stops every script at import, in one line, rather than leaving rows that
quietly lack a counter. Standard library only.
"""

import json
import os
import re
import sys

# The scripts' folder, where the format's file is installed beside the programs.
VOCABULARY_FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "results_format.json")


def _stop(reason):
    """Stops a script that cannot know the format at all: at import, before run() can word it, so
    in one line here rather than as a traceback."""
    program = os.path.splitext(os.path.basename(sys.argv[0] if sys.argv and sys.argv[0] else ""))[0]
    raise SystemExit(f"{program or 'bswap_results'}: {reason}")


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
    """The vocabulary's entry at keys; a missing one stops the script at import."""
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
SIZE_CLASS_FIELD = _name("row_fields", "size_class")
# A small-call row's own field: the bytes one call swaps. Optional fields are on the rows they
# concern only.
CALL_BYTES_FIELD = _name("row_fields", "call_bytes")
OPTIONAL_ROW_FIELDS = frozenset(f for f, rule in ROW_FIELDS.items() if rule.get("optional"))
ONE_THREAD = _value(PHASE_FIELD, "one_thread")
THREAD_SWEEP = _value(PHASE_FIELD, "thread_sweep")
OWN = _value(BUFFERS_FIELD, "own")
SHARED = _value(BUFFERS_FIELD, "shared")
IN_PLACE = _value(PLACEMENT_FIELD, "in_place")
BITS_64 = _value(ELEMENT_BITS_FIELD, 64)
# The class a row's size stands for in the verdict: a cache level's ("L1"...), BEYOND (at least
# twice the largest cache) or NO_CLASS.
BEYOND = _value(SIZE_CLASS_FIELD, "beyond")
NO_CLASS = _value(SIZE_CLASS_FIELD, "none")
# {level: class} of the cache levels' classes, "L<level>" in the file.
LEVEL_CLASSES = {int(value[1:]): value for value in ROW_FIELDS[SIZE_CLASS_FIELD]["values"]
                 if value not in (BEYOND, NO_CLASS)}
# The first version whose rows say their size class; an older file's are derived (see reading).
SIZE_CLASS_VERSION = 3
# What the main tables, charts and comparisons show: the 64-bit in-place rows. A row of another
# element width or placement has figures of another kind (per element of another width, or with a
# second buffer to write), which they would put beside those as if they were alike; such rows are
# read apart (read_widths) and shown in a section of their own.
SHOWN = {ELEMENT_BITS_FIELD: (BITS_64,), PLACEMENT_FIELD: (IN_PLACE,)}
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
# A small-call row's figures per call.
TICKS_PER_CALL = _name("counters", "ticks_per_call")
CYCLES_PER_CALL = _name("counters", "cycles_per_call")
# Google Benchmark's own, on any benchmark that counts its bytes.
BYTES_PER_SECOND = _name("library_counters", "bytes_per_second")
# What the suite says of a row as a whole, the same on each of its entries.
FINDINGS = tuple(_entry("findings"))
_CLUSTER = _entry("cluster_counters")

# The suite flags a row with beats_limit when the whole 95% interval of its median vs_limit is below
# this; with shared_core when its typical sample is this many times its figure or more.
BEATS_LIMIT_VS_LIMIT = _entry("thresholds", "beats_limit_vs_limit")
SHARED_CORE_TYPICAL = _entry("thresholds", "shared_core_typical")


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
SWEEP_COUNTERS = (BYTES_PER_TICK, VS_LIMIT, CYCLES_PER_ELEMENT, EFFICIENCY, IMBALANCE)

# The context keys the scripts read, each one the suite writes (the suite's own; Google Benchmark's, such as
# caches and date, are the library's and not listed).
CPU_BRAND_KEY = _name("context_keys", "cpu_brand")
TSC_MHZ_KEY = _name("context_keys", "tsc_mhz")
TSC_INVARIANT_KEY = _name("context_keys", "tsc_invariant")
CORE_MHZ_KEY = _name("context_keys", "core_mhz")
CYCLE_SOURCE_KEY = _name("context_keys", "cycle_source")
HYPERVISOR_KEY = _name("context_keys", "hypervisor")
PINNED_CPU_KEY = _name("context_keys", "pinned_cpu")
HUGE_PAGES_KEY = _name("context_keys", "huge_pages")
PASSES_KEY = _name("context_keys", "passes")
KERNELS_KEY = _name("context_keys", "kernels")
UNSUPPORTED_KERNELS_KEY = _name("context_keys", "unsupported_kernels")
ENTRY_POINT_KERNEL_KEY = _name("context_keys", "entry_point_kernel")
ENTRY_POINT_CHOICE_KEY = _name("context_keys", "entry_point_choice")
MCA_MODEL_KEY = _name("context_keys", "mca_model")
MCA_NOTE_KEY = _name("context_keys", "mca_note")
REPETITIONS_KEY = _name("context_keys", "repetitions")
BUFFER_LANDINGS_KEY = _name("context_keys", "buffer_landings")
STATISTICS_KEY = _name("context_keys", "statistics")
TEST_BUILD_KEY = _name("context_keys", "test_build")
COMPILER_KEY = _name("context_keys", "compiler")
COMPILER_FLAGS_KEY = _name("context_keys", "compiler_flags")
COMPILER_BSWAP64_FLAGS_KEY = _name("context_keys", "compiler_bswap64_flags")
COMPILER_CLANG_FLAGS_KEY = _name("context_keys", "compiler_clang_flags")
PROJECT_VERSION_KEY = _name("context_keys", "project_version")
GIT_COMMIT_KEY = _name("context_keys", "git_commit")
GIT_DIRTY_KEY = _name("context_keys", "git_dirty")
# Context keys every version of the suite has written, and Google Benchmark never does.
SUITE_CONTEXT_KEYS = (CPU_BRAND_KEY, TSC_MHZ_KEY)

# The kernels as the suite reports them, for files that do not list their passes (see pass_order).
KERNELS = tuple(_entry("passes", "kernels"))
REFERENCE = _entry("passes", "reference")
SSE2 = _entry("passes", "sse2")
COMPILER = _entry("passes", "compiler")
LIMIT = _entry("passes", "limit")
# The limit of the rows from a source to a destination.
OUTOFPLACE_LIMIT = _entry("passes", "outofplace_limit")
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

# The library's names start with LIBRARY_PREFIX; an entry point's rows on data UNALIGNED_OFFSET
# bytes past an aligned address (one element fewer) are named after it with UNALIGNED_SUFFIX:
# what an unaligned pointer costs.
LIBRARY_PREFIX = _entry("affixes", "library_prefix")
UNALIGNED_SUFFIX = _entry("affixes", "unaligned_suffix")
UNALIGNED_OFFSET = _entry("affixes", "unaligned_offset")
# The compiler's loops and Highway's passes are named with these (compiler_swap16, highway_copy32).
COMPILER_PREFIX = _entry("affixes", "compiler_prefix")
HIGHWAY_PREFIX = _entry("affixes", "highway_prefix")
# After COMPILER_PREFIX: clang++'s build of a loop (compiler_clang_swap16), and a loop inlined in a
# small-call region's loop of calls (compiler_inlined_swap16, compiler_clang_inlined_swap16).
CLANG_INFIX = _entry("affixes", "clang_infix")
INLINED_INFIX = _entry("affixes", "inlined_infix")
# The environment variable that names a kernel for the library to run instead of its own choice;
# the entry point's choice in the context then reads "BSWAP_KERNEL=name".
KERNEL_OVERRIDE = "BSWAP_KERNEL"


def is_compiler_loop(name):
    return name.startswith(COMPILER_PREFIX)


def is_clang_loop(name):
    return name.startswith(COMPILER_PREFIX + CLANG_INFIX)


def is_inlined_loop(name):
    return name.startswith(COMPILER_PREFIX + INLINED_INFIX) or name.startswith(COMPILER_PREFIX + CLANG_INFIX
                                                                               + INLINED_INFIX)


def is_library_name(name):
    return name.startswith(LIBRARY_PREFIX)


def is_unaligned(name):
    return is_library_name(name) and name.endswith(UNALIGNED_SUFFIX)


# A pass name is an identifier (it ends up in titles, legends and Markdown), ASCII only.
_IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def is_pass_name(value):
    return isinstance(value, str) and len(value) <= MAX_PASS_NAME and _IDENTIFIER.fullmatch(value) is not None
