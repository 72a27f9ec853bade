/*
 * Times each pass beside its limit in time stamp ticks and reduces the samples to figures.
 * sample_all walks the rounds laid out by schedule, and take_sample adds one sample to a pair,
 * with its cycles per tick taken from the hardware counter or, without one, from a probe of known
 * length. repetitions_of then deals a pair's samples out to repetitions and summarizes each, and
 * beats_limit judges the result. The overhead in the setup must be known before sampling starts,
 * as it is subtracted from each region.
 */
#include "throughput/sampler.hpp"

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "bench/timing.hpp"

namespace {

// The processor this thread runs on, from RDTSCP's auxiliary value (Linux keeps the processor and
// node number there). Read outside the timed regions only.
std::uint32_t processor_id() {
    std::uint32_t aux;
    // RDTSCP also writes the time stamp to rax and rdx; it is not wanted here, but the compiler
    // must know that both are overwritten.
    asm volatile("rdtscp" : "=c"(aux) : : "rax", "rdx", "memory");
    return aux;
}

}  // namespace

// Not inlined, so that every region, the empty one that gives the overhead included, is the same
// machine code: the two readings and a loop of calls between them.
[[gnu::noinline]] std::uint64_t time_region(PassFunction run, std::uint64_t* elements, std::uint32_t count,
                                            unsigned repeats) {
    const std::uint64_t start = read_time_stamp_start();
    // With `repeats` 0 `run` is not called, which is why the overhead can be measured with a null
    // function.
    for (unsigned i = 0; i < repeats; ++i) {
        run(elements, count);
    }
    const std::uint64_t end = read_time_stamp_end();
    return end - start;
}

// The least is taken because an interruption can only lengthen a region. With 0 samples the result
// stays the largest 64-bit value.
std::uint64_t measure_region_overhead(unsigned samples) {
    std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
    for (unsigned i = 0; i < samples; ++i) {
        least = std::min(least, time_region(nullptr, nullptr, 0, 0));
    }
    return least;
}

// The smallest advance seen between two successive different readings. Equal readings are read
// again, so a step is never 0.
std::uint64_t measure_tick_step(unsigned samples) {
    std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
    for (unsigned i = 0; i < samples; ++i) {
        const std::uint64_t first = read_time_stamp_start();
        std::uint64_t next;
        do {
            next = read_time_stamp_start();
        } while (next == first);
        least = std::min(least, next - first);
    }
    return least;
}

CycleClock::CycleClock() {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_CPU_CYCLES;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    // Process 0 and processor -1 mean the calling thread, wherever it runs, so the clock must be
    // read for work done on the thread that built it. The counter starts at once, as attr.disabled
    // is left 0.
    const long fd = syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0);
    if (fd < 0) {
        perf_errno_ = errno;
        return;
    }
    perf_fd_ = static_cast<int>(fd);
    // A counter that opens but never counts (some hypervisors) is no source either.
    const std::uint64_t before = read_cycles();
    cycle_probe();
    // Half the probe's cycles is enough to show that the counter moves. Two failed reads give 0 -
    // 0 and are turned down here as well.
    if (read_cycles() - before < static_cast<std::uint64_t>(PROBE_CYCLES) / 2) {
        close(perf_fd_);
        // Keeps the destructor from closing the descriptor a second time.
        perf_fd_ = -1;
        perf_errno_ = ENODATA;
    }
}

CycleClock::~CycleClock() {
    if (perf_fd_ >= 0) {
        close(perf_fd_);
    }
}

// The running total since the counter was opened, so callers take differences. A failed or short
// read gives 0.
std::uint64_t CycleClock::read_cycles() const {
    std::uint64_t value = 0;
    if (read(perf_fd_, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
        return 0;
    }
    return value;
}

// Never less than 1, because take_sample divides by it: with an overhead of 30, a raw 50 gives 20
// and a raw 25 gives 1.
std::uint64_t CycleClock::probe_ticks(std::uint64_t overhead) {
    const std::uint64_t raw = time_region([](std::uint64_t*, std::uint32_t) { cycle_probe(); }, nullptr, 0, 1);
    return raw > overhead + 1 ? raw - overhead : 1;
}

// A region shorter than the overhead counts as 0 instead of wrapping round. For example, 1030 raw
// ticks, an overhead of 30 and 10 repeats give 100.
double ticks_per_pass(std::uint64_t raw_ticks, std::uint64_t overhead, unsigned repeats) {
    const std::uint64_t net = raw_ticks > overhead ? raw_ticks - overhead : 0;
    return static_cast<double>(net) / std::max(repeats, 1u);
}

// Taken by value because it is sorted here. {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5, and an empty
// list gives 0.
double median_of(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The two tick figures are each the fastest seen, possibly from different samples, while vs_limit
// is the median of the ratios within samples. Pass and limit ticks of 10/8, 12/12 and 11/10 give
// 10 and 8, but a vs_limit of 1.1, not 1.25.
Figures summarize(const std::vector<Sample>& samples) {
    Figures f;
    if (samples.empty()) {
        return f;
    }
    f.ticks_per_pass = f.limit_ticks_per_pass = std::numeric_limits<double>::infinity();
    std::vector<double> ratios;
    for (const Sample& s : samples) {
        if (s.pass_ticks < f.ticks_per_pass) {
            f.ticks_per_pass = s.pass_ticks;
            // Converted with the rate of the same sample, since the clock frequency can differ
            // between samples.
            f.cycles_per_pass = s.pass_ticks * s.cycles_per_tick;
        }
        f.limit_ticks_per_pass = std::min(f.limit_ticks_per_pass, s.limit_ticks);
        ratios.push_back(s.limit_ticks > 0 ? s.pass_ticks / s.limit_ticks : 0);
        f.migrations += s.migrated ? 1 : 0;
    }
    f.vs_limit = median_of(std::move(ratios));
    return f;
}

// Lists for each round the pairs to sample in it, spreading every pair's samples over the whole
// run so that a slow change in the machine touches them all.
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
            // True in exactly `wanted` of the rounds, evenly spaced. With 2 repetitions and pairs
            // of 4 and 1 samples there are 8 rounds: the first pair is in each, the second (wanted
            // 2) in rounds 3 and 7, counted from 0.
            if ((t + 1) * wanted / rounds > t * wanted / rounds) {
                plan[t].push_back(i);
            }
        }
    }
    return plan;
}

