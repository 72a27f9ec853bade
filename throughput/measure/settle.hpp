// How long narrower code runs slowly after zmm code on this core, measured, and from it how long
// each vector width's own code runs before that width's rows sample. On an Ice Lake-SP a ymm copy
// right after a zmm copy took 1.6-1.8x its own time in L1; a Zen 5 showed no such effect. Where the
// effect lasts, and whether it ends at all, is the core's own, so the suite measures it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "throughput/measure/calibration.hpp"
#include "throughput/measure/passes.hpp"
#include "throughput/measure/sampler.hpp"

// A window's median more than this far above the clean time is still slowed.
inline constexpr double SETTLE_TOLERANCE = 0.03;
// How long after zmm code the probe watches, and the windows it takes medians over.
inline constexpr double SETTLE_WATCH_SECONDS = 0.05;
inline constexpr double SETTLE_WINDOW_SECONDS = 0.001;
// The longest settling the suite does, whatever the probe saw.
inline constexpr double MAX_SETTLE_SECONDS = 0.2;

// Timings of one region taken one after another right after zmm code: seconds from the end of
// the zmm code to the region's start, and the region's ticks per pass.
using AfterTimings = std::vector<std::pair<double, double>>;

struct Recovery {
    bool settled = true;     // false: still slowed in the last window watched
    double seconds = 0;      // the end of the last slowed window: from then on every window is clean
    double first_ratio = 1;  // the first window's median over the clean time
};

// From `after` and the same region's clean ticks per pass: when its windows' medians come back
// within SETTLE_TOLERANCE of clean for good.
Recovery recovery_of(const AfterTimings& after, double clean_ticks, double window_seconds = SETTLE_WINDOW_SECONDS);

// How long to settle for a recovery: at least SETTLE_SECONDS and twice the recovery, at most
// MAX_SETTLE_SECONDS (also where the code never recovered while watched).
double settle_seconds_for(const Recovery& recovery);

struct SettleFacts {
    double settle_seconds = SETTLE_SECONDS;
    std::string description;  // what was measured and what the suite does with it
};

// Times `narrow` (a ymm copy) clean, then right after `wide` (a zmm copy) a few times over, on
// `elements`, and says how long to settle. Without both copies, SETTLE_SECONDS and why.
SettleFacts measure_settle(const Pass* narrow, const Pass* wide, std::uint64_t* elements, std::uint32_t count,
                           const Calibration& c);

// The time that letting each width settle before its rows takes in a sampling of `rows`.
double settling_seconds(const std::vector<SampledRow>& rows, unsigned repetitions, double settle_seconds);

// The first copy of `candidates` (in order of preference) of exactly `vector_bytes`, or nullptr.
const Pass* copy_of_width(const std::vector<Pass>& candidates, unsigned vector_bytes);
