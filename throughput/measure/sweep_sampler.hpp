// The thread sweep's sampling: a row's T threads each time the pass on their own part, started
// together from a spin barrier, and the sample is the span from the earliest start to the latest
// end. Rows are sampled round-robin for the whole sweep, as the one-thread rows are.
#pragma once

#include <memory>
#include <vector>

#include "throughput/measure/plan.hpp"
#include "throughput/measure/sampler.hpp"
#include "throughput/measure/team.hpp"
#include "timing/cycle_clock.hpp"

// One clock per team thread, each opened on its own thread: a hardware counter counts the thread
// that opened it.
std::vector<std::unique_ptr<CycleClock>> open_team_clocks(Team& team, std::uint64_t overhead);

// Each thread first touches its own part of every row, so that its pages are placed for it.
void first_touch(Team& team, const std::vector<Row>& rows, const SweepBuffers& buffers);

// How long sampling `rows` takes, from PROBE_SAMPLES real samples of each (kept by none): what a
// team waits for at each sample, such as a CPU that other work shares, counts as it will then.
inline constexpr unsigned PROBE_SAMPLES = 2;
double sweep_sampling_seconds(std::vector<SampledRow>& rows, const SamplingSetup& setup, Team& team,
                              std::vector<std::unique_ptr<CycleClock>>& clocks, double tick_mhz);

void sample_sweep(std::vector<SampledRow>& rows, const SamplingSetup& setup, Team& team,
                  std::vector<std::unique_ptr<CycleClock>>& clocks);

// Memory work on every thread for WARMUP_SECONDS, each on its own part of `row`, so that no
// sample runs on a core that has just idled.
void warm_up_team(Team& team, const SampledRow& row, const Pass& limit, double tick_mhz);
