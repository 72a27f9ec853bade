#include "throughput/measure/sampler.hpp"

#include <algorithm>
#include <cmath>

#include "throughput/measure/region_passes.hpp"
#include "timing/region.hpp"
#include "timing/tsc.hpp"

namespace {

// The processor this thread runs on, from RDTSCP's auxiliary value (Linux keeps the processor and
// node number there). Read outside the timed regions only.
std::uint32_t processor_id() {
    std::uint32_t aux;
    asm volatile("rdtscp" : "=c"(aux) : : "rax", "rdx", "memory");
    return aux;
}

}  // namespace

std::vector<std::vector<std::size_t>> schedule(const std::vector<SampledRow>& rows, unsigned repetitions) {
    unsigned most = 0;
    for (const SampledRow& row : rows) {
        most = std::max(most, row.samples_per_repetition);
    }
    const std::uint64_t rounds = std::uint64_t{repetitions} * most;
    std::vector<std::vector<std::size_t>> plan(rounds);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::uint64_t wanted = std::uint64_t{repetitions} * rows[i].samples_per_repetition;
        for (std::uint64_t t = 0; t < rounds; ++t) {
            if ((t + 1) * wanted / rounds > t * wanted / rounds) {
                plan[t].push_back(i);
            }
        }
    }
    return plan;
}

namespace {

void take_sample(SampledRow& p, const SamplingSetup& setup, CycleClock& clock) {
    // Sample j belongs to repetition j % repetitions and takes, within it, the next of its buffers.
    const std::size_t j = p.samples.size();
    std::uint64_t* elements = p.buffers[(j / setup.repetitions) % p.buffers.size()];
    const std::uint32_t cpu_before = setup.track_processor ? processor_id() : 0;
    // An in-cache region starts on a buffer that the same code has just brought back; a pass timed
    // after other code, on one that code has just run over for as long as a region.
    const auto warm = [&](const Pass& pass) {
        if (pass.before != nullptr) {
            for (unsigned w = 0; w < p.warm_passes + p.pass_repeats; ++w) {
                pass.before(elements, p.count);
            }
            return;
        }
        for (unsigned w = 0; w < p.warm_passes; ++w) {
            pass.run(elements, p.count);
        }
    };
    // The limit on the same buffer, just before or just after in turn: the host's slow spells
    // (a busy sibling thread, the vCPU moved) then land on both, and the row's vs_limit compares
    // like with like rather than the row's best moment with the limit's.
    const bool limit_first = p.limit != nullptr && j % 2 == 1;
    Sample s;
    const auto time_limit = [&] {
        warm(*p.limit);
        const std::uint64_t raw = time_pass_region(*p.limit, elements, p.count, p.limit_repeats);
        s.limit_ticks = ticks_per_pass(raw, setup.overhead, p.limit_repeats);
    };
    if (limit_first) {
        time_limit();
    }
    warm(*p.timed);
    // The clock starts after the warming passes, so that its cycles are the region's alone.
    clock.begin();
    const std::uint64_t raw = time_pass_region(*p.timed, elements, p.count, p.pass_repeats);
    s.cycles_per_tick = clock.cycles_per_tick(raw);
    s.pass_ticks = ticks_per_pass(raw, setup.overhead, p.pass_repeats);
    if (p.limit != nullptr && !limit_first) {
        time_limit();
    }
    s.migrated = setup.track_processor && processor_id() != cpu_before;
    p.samples.push_back(s);
}

}  // namespace

void warm_up(const Pass& pass, std::uint64_t* elements, std::uint32_t count, double tick_mhz, double seconds) {
    const std::uint64_t start = read_time_stamp_start();
    const auto ticks = static_cast<std::uint64_t>(seconds * tick_mhz * 1e6);
    while (read_time_stamp_start() - start < ticks) {
        pass.run(elements, count);
    }
}

std::vector<unsigned> row_widths(const std::vector<SampledRow>& rows) {
    std::vector<unsigned> widths;
    for (const SampledRow& row : rows) {
        widths.push_back(row.vector_bytes);
    }
    std::sort(widths.begin(), widths.end());
    widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
    return widths;
}

void run_rounds(std::vector<SampledRow>& rows, const SamplingSetup& setup,
                const std::function<void(SampledRow&)>& take) {
    for (SampledRow& row : rows) {
        row.samples.clear();
        row.samples.reserve(std::size_t{setup.repetitions} * row.samples_per_repetition);
    }
    const std::vector<std::vector<std::size_t>> rounds = schedule(rows, setup.repetitions);
    const std::vector<unsigned> widths = row_widths(rows);
    const std::size_t blocks = std::clamp<std::size_t>(setup.blocks, 1, std::max<std::size_t>(rounds.size(), 1));
    // Progress in planned time, not in rounds: a width's rounds take as long as its rows' samples,
    // and an xmm block with the rows past the caches lasts far longer than a zmm one (counted in
    // rounds, the time left read 45% high a fifth of the way in). Rows planned without a time count
    // a sample each.
    const bool timed = std::all_of(rows.begin(), rows.end(), [](const SampledRow& r) { return r.sample_seconds > 0; });
    const auto weight = [timed](const SampledRow& row) { return timed ? row.sample_seconds : 1.0; };
    double planned = 0;
    for (const auto& round : rounds) {
        for (std::size_t i : round) {
            planned += weight(rows[i]);
        }
    }
    constexpr std::size_t STEPS = 1000000;  // the fraction done, in millionths
    double taken = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t begin = b * rounds.size() / blocks;
        const std::size_t end = (b + 1) * rounds.size() / blocks;
        for (unsigned width : widths) {
            bool settled = false;
            for (std::size_t r = begin; r < end; ++r) {
                for (std::size_t i : rounds[r]) {
                    if (rows[i].vector_bytes != width) {
                        continue;
                    }
                    if (!settled && setup.settle) {
                        setup.settle(rows[i]);
                    }
                    settled = true;
                    take(rows[i]);
                    taken += weight(rows[i]);
                }
                if (setup.progress) {
                    const double share = planned > 0 ? taken / planned : 1.0;
                    setup.progress(static_cast<std::size_t>(std::llround(share * STEPS)), STEPS);
                }
            }
        }
    }
}

double time_short_samples(std::vector<SampledRow>& rows, const SamplingSetup& setup, CycleClock& clock, double tick_mhz,
                          unsigned repetitions) {
    // Round after round over the rows, as they will be sampled: a buffer in the L3 then has to come
    // back from wherever the other rows' traffic left it, as it will.
    std::vector<double> ticks(rows.size(), 0);
    for (unsigned k = 0; k < TIMED_SAMPLES; ++k) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].sample_seconds < SHORT_SAMPLE_SECONDS) {
                const std::uint64_t start = read_time_stamp_start();
                take_sample(rows[i], setup, clock);
                ticks[i] += static_cast<double>(read_time_stamp_end() - start);
            }
        }
    }
    double seconds = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SampledRow& row = rows[i];
        if (row.sample_seconds < SHORT_SAMPLE_SECONDS) {
            row.sample_seconds = ticks[i] / TIMED_SAMPLES / (tick_mhz * 1e6);
            row.samples.clear();
        }
        seconds += row.sample_seconds * row.samples_per_repetition * repetitions;
    }
    return seconds;
}

void sample_all(std::vector<SampledRow>& rows, const SamplingSetup& setup, CycleClock& clock) {
    run_rounds(rows, setup, [&](SampledRow& row) { take_sample(row, setup, clock); });
}
