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
    // Sample j belongs to repetition j % repetitions and takes, within it, the next landing.
    const std::size_t j = p.samples.size();
    std::uint64_t* elements = p.landings[(j / setup.repetitions) % p.landings.size()];
    const std::uint32_t cpu_before = setup.track_processor ? processor_id() : 0;
    // An in-cache region starts on a buffer that the same code has just brought back. The clock
    // starts after that, so that its cycles are the region's alone.
    for (unsigned w = 0; w < p.warm_passes; ++w) {
        p.pass->run(elements, p.count);
    }
    clock.begin();
    const std::uint64_t raw = time_region(p.pass->run, elements, p.count, p.pass_repeats);
    Sample s;
    s.cycles_per_tick = clock.cycles_per_tick(raw);
    s.pass_ticks = ticks_per_pass(raw, setup.overhead, p.pass_repeats);
    s.migrated = setup.track_processor && processor_id() != cpu_before;
    p.samples.push_back(s);
}

}  // namespace

void run_rounds(std::vector<Pair>& pairs, const SamplingSetup& setup, const std::function<void(Pair&)>& take) {
    for (Pair& p : pairs) {
        p.samples.clear();
        p.samples.reserve(std::size_t{setup.repetitions} * p.samples_per_repetition);
    }
    const std::vector<std::vector<std::size_t>> rounds = schedule(pairs, setup.repetitions);
    for (std::size_t r = 0; r < rounds.size(); ++r) {
        for (std::size_t i : rounds[r]) {
            take(pairs[i]);
        }
        if (setup.progress) {
            setup.progress(r + 1, rounds.size());
        }
    }
}

void sample_all(std::vector<Pair>& pairs, const SamplingSetup& setup, CycleClock& clock) {
    run_rounds(pairs, setup, [&](Pair& p) { take_sample(p, setup, clock); });
}
