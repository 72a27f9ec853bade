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
#include "throughput/measure/passes.hpp"
#include "throughput/measure/sampler.hpp"

// One row of the report: a pass on one buffer size, named "pass/bytes".
struct Row {
    const Pass* pass;
    std::size_t bytes;
    std::string name;
};

// 4 KiB to 256 MiB in steps of 4, and 32 MiB, the size bswap-bench swaps.
std::vector<std::size_t> buffer_sizes();

// Every pass on every size, size by size.
std::vector<Row> all_rows(const std::vector<Pass>& passes);

std::uint32_t element_count(std::size_t bytes);

// One buffer per size in use, all allocated up front: the rows are sampled interleaved.
using Buffers = std::map<std::size_t, AlignedBuffer>;
Outcome<Buffers> allocate_buffers(const std::vector<Row>& rows);

// Each pass checked on the buffer it is timed on, and the limit on every buffer.
Status check_passes(const std::vector<Row>& rows, const Buffers& buffers, const Pass& limit);

struct Calibration {
    double tick_mhz = 0;
    std::uint64_t overhead = 0;  // ticks of an empty region
    std::uint64_t step = 0;      // the counter's least step
    std::uint64_t target = 0;    // ticks a timed region lasts at least
};

// The counter's rate, an empty region's cost and the counter's step, and from them how long a
// region must last for both to stay below 0.1% of it.
Calibration calibrate();

// Memory work until `seconds` have passed, so that no sample runs on a core that has just idled.
inline constexpr double WARMUP_SECONDS = 0.02;
void warm_up(const Pass& limit, const Buffers& buffers, double tick_mhz, double seconds = WARMUP_SECONDS);

struct Plan {
    std::vector<Pair> pairs;  // one per row, in the same order
    double seconds = 0;       // about how long sampling takes
    // Rows whose minimum time would need more samples than a repetition takes at most: their
    // repetitions are timed for less than the minimum time.
    std::size_t rows_at_most_samples = 0;
};

// The most samples a repetition takes, whatever the minimum time asks.
inline constexpr unsigned MAX_SAMPLES_PER_REPETITION = 1000;

// Passes per region for each row and for the limit on its buffer, and samples per repetition, so
// that a repetition has at least `min_time` seconds of timed regions (within 20 to 1000 samples).
Plan plan_pairs(const std::vector<Row>& rows, const Buffers& buffers, const Pass& limit, const Calibration& c,
                double min_time, unsigned repetitions, std::size_t cached_bytes);
