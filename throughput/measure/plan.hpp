// What to measure and how long: the rows (a pass on a buffer size, at the sizes of sizes.hpp),
// their buffers, the correctness gate over them, the counter's calibration, the limit's copy trial
// and each row's passes per region and samples per repetition.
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
#include "throughput/measure/sizes.hpp"

// Every pass on every size of buffer_sizes(caches), size by size.
std::vector<Row> all_rows(const std::vector<Pass>& passes, const std::vector<CacheLevel>& caches);

// The rows of the other widths and placements (width_passes, and the out-of-place limit): the
// entry points and the limit at every size up to the first one beyond the caches; the kernels and
// the compiler's loops at the sizes that stand for the core's own cache levels (all but the last); with
// `whole_matrix`, all of them at every size.
std::vector<Row> width_rows(const std::vector<Pass>& passes, const Pass& outofplace_limit,
                            const std::vector<CacheLevel>& caches, bool whole_matrix);

// The thread sweep: every pass at each of thread_counts(cpus) on each of sweep_sizes(caches).
// Shared rows take at least SWEEP_SHARED_SAMPLES samples a repetition, fewer than other rows: one
// sample of the widest passes lasts 40 ms with one thread.
inline constexpr unsigned SWEEP_SHARED_SAMPLES = 10;
std::vector<Row> sweep_rows(const std::vector<Pass>& passes, unsigned cpus, const std::vector<CacheLevel>& caches);

// The rows and, after them, the limit's row (not shown) at every setting that lacks one.
std::vector<Row> with_limit_rows(std::vector<Row> rows, const Pass& limit, const Pass* outofplace_limit = nullptr);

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

// Each pass checked on the buffer it is timed on, the limit and every copy in `copies` on every
// buffer, and every copy in `outofplace_copies` on the buffers of the out-of-place limit's rows.
Status check_passes(const std::vector<Row>& rows, const Buffers& buffers, const Pass& limit,
                    const std::vector<Pass>& copies, const std::vector<Pass>& outofplace_copies = {});
// Each sweep row's pass checked on every thread's part.
Status check_sweep(const std::vector<Row>& rows, const SweepBuffers& buffers);

struct Calibration {
    double tick_mhz = 0;
    std::uint64_t overhead = 0;  // ticks of an empty region
    std::uint64_t step = 0;      // the counter's least step
    std::uint64_t target = 0;    // ticks a timed region lasts at least
};

// Passes per region that make it last `target` ticks, from the least of a few warm single passes
// (`single`: that least, in ticks).
unsigned repeats_for(const Pass& pass, std::uint64_t* elements, std::uint32_t count, std::uint64_t overhead,
                     std::uint64_t target, double& single);

// The counter's rate, an empty region's cost and the counter's step, and from them how long a
// region must last for both to stay below 0.1% of it.
Calibration calibrate();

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
// size's landings in turn, brought back into cache first as a sample would be, each vector width's
// copies after `settle_seconds` of the first of them.
// out_of_place: the copies move `sizes` bytes from the second half of a buffer twice as large.
CopyChoice trial_copies(const std::vector<Pass>& copies, const Buffers& buffers, const std::vector<std::size_t>& sizes,
                        bool out_of_place, const Calibration& c, const CacheBounds& caches, double settle_seconds);

// The time that letting each width settle before its rows takes in a sampling of `rows`.
double settling_seconds(const std::vector<SampledRow>& rows, unsigned repetitions, double settle_seconds);

struct Plan {
    std::vector<SampledRow> rows;
    double seconds = 0;  // about how long sampling takes
    // Rows whose minimum time would need more samples than a repetition takes at most: their
    // repetitions are timed for less than the minimum time.
    std::size_t rows_at_most_samples = 0;
};

// The most samples a repetition takes, whatever the minimum time asks.
inline constexpr unsigned MAX_SAMPLES_PER_REPETITION = 1000;

// The default run samples for about this long in all, so that it ends within 4 minutes on any
// machine with room for a host that slows down after the plan was made (a Zen 5 guest's run took
// 1.1x its plan in one run and 1.6x in the next): past the caches one sample of a pass takes tens of milliseconds, and
// at the suite's least number of samples those rows took most of a 13-minute run on a Zen 5 guest.
inline constexpr double DEFAULT_SAMPLING_SECONDS = 150;
// The fewest samples per repetition that fitting a run to its time leaves a row, by where its
// buffer is: past the last-level cache (no warming pass) a sample of tens of milliseconds already
// spans many of the memory's moods, and at 5 samples the rows there alone took 200 s on a Zen 5
// guest; in the L3, whose figures follow what its recent traffic left there, at 2 samples the
// rows' intervals spread by half their median; in the core's own caches, the suite's usual least.
inline constexpr unsigned MIN_FITTED_BEYOND_SAMPLES = 2;
inline constexpr unsigned MIN_FITTED_L3_SAMPLES = 10;
inline constexpr unsigned MIN_FITTED_SHORT_SAMPLES = 20;
unsigned min_fitted_samples(const SampledRow& row);

// Where `one_thread` and `sweep` would sample for longer than `seconds` in all, the rows whose
// samples take longest give up samples per repetition first, each down to min_fitted_samples (or
// its own where it has fewer), until the plans fit: the rows in the caches, whose samples take
// microseconds, give up samples last. The plans' seconds are updated; returns how many rows were
// cut.
std::size_t fit_plans(Plan& one_thread, Plan& sweep, unsigned repetitions, double seconds);

// Passes per region for each row and samples per repetition, so that a repetition has at least
// `min_time` seconds of timed regions (within 20 to 1000 samples; 10 for a shared sweep buffer).
// The limit's rows run the copy `copies` chose at their size, and a thread-sweep row times that
// copy beside each sample; each thread's region is planned as one thread's. One-thread rows are
// timed on their size's landings, sweep rows on each thread's part.
// `outofplace`: the copy between two buffers chosen at each size, for the rows from a source to a
// destination (none: the out-of-place limit row's own pass).
Plan plan_rows(const std::vector<Row>& rows, const Buffers& buffers, const Pass& limit, const CopyChoice& copies,
               const Calibration& c, double min_time, unsigned repetitions, const CacheBounds& caches,
               const CopyChoice* outofplace = nullptr);
Plan plan_rows(const std::vector<Row>& rows, const SweepBuffers& buffers, const Pass& limit, const CopyChoice& copies,
               const Calibration& c, double min_time, unsigned repetitions, const CacheBounds& caches);
