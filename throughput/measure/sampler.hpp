// The suite's measurement design. Every row, the limit's of each setting among them, is
// sampled round-robin for the whole run, so that slow periods of a shared host land on every row
// alike; a repetition is the minimum over samples spread across the run, not over back-to-back
// ones. Each sample times one pass only: what runs beside a row's samples is the same whichever
// other rows are selected, so in a core's own caches a row's figures do not depend on the
// selection. Beyond them, the L3 and the memory still remember the run's other traffic.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "throughput/measure/figures.hpp"
#include "throughput/measure/passes.hpp"
#include "throughput/measure/row.hpp"
#include "timing/cycle_clock.hpp"

// A row as it is sampled: the row, what is timed for it, where and how often, and its samples.
struct SampledRow {
    Row row;
    // The pass timed: the row's, or for the limit's rows the copy chosen at the row's size.
    const Pass* timed = nullptr;
    // Buffers of one size, each placed in memory on its own. Where a buffer lands decides which
    // cache sets it uses, and in L2 that moved the copy's time by 9% from buffer to buffer: the
    // samples of every repetition go round all of them, so that its least is the best placement of
    // several, not the luck of one allocation. A thread-sweep row's: thread i's part at [i].
    std::vector<std::uint64_t*> buffers;
    std::uint32_t count = 0;    // elements per pass, of each thread's part in the sweep
    unsigned pass_repeats = 1;  // passes per timed region
    unsigned warm_passes = 0;   // untimed passes that bring the buffer back into cache before each region
    // The limit each sample times beside the pass, on the same buffer and in alternating order,
    // so that both see the same moment of the shared host: its slow spells, which can slow a
    // 64-byte pass by a quarter for seconds, and its load at full thread count (nullptr: the
    // limit's own row).
    const Pass* limit = nullptr;
    unsigned limit_repeats = 1;
    unsigned samples_per_repetition = 1;
    // The widest vector register in bytes of the code its samples run (the pass and the limit
    // timed beside it): rows of one width are sampled together, apart from the others.
    unsigned vector_bytes = 16;
    double sample_seconds = 0;    // about how long one of its samples takes, as planned
    std::vector<Sample> samples;  // sample j belongs to repetition j % repetitions
};

struct SamplingSetup {
    std::uint64_t overhead = 0;
    unsigned repetitions = 1;
    bool track_processor = false;  // RDTSCP gives the processor number
    // Called after each width's share of a round with the part of the planned sampling time done
    // and in all (in any unit): between samples, never inside a timed region.
    std::function<void(std::size_t, std::size_t)> progress;
    // The rounds are taken in this many blocks, one after another; within a block, each vector
    // width's rows take their samples of the block's rounds together, narrowest first, after
    // settle(the first of them). On an Ice Lake-SP zmm code slowed the ymm and xmm code that ran
    // soon after it by up to 1.8x: interleaved row by row, every narrower row paid for its wider
    // neighbours. Blocks keep the interleaving that spreads the host's slow spells over every row.
    unsigned blocks = 1;
    std::function<void(const SampledRow&)> settle;
};

// Blocks per repetition of the schedule: each repetition's samples still come from the whole run,
// and a width's rows wait for at most a few seconds of the others'.
inline constexpr unsigned BLOCKS_PER_REPETITION = 4;

// How long each width's own code runs before its rows are sampled: Intel documents about 2 ms
// before a core leaves the lower frequency licence of wide vectors; ten times that, and at least
// twice what the suite measures it to take here (settle_seconds).
inline constexpr double SETTLE_SECONDS = 0.02;

// The vector widths of `rows`, narrowest first.
std::vector<unsigned> row_widths(const std::vector<SampledRow>& rows);

// Which rows take a sample in each round: row i takes repetitions * samples_per_repetition
// samples spread evenly over repetitions * (largest samples_per_repetition) rounds.
std::vector<std::vector<std::size_t>> schedule(const std::vector<SampledRow>& rows, unsigned repetitions);

// Takes every round of the schedule, each row's sample by `take`, with the progress reported
// after each round; each row's samples are cleared first.
void run_rounds(std::vector<SampledRow>& rows, const SamplingSetup& setup,
                const std::function<void(SampledRow&)>& take);

// Memory work, `pass` over `elements`, until `seconds` have passed, so that no sample runs on a
// core that has just idled.
inline constexpr double WARMUP_SECONDS = 0.02;
void warm_up(const Pass& pass, std::uint64_t* elements, std::uint32_t count, double tick_mhz,
             double seconds = WARMUP_SECONDS);

// A row whose planned sample is shorter than this has its sample's length timed from real samples:
// a plan from the passes' own least times leaves out the probe's readings and the calls around the
// regions (in L1 such rows sampled 1.4x as long as planned), and the warming passes of a buffer in
// the L3, which after the other rows' traffic come from memory (the one-thread phase then ran 1.5x
// its plan). Longer samples, a pass over a buffer far past the caches, are planned from its time.
inline constexpr double SHORT_SAMPLE_SECONDS = 0.25;
inline constexpr unsigned TIMED_SAMPLES = 3;

// Sets the sample_seconds of each row with a short sample from TIMED_SAMPLES real ones, taken round
// after round over the rows (kept by
// none); the rows' sampling time in all, in seconds.
double time_short_samples(std::vector<SampledRow>& rows, const SamplingSetup& setup, CycleClock& clock, double tick_mhz,
                          unsigned repetitions);

// Runs every round of the schedule and fills each row's samples (one-thread rows only).
void sample_all(std::vector<SampledRow>& rows, const SamplingSetup& setup, CycleClock& clock);
