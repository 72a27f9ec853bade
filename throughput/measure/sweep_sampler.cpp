#include "throughput/measure/sweep_sampler.hpp"

#include <algorithm>
#include <cstring>

#include "throughput/measure/figures.hpp"
#include "throughput/measure/plan.hpp"
#include "timing/region.hpp"
#include "timing/tsc.hpp"

std::vector<std::unique_ptr<CycleClock>> open_team_clocks(Team& team, std::uint64_t overhead) {
    std::vector<std::unique_ptr<CycleClock>> clocks(team.size());
    team.run(team.size(), [&](unsigned i) { clocks[i] = open_cycle_clock(overhead).clock; });
    return clocks;
}

void first_touch(Team& team, const std::vector<Row>& rows, const SweepBuffers& buffers) {
    team.run(team.size(), [&](unsigned i) {
        for (const Row& row : rows) {
            if (i < row.threads) {
                std::memset(buffers.parts(row)[i], 0, std::size_t{elements_per_thread(row)} * sizeof(std::uint64_t));
            }
        }
    });
}

namespace {

struct ThreadReading {
    Span span;
    Span limit;
    double cycles_per_tick = 0;
};

void take_team_sample(SampledRow& p, const SamplingSetup& setup, Team& team,
                      std::vector<std::unique_ptr<CycleClock>>& clocks) {
    std::vector<ThreadReading> readings(p.row.threads);
    SpinBarrier barrier(p.row.threads);
    const bool limit_first = p.limit != nullptr && p.samples.size() % 2 == 1;
    team.run(p.row.threads, [&](unsigned i) {
        std::uint64_t* elements = p.buffers[i];
        CycleClock& clock = *clocks[i];
        // The clock starts just before the barrier of the pass's own region, so that a hardware
        // counter's cycles are that region's, not the limit's or the warming passes'. Not after the
        // barrier: the probe's begin() takes microseconds, which would stagger the threads' starts.
        const RegionLead meet{[](void* b) { static_cast<SpinBarrier*>(b)->arrive_and_wait(); }, &barrier};
        const auto region = [&](const Pass& pass, unsigned repeats, bool clocked) {
            for (unsigned w = 0; w < p.warm_passes; ++w) {
                pass.run(elements, p.count);
            }
            if (clocked) {
                clock.begin();
            }
            return time_region_span(pass.run, elements, p.count, repeats, meet);
        };
        if (limit_first) {
            readings[i].limit = region(*p.limit, p.limit_repeats, false);
        }
        readings[i].span = region(*p.timed, p.pass_repeats, true);
        readings[i].cycles_per_tick = clock.cycles_per_tick(readings[i].span.end - readings[i].span.start);
        if (p.limit != nullptr && !limit_first) {
            readings[i].limit = region(*p.limit, p.limit_repeats, false);
        }
    });
    std::vector<Span> spans;
    std::vector<Span> limits;
    std::vector<double> rates;
    for (const ThreadReading& r : readings) {
        spans.push_back(r.span);
        limits.push_back(r.limit);
        rates.push_back(r.cycles_per_tick);
    }
    Sample s;
    s.pass_ticks = ticks_per_pass(aggregate_ticks(spans), setup.overhead, p.pass_repeats);
    if (p.limit != nullptr) {
        s.limit_ticks = ticks_per_pass(aggregate_ticks(limits), setup.overhead, p.limit_repeats);
    }
    s.cycles_per_tick = median_of(rates);
    s.imbalance = imbalance(spans);
    p.samples.push_back(s);
}

}  // namespace

double sweep_sampling_seconds(std::vector<SampledRow>& rows, const SamplingSetup& setup, Team& team,
                              std::vector<std::unique_ptr<CycleClock>>& clocks, double tick_mhz) {
    double ticks = 0;
    for (SampledRow& p : rows) {
        const std::uint64_t start = read_time_stamp_start();
        for (unsigned k = 0; k < PROBE_SAMPLES; ++k) {
            take_team_sample(p, setup, team, clocks);
        }
        const double each = static_cast<double>(read_time_stamp_end() - start) / PROBE_SAMPLES;
        p.sample_seconds = each / (tick_mhz * 1e6);
        ticks += each * p.samples_per_repetition * setup.repetitions;
        p.samples.clear();
    }
    return ticks / (tick_mhz * 1e6);
}

void sample_sweep(std::vector<SampledRow>& rows, const SamplingSetup& setup, Team& team,
                  std::vector<std::unique_ptr<CycleClock>>& clocks) {
    run_rounds(rows, setup, [&](SampledRow& row) { take_team_sample(row, setup, team, clocks); });
}

void warm_up_team(Team& team, const SampledRow& row, const Pass& limit, double tick_mhz) {
    team.run(row.row.threads, [&](unsigned i) { warm_up(limit, row.buffers[i], row.count, tick_mhz); });
}
