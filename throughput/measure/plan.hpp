// Each row's plan: the passes per timed region (the row's, and the limit's beside it), the untimed
// passes before it, the buffers it goes round and its samples per repetition.
#pragma once

#include <cstddef>
#include <vector>

#include "throughput/measure/calibration.hpp"
#include "throughput/measure/copy_choice.hpp"
#include "throughput/measure/passes.hpp"
#include "throughput/measure/region_passes.hpp"
#include "throughput/measure/row.hpp"
#include "throughput/measure/row_buffers.hpp"
#include "throughput/measure/sampler.hpp"
#include "throughput/measure/sizes.hpp"

// How every row is sampled: as long as `min_time` asks, `repetitions` times.
struct SamplingOptions {
    double min_time = 0;
    unsigned repetitions = 1;
};

struct Plan {
    std::vector<SampledRow> rows;
    double seconds = 0;  // about how long sampling takes
    // Rows whose minimum time would need more samples than a repetition takes at most: their
    // repetitions are timed for less than the minimum time.
    std::size_t rows_at_most_samples = 0;
};

// The most samples a repetition takes, whatever the minimum time asks.
inline constexpr unsigned MAX_SAMPLES_PER_REPETITION = 1000;

// A small-call row takes at most this many samples a repetition (five on each buffer landing),
// whatever the minimum time asks: each region is thousands of calls on data in the L1, and the
// default run's minimum time would have its 130 rows sample for 100 s (with 100 samples, 26 s).
inline constexpr unsigned SMALL_CALL_SAMPLES = 40;

// The thread sweep's shared rows take at least SWEEP_SHARED_SAMPLES samples a repetition, fewer
// than other rows: one sample of the widest passes lasts 40 ms with one thread.
inline constexpr unsigned SWEEP_SHARED_SAMPLES = 10;

// What planning rows reads besides the rows and their buffers.
struct PlanInputs {
    // The limit's rows run the copy `copies` chose at their size, and every other row times that
    // copy beside each sample.
    const Pass& limit;
    const CopyChoice& copies;
    const Calibration& calibration;
    SamplingOptions sampling;
    const CacheBounds& caches;
    // The copy between two buffers chosen at each size, for the rows from a source to a
    // destination (none: the out-of-place limit row's own pass). One-thread rows only.
    const CopyChoice* outofplace = nullptr;
};

// Passes per region for each row and samples per repetition, so that a repetition has at least
// `min_time` seconds of timed regions (within 20 to 1000 samples; 10 for a shared sweep buffer;
// at most SMALL_CALL_SAMPLES for a small call).
// One-thread rows are timed on their size's buffers, sweep rows on each thread's part; each
// thread's region is planned as one thread's.
Plan plan_rows(const std::vector<Row>& rows, const Buffers& buffers, const PlanInputs& in);
Plan plan_rows(const std::vector<Row>& rows, const SweepBuffers& buffers, const PlanInputs& in);
