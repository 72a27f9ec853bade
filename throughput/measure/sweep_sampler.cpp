#include "throughput/measure/sweep_sampler.hpp"

#include <algorithm>
#include <cstring>

#include "throughput/measure/figures.hpp"
#include "throughput/measure/plan.hpp"
#include "timing/region.hpp"
#include "timing/tsc.hpp"

std::vector<std::unique_ptr<CycleClock>> open_team_clocks(Team& team, std::uint64_t overhead) {
    std::vector<std::unique_ptr<CycleClock>> clocks(team.size());
    team.run(team.size(), [&](unsigned i) {
        int perf_errno = 0;
        clocks[i] = open_cycle_clock(overhead, perf_errno);
    });
    return clocks;
}

void first_touch(Team& team, const std::vector<Pair>& pairs) {
    team.run(team.size(), [&](unsigned i) {
        for (const Pair& p : pairs) {
            if (i < p.threads) {
                std::memset(p.landings[i], 0, std::size_t{p.count} * sizeof(std::uint64_t));
            }
        }
    });
}

namespace {

struct ThreadReading {
    Span span;
    double cycles_per_tick = 0;
};

void take_team_sample(Pair& p, const SamplingSetup& setup, Team& team,
                      std::vector<std::unique_ptr<CycleClock>>& clocks) {
    std::vector<ThreadReading> readings(p.threads);
    SpinBarrier barrier(p.threads);
    team.run(p.threads, [&](unsigned i) {
        std::uint64_t* elements = p.landings[i];
        CycleClock& clock = *clocks[i];
        clock.begin();
        if (p.warm) {
            p.pass->run(elements, p.count);
        }
        barrier.arrive_and_wait();
        const std::uint64_t start = read_time_stamp_start();
        for (unsigned r = 0; r < p.pass_repeats; ++r) {
            p.pass->run(elements, p.count);
        }
        const std::uint64_t end = read_time_stamp_end();
        readings[i] = {{start, end}, clock.cycles_per_tick(end - start)};
    });
    std::vector<Span> spans;
    std::vector<double> rates;
    for (const ThreadReading& r : readings) {
        spans.push_back(r.span);
        rates.push_back(r.cycles_per_tick);
    }
    Sample s;
    s.pass_ticks = ticks_per_pass(aggregate_ticks(spans), setup.overhead, p.pass_repeats);
    s.cycles_per_tick = median_of(rates);
    s.imbalance = imbalance(spans);
    p.samples.push_back(s);
}

}  // namespace

void sample_sweep(std::vector<Pair>& pairs, const SamplingSetup& setup, Team& team,
                  std::vector<std::unique_ptr<CycleClock>>& clocks) {
    for (Pair& p : pairs) {
        p.samples.clear();
        p.samples.reserve(std::size_t{setup.repetitions} * p.samples_per_repetition);
    }
    for (const std::vector<std::size_t>& round : schedule(pairs, setup.repetitions)) {
        for (std::size_t i : round) {
            take_team_sample(pairs[i], setup, team, clocks);
        }
    }
}

void warm_up_team(Team& team, const Pair& pair, const Pass& limit, double tick_mhz) {
    const auto ticks = static_cast<std::uint64_t>(WARMUP_SECONDS * tick_mhz * 1e6);
    team.run(pair.threads, [&](unsigned i) {
        const std::uint64_t start = read_time_stamp_start();
        while (read_time_stamp_start() - start < ticks) {
            limit.run(pair.landings[i], pair.count);
        }
    });
}
