// The results file's own vocabulary, beside Google Benchmark's: the version of this format, each
// row's identity and the counters the suite writes. The scripts read the same names from
// scripts/results_format.json; a test checks that the two agree.
#pragma once

namespace results_format {

// In the context, as a string: which version of this format the file is. 2 is the first that
// carries each row's identity as fields; files without the key are older.
inline constexpr const char* CONTEXT_KEY = "results_format";
inline constexpr int VERSION = 2;

// Each row's identity, an object under this key of every benchmark entry, iterations and
// statistics alike: {"pass": "swap_bytes_avx2", "bytes": 65536, "threads": 1, "phase": "one_thread",
// "buffers": "own", "element_bits": 64, "placement": "in_place"}.
inline constexpr const char* ROW_KEY = "row";
namespace row_field {
inline constexpr const char* PASS = "pass";
inline constexpr const char* BYTES = "bytes";      // the buffer's size: each thread's, or the shared one's
inline constexpr const char* THREADS = "threads";  // threads timed at once
inline constexpr const char* PHASE = "phase";
inline constexpr const char* BUFFERS = "buffers";
inline constexpr const char* ELEMENT_BITS = "element_bits";
inline constexpr const char* PLACEMENT = "placement";
}  // namespace row_field
inline constexpr const char* PHASE_ONE_THREAD = "one_thread";      // the suite's rows, one pinned thread
inline constexpr const char* PHASE_THREAD_SWEEP = "thread_sweep";  // T threads, each sample all at once
inline constexpr const char* BUFFERS_OWN = "own";                  // each thread its own buffer of `bytes`
inline constexpr const char* BUFFERS_SHARED = "shared";            // the threads split one buffer of `bytes`
inline constexpr const char* PLACEMENT_IN_PLACE = "in_place";
inline constexpr const char* PLACEMENT_OUT_OF_PLACE = "out_of_place";  // from a source to a destination

// The figures of each repetition (and of each statistic over them).
namespace counter {
inline constexpr const char* TICKS_PER_ELEMENT = "ticks_per_element";
inline constexpr const char* CYCLES_PER_ELEMENT = "cycles_per_element";
inline constexpr const char* BYTES_PER_TICK = "bytes_per_tick";
inline constexpr const char* VS_LIMIT = "vs_limit";
inline constexpr const char* TYPICAL_VS_FIGURE = "typical_vs_figure";
inline constexpr const char* PREDICTED_CYCLES_PER_ELEMENT = "predicted_cycles_per_element";
inline constexpr const char* MIGRATIONS = "migrations";  // one-thread rows
inline constexpr const char* THREADS = "threads";        // thread-sweep rows
inline constexpr const char* IMBALANCE = "imbalance";    // thread-sweep rows
inline constexpr const char* EFFICIENCY = "efficiency";  // thread-sweep rows
// What is said of a row as a whole, the same on each of its entries: 1 when the pass beat the
// limit (a figure is wrong), else 0;
inline constexpr const char* BEATS_LIMIT = "beats_limit";
// 1 when the typical sample is so far from the figure that the host shared the core, else 0;
inline constexpr const char* SHARED_CORE = "shared_core";
// the 95% interval of the median cycles_per_element;
inline constexpr const char* INTERVAL_LOW = "cycles_per_element_low";
inline constexpr const char* INTERVAL_HIGH = "cycles_per_element_high";
// how many clusters the samples fall into, and with two or more, clusterN_share and
// clusterN_cycles_per_element of each (N from 1), fastest first.
inline constexpr const char* CLUSTERS = "clusters";
inline constexpr const char* CLUSTER_PREFIX = "cluster";
inline constexpr const char* CLUSTER_SHARE_SUFFIX = "_share";
inline constexpr const char* CLUSTER_CYCLES_SUFFIX = "_cycles_per_element";
}  // namespace counter

}  // namespace results_format
