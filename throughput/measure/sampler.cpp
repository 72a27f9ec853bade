#include "throughput/measure/sampler.hpp"

#include <algorithm>

#include "timing/region.hpp"

namespace {

// The processor this thread runs on, from RDTSCP's auxiliary value (Linux keeps the processor and
// node number there). Read outside the timed regions only.
std::uint32_t processor_id() {
    std::uint32_t aux;
    asm volatile("rdtscp" : "=c"(aux) : : "rax", "rdx", "memory");
    return aux;
}

}  // namespace

std::vector<std::vector<std::size_t>> schedule(const std::vector<Pair>& pairs, unsigned repetitions) {
    unsigned most = 0;
    for (const Pair& p : pairs) {
        most = std::max(most, p.samples_per_repetition);
    }
    const std::uint64_t rounds = std::uint64_t{repetitions} * most;
    std::vector<std::vector<std::size_t>> plan(rounds);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::uint64_t wanted = std::uint64_t{repetitions} * pairs[i].samples_per_repetition;
        for (std::uint64_t t = 0; t < rounds; ++t) {
            if ((t + 1) * wanted / rounds > t * wanted / rounds) {
                plan[t].push_back(i);
            }
        }
    }
    return plan;
}

namespace {

void take_sample(Pair& p, const SamplingSetup& setup, CycleClock& clock) {
    const std::uint32_t cpu_before = setup.track_processor ? processor_id() : 0;
    clock.begin();

    // An in-cache region starts on a buffer that the same code has just brought back, whichever
    // of the two ran before it.
    const auto region = [&p](const Pass& pass, unsigned repeats) {
        if (p.warm) {
            pass.run(p.elements, p.count);
        }
        return time_region(pass.run, p.elements, p.count, repeats);
    };
    std::uint64_t pass_raw;
    std::uint64_t limit_raw;
    if (p.pass == p.limit) {
        pass_raw = limit_raw = region(*p.pass, p.pass_repeats);
    } else if (p.samples.size() % 2 == 0) {
        pass_raw = region(*p.pass, p.pass_repeats);
        limit_raw = region(*p.limit, p.limit_repeats);
    } else {
        limit_raw = region(*p.limit, p.limit_repeats);
        pass_raw = region(*p.pass, p.pass_repeats);
    }

    Sample s;
    s.cycles_per_tick = clock.cycles_per_tick(p.pass == p.limit ? pass_raw : pass_raw + limit_raw);
    s.pass_ticks = ticks_per_pass(pass_raw, setup.overhead, p.pass_repeats);
    s.limit_ticks = ticks_per_pass(limit_raw, setup.overhead, p.limit_repeats);
    s.migrated = setup.track_processor && processor_id() != cpu_before;
    p.samples.push_back(s);
}

}  // namespace

void sample_all(std::vector<Pair>& pairs, const SamplingSetup& setup, CycleClock& clock) {
    for (Pair& p : pairs) {
        p.samples.clear();
        p.samples.reserve(std::size_t{setup.repetitions} * p.samples_per_repetition);
    }
    for (const std::vector<std::size_t>& round : schedule(pairs, setup.repetitions)) {
        for (std::size_t i : round) {
            take_sample(pairs[i], setup, clock);
        }
    }
}
