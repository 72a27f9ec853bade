/*
 * Measures how long narrow vector code stays slowed after zmm code, and turns that into the time
 * each width's own code runs before its rows are sampled. measure_settle times regions of the
 * narrow copy, first in its own steady state and then right after the wide copy. recovery_of
 * reduces each trial's timings to a slowdown and a recovery time, and settle_seconds_for turns the
 * worst trial into a settling time. settling_seconds then gives what that settling adds to a whole
 * run.
 */
#include "throughput/measure/settle.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "throughput/measure/figures.hpp"
#include "throughput/measure/region_passes.hpp"
#include "throughput/measure/sampler.hpp"
#include "timing/region.hpp"
#include "timing/tsc.hpp"

namespace {

// Trials of the probe: the effect's length is the longest of them.
constexpr unsigned SETTLE_TRIALS = 3;
// Untimed zmm code before each trial: longer than any region, so the core is in its zmm state.
constexpr double WIDE_SECONDS = 0.005;
// Clean regions of the narrow copy whose median is its own time.
constexpr unsigned CLEAN_REGIONS = 200;

// Patterns may use up to three floating-point conversions, since the arguments are all doubles;
// unused ones are ignored, and text past 199 characters is cut.
std::string format(const char* pattern, double a, double b = 0, double c = 0) {
    char text[200];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

}  // namespace

// Groups the timings into windows by start time and compares each window's median with the clean
// time, so one disturbed region does not count as slowness. Empty timings or a non-positive
// divisor give a default Recovery.
Recovery recovery_of(const AfterTimings& after, double clean_ticks, double window_seconds) {
    Recovery recovery;
    if (after.empty() || clean_ticks <= 0 || window_seconds <= 0) {
        return recovery;
    }
    std::vector<std::vector<double>> windows;
    for (const auto& [at, ticks] : after) {
        // A negative time goes into window 0, because converting a negative double to an unsigned
        // type is undefined.
        const auto w = static_cast<std::size_t>(std::max(0.0, at) / window_seconds);
        if (windows.size() <= w) {
            windows.resize(w + 1);
        }
        windows[w].push_back(ticks);
    }
    bool first = true;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        if (windows[w].empty()) {
            continue;
        }
        const double ratio = median_of(windows[w]) / clean_ticks;
        if (first) {
            recovery.first_ratio = ratio;
            first = false;
        }
        // The last slow window decides, even after a quick one: with 1 ms windows, slow ones at 0
        // and 2 out of 5 give 3 ms, settled. If the final window is slow, the end was not seen and
        // settled is false.
        if (ratio > 1 + SETTLE_TOLERANCE) {
            recovery.seconds = static_cast<double>(w + 1) * window_seconds;
            recovery.settled = w + 1 < windows.size();
        }
    }
    return recovery;
}

// Twice the measured recovery, within the limits: 3 ms doubles to 6 ms and is raised to the 20 ms
// minimum. An unsettled recovery has no known length, so it takes the maximum.
double settle_seconds_for(const Recovery& recovery) {
    if (!recovery.settled) {
        return MAX_SETTLE_SECONDS;
    }
    return std::clamp(2 * recovery.seconds, SETTLE_SECONDS, MAX_SETTLE_SECONDS);
}

// The first match wins. The pointer refers into candidates, which must outlive it unchanged;
// measure_settle accepts the nullptr of a missing width.
const Pass* copy_of_width(const std::vector<Pass>& candidates, unsigned vector_bytes) {
    for (const Pass& candidate : candidates) {
        if (candidate.vector_bytes == vector_bytes) {
            return &candidate;
        }
    }
    return nullptr;
}

SettleFacts measure_settle(const Pass* narrow, const Pass* wide, std::uint64_t* elements, std::uint32_t count,
                           const Calibration& c) {
    SettleFacts facts;
    const std::string settle_text = format("%.0f ms", SETTLE_SECONDS * 1e3);
    if (narrow == nullptr || wide == nullptr) {
        facts.description = "each vector width's rows sample apart, after " + settle_text +
                            " of that width's copy; no zmm code runs here, so nothing to measure after it";
        return facts;
    }
    const unsigned repeats = repeats_for(*narrow, elements, count, c).repeats;
    const auto region = [&] {
        return ticks_per_pass(time_region(narrow->run, elements, count, repeats), c.overhead, repeats);
    };
    warm_up(*narrow, elements, count, c.tick_mhz, MAX_SETTLE_SECONDS);
    std::vector<double> clean;
    for (unsigned i = 0; i < CLEAN_REGIONS; ++i) {
        clean.push_back(region());
    }
    const double clean_ticks = median_of(clean);
    Recovery longest;
    // Zero lets the first trial's ratio replace it through max, even one below 1.
    longest.first_ratio = 0;
    const double ticks_per_second = c.tick_mhz * 1e6;
    for (unsigned trial = 0; trial < SETTLE_TRIALS; ++trial) {
        warm_up(*wide, elements, count, c.tick_mhz, WIDE_SECONDS);
        AfterTimings after;
        const std::uint64_t end_of_wide = read_time_stamp_end();
        for (;;) {
            // Read before the region runs, so each timing is filed under its region's start.
            const double at = static_cast<double>(read_time_stamp_start() - end_of_wide) / ticks_per_second;
            if (at > SETTLE_WATCH_SECONDS) {
                break;
            }
            after.emplace_back(at, region());
        }
        const Recovery r = recovery_of(after, clean_ticks);
        longest.first_ratio = std::max(longest.first_ratio, r.first_ratio);
        // One unsettled trial makes the whole result unsettled.
        longest.settled = longest.settled && r.settled;
        longest.seconds = std::max(longest.seconds, r.seconds);
        // Back to the narrow code's own state before the next trial.
        warm_up(*narrow, elements, count, c.tick_mhz, MAX_SETTLE_SECONDS);
    }
    facts.settle_seconds = settle_seconds_for(longest);
    const std::string measured = format("right after %.0f ms of ", WIDE_SECONDS * 1e3) + wide->name + ", " +
                                 narrow->name + " on " + std::to_string(count * 8) + " bytes ran " +
                                 format("%.2fx its own time in the first millisecond", longest.first_ratio);
    const std::string lasted =
        !longest.settled      ? format(" and was still slower %.0f ms later", SETTLE_WATCH_SECONDS * 1e3)
        : longest.seconds > 0 ? format(" and ran at its own speed again after %.1f ms", longest.seconds * 1e3)
                              : format(" (within %.0f%%: no slowdown seen)", SETTLE_TOLERANCE * 100);
    facts.description = measured + lasted + "; so each vector width's rows sample apart, after " +
                        format("%.0f ms", facts.settle_seconds * 1e3) + " of that width's copy";
    return facts;
}

double settling_seconds(const std::vector<SampledRow>& rows, unsigned repetitions, double settle_seconds) {
    if (rows.empty()) {
        return 0;
    }
    // One settling per width per block: 0.02 s, 3 widths and 10 repetitions give 0.02 * 3 * 10 * 4
    // = 2.4 s.
    return settle_seconds * row_widths(rows).size() * repetitions * BLOCKS_PER_REPETITION;
}
