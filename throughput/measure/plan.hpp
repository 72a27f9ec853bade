// What to measure and how long: the rows (a pass on a buffer size), their buffers, the
// correctness gate over them, the counter's calibration, and each row's passes per region and
// samples per repetition.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/outcome.hpp"
#include "throughput/measure/buffer.hpp"
#include "throughput/measure/copy_choice.hpp"
#include "throughput/measure/passes.hpp"
#include "throughput/measure/row.hpp"
#include "throughput/measure/sampler.hpp"

// A data or unified cache of the machine: the caller reads them (main, from Google Benchmark), so
// that the sizes below follow any description of a machine.
struct CacheLevel {
    unsigned level;
    std::size_t bytes;
};

// The largest buffer a size beyond the last-level cache may take.
inline constexpr std::size_t MAX_BUFFER_BYTES = std::size_t{1} << 30;

// The size of `sizes` that stands for each cache level, and the one beyond the last level, by the
// rule the summary's verdict uses. A level's is the largest size at most half its cache and above
// the largest cache below it (so at least twice that cache wherever such a size exists): well
// inside the level, not on the edge where the data only just fits. Beyond is the largest size at
// least twice the largest cache.
struct SizeClasses {
    std::map<unsigned, std::size_t> inside;  // by level; missing where no size fits the rule
    std::size_t beyond = 0;                  // 0: no size is twice the largest cache
};
SizeClasses size_classes(const std::vector<std::size_t>& sizes, const std::vector<CacheLevel>& caches);

// 4 KiB to 256 MiB in steps of 4, and 32 MiB, the size bswap-bench swaps; then for each cache level
// that holds none of them well inside it (at most half of it and, where that leaves room, at least
// twice the cache below), its half in whole 4 KiB; and where 256 MiB is not twice the largest
// cache, four times that cache, at most MAX_BUFFER_BYTES, if that is still twice it.
std::vector<std::size_t> buffer_sizes(const std::vector<CacheLevel>& caches);

// One line for stderr where the largest cache is too large for any buffer up to MAX_BUFFER_BYTES
// to lie beyond it; empty otherwise.
std::string beyond_note(const std::vector<CacheLevel>& caches);

// Every pass on every size of buffer_sizes(caches), size by size.
std::vector<Row> all_rows(const std::vector<Pass>& passes, const std::vector<CacheLevel>& caches);

// The thread sweep's sizes: per thread, L1's and L2's sizes of size_classes (16 KiB and 256 KiB
// where a level is unknown); shared among the threads, SWEEP_SHARED_BYTES, or the size beyond the
// largest cache where that is larger. 256 MiB is beyond L3 even where a guest's vCPUs sit on several
// CCXs of the host, whose L3s together held much of 64 and 128 MiB here, at 150 to 250 GB/s with
// 8 and 15 threads.
inline constexpr std::size_t SWEEP_SHARED_BYTES = std::size_t{256} << 20;
struct SweepSizes {
    std::vector<std::size_t> per_thread;  // smallest first
    std::size_t shared = SWEEP_SHARED_BYTES;
};
SweepSizes sweep_sizes(const std::vector<CacheLevel>& caches);

// The thread sweep: every pass at each of thread_counts(cpus) on each of sweep_sizes(caches).
// Shared rows take at least SWEEP_SHARED_SAMPLES samples a repetition, fewer than other rows: one
// sample of the widest passes lasts 40 ms with one thread.
inline constexpr unsigned SWEEP_SHARED_SAMPLES = 10;
std::vector<Row> sweep_rows(const std::vector<Pass>& passes, unsigned cpus, const std::vector<CacheLevel>& caches);

// The rows and, after them, the limit's row (not shown) at every setting that lacks one.
std::vector<Row> with_limit_rows(std::vector<Row> rows, const Pass& limit);

// Buffers up to this size are allocated LANDINGS times over, each on its own, for the samples to go
// round; beyond it the last-level cache no longer holds the buffer and one landing is enough.
inline constexpr std::size_t MAX_LANDING_BYTES = std::size_t{4} << 20;
inline constexpr unsigned LANDINGS = 8;

// The buffers of every size in use, all allocated up front: the rows are sampled interleaved.
using Buffers = std::map<std::size_t, std::vector<AlignedBuffer>>;
Outcome<Buffers> allocate_buffers(const std::vector<Row>& rows);