namespace {

void take_sample(Pair& p, const SamplingSetup& setup, const CycleClock& clock) {
    const std::uint32_t cpu_before = setup.track_processor ? processor_id() : 0;
    const bool hardware = clock.hardware();
    const std::uint64_t probe_before = hardware ? 0 : CycleClock::probe_ticks(setup.overhead);
    const std::uint64_t cycles_before = hardware ? clock.read_cycles() : 0;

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
        // A pass that is its own limit is timed once, and the reading serves for both.
        pass_raw = limit_raw = region(*p.pass, p.pass_repeats);
    } else if (p.samples.size() % 2 == 0) {
        // The order alternates with the number of samples already taken, so that neither side
        // always runs first.
        pass_raw = region(*p.pass, p.pass_repeats);
        limit_raw = region(*p.limit, p.limit_repeats);
    } else {
        limit_raw = region(*p.limit, p.limit_repeats);
        pass_raw = region(*p.pass, p.pass_repeats);
    }

    Sample s;
    if (hardware) {
        const double regions = static_cast<double>(p.pass == p.limit ? pass_raw : pass_raw + limit_raw);
        s.cycles_per_tick = static_cast<double>(clock.read_cycles() - cycles_before) / regions;
    } else {
        // The quicker of the probes before and after the regions, as a disturbance only adds
        // ticks.
        const std::uint64_t probe = std::min(probe_before, CycleClock::probe_ticks(setup.overhead));
        s.cycles_per_tick = PROBE_CYCLES / static_cast<double>(probe);
    }
    s.pass_ticks = ticks_per_pass(pass_raw, setup.overhead, p.pass_repeats);
    s.limit_ticks = ticks_per_pass(limit_raw, setup.overhead, p.limit_repeats);
    s.migrated = setup.track_processor && processor_id() != cpu_before;
    p.samples.push_back(s);
}

}  // namespace

void sample_all(std::vector<Pair>& pairs, const SamplingSetup& setup, const CycleClock& clock) {
    for (Pair& p : pairs) {
        p.samples.clear();
        // Room for all the samples schedule will ask for, so that no push_back allocates between
        // timed regions.
        p.samples.reserve(std::size_t{setup.repetitions} * p.samples_per_repetition);
    }
    for (const std::vector<std::size_t>& round : schedule(pairs, setup.repetitions)) {
        for (std::size_t i : round) {
            take_sample(pairs[i], setup, clock);
        }
    }
}

// Sample j goes to repetition j % repetitions, so each repetition spans the whole run: six samples
// in two repetitions become 0, 2, 4 and 1, 3, 5. `repetitions` must not be 0 when there are
// samples.
std::vector<Figures> repetitions_of(const Pair& pair, unsigned repetitions) {
    std::vector<std::vector<Sample>> split(repetitions);
    for (std::size_t j = 0; j < pair.samples.size(); ++j) {
        split[j % repetitions].push_back(pair.samples[j]);
    }
    std::vector<Figures> figures;
    for (const std::vector<Sample>& samples : split) {
        figures.push_back(summarize(samples));
    }
    return figures;
}

// The median keeps one odd repetition from deciding. With a margin of 0.02 it must be below 0.98;
// no repetitions give false.
bool beats_limit(const std::vector<Figures>& repetitions, double margin) {
    std::vector<double> ratios;
    for (const Figures& f : repetitions) {
        ratios.push_back(f.vs_limit);
    }
    return !ratios.empty() && median_of(std::move(ratios)) < 1 - margin;
}