// The thread sweep's buffers: for a size per thread one buffer per thread, the same for every
// thread count; for a shared size one buffer per thread count, split among its threads.
struct SweepBuffers {
    std::map<std::pair<std::size_t, unsigned>, std::vector<AlignedBuffer>> buffers;
    // Each thread's part of a row, thread i's at [i].
    std::vector<std::uint64_t*> parts(const Row& row) const;
};
Outcome<SweepBuffers> allocate_sweep_buffers(const std::vector<Row>& rows);

// Each pass checked on the buffer it is timed on, and the limit and every copy in `copies` on every
// buffer.
Status check_passes(const std::vector<Row>& rows, const Buffers& buffers, const Pass& limit,
                    const std::vector<Pass>& copies);
// Each sweep row's pass checked on every thread's part.
Status check_sweep(const std::vector<Row>& rows, const SweepBuffers& buffers);

struct Calibration {
    double tick_mhz = 0;
    std::uint64_t overhead = 0;  // ticks of an empty region
    std::uint64_t step = 0;      // the counter's least step
    std::uint64_t target = 0;    // ticks a timed region lasts at least
};

// The counter's rate, an empty region's cost and the counter's step, and from them how long a
// region must last for both to stay below 0.1% of it.
Calibration calibrate();

// Where a row's buffer sits: a buffer of more than per_core bytes shares the L3 with the run's other
// rows and the host's; one of last_level bytes or more fits in no cache.
struct CacheBounds {
    std::size_t per_core = 0;
    std::size_t last_level = 0;
};

// From the machine's caches: the last level is the largest cache (32 MiB where none is known);
// per core is the L2, without an L2 the largest cache below the last level, and without either
// half the last level.
CacheBounds cache_bounds(const std::vector<CacheLevel>& caches);

// A buffer in the L3 is brought back by this many untimed passes before each region. The L3 adapts
// how it keeps new lines to the traffic it has just seen: after a run of streaming rows, one pass left
// much of a 16 MiB buffer out of it, and a run of a few such rows read vs_limit 19 to 33% lower than
// the full sweep at that size, where between two full sweeps it moved by 5%. With three passes the
// buffer's reuse wins more of the time: the reference then read within 2% of the full sweep there,
// though AVX-512's row still moved by 28%.
inline constexpr unsigned WARM_PASSES_IN_L3 = 3;

// Untimed passes before each region: none for a buffer no cache holds, one for a buffer in the core's
// own caches, WARM_PASSES_IN_L3 for one in the L3.
unsigned warm_passes(std::size_t bytes, const CacheBounds& caches);

// The fastest of `copies` at each size of `buffers`, each timed as a sample would time it: over the
// size's landings in turn, brought back into cache first as a sample would be.
CopyChoice trial_copies(const std::vector<Pass>& copies, const Buffers& buffers, const Calibration& c,
                        const CacheBounds& caches);

struct Plan {
    std::vector<SampledRow> rows;
    double seconds = 0;  // about how long sampling takes
    // Rows whose minimum time would need more samples than a repetition takes at most: their
    // repetitions are timed for less than the minimum time.
    std::size_t rows_at_most_samples = 0;
};

// The most samples a repetition takes, whatever the minimum time asks.
inline constexpr unsigned MAX_SAMPLES_PER_REPETITION = 1000;

// Passes per region for each row and samples per repetition, so that a repetition has at least
// `min_time` seconds of timed regions (within 20 to 1000 samples; 10 for a shared sweep buffer).
// The limit's rows run the copy `copies` chose at their size, and a thread-sweep row times that
// copy beside each sample; each thread's region is planned as one thread's. One-thread rows are
// timed on their size's landings, sweep rows on each thread's part.
Plan plan_rows(const std::vector<Row>& rows, const Buffers& buffers, const Pass& limit, const CopyChoice& copies,
               const Calibration& c, double min_time, unsigned repetitions, const CacheBounds& caches);
Plan plan_rows(const std::vector<Row>& rows, const SweepBuffers& buffers, const Pass& limit, const CopyChoice& copies,
               const Calibration& c, double min_time, unsigned repetitions, const CacheBounds& caches);
