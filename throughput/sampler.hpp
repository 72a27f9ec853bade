// The suite's measurement design. Every selected (pass, size) pair is sampled round-robin for the
// whole run, so that slow periods of a shared host land on every pair alike; each sample times the
// pass and the in-place limit next to each other, in alternating order; a repetition is the
// minimum over samples spread across the run, not over back-to-back ones.
#pragma once

#include <cstdint>
#include <vector>

#include "throughput/passes.hpp"

extern "C" void cycle_probe();  // cycle_probe.S
inline constexpr double PROBE_CYCLES = 16000;

// One timed region: `repeats` passes between a fenced start and end reading, raw ticks.
std::uint64_t time_region(PassFunction run, std::uint64_t* elements, std::uint32_t count, unsigned repeats);

// Ticks of an empty region, the least of `samples` tries: subtracted once from every region.
std::uint64_t measure_region_overhead(unsigned samples = 10000);

// The smallest non-zero difference between two readings: the counter's step.
std::uint64_t measure_tick_step(unsigned samples = 10000);

// Core cycles per tick right now: from hardware cycles where the kernel gives them, else from the
// dependent-ADD probe.
class CycleClock {
public:
    CycleClock();  // tries perf_event_open for this thread's user-mode cycles
    ~CycleClock();
    CycleClock(const CycleClock&) = delete;
    CycleClock& operator=(const CycleClock&) = delete;

    bool hardware() const { return perf_fd_ >= 0; }
    int perf_errno() const { return perf_errno_; }  // why hardware() is false
    std::uint64_t read_cycles() const;              // hardware only

    // Probe ticks net of `overhead`; at least 1.
    static std::uint64_t probe_ticks(std::uint64_t overhead);

private:
    int perf_fd_ = -1;
    int perf_errno_ = 0;
};

// Net ticks of one pass, and the core cycles per tick around it.
struct Sample {
    double pass_ticks = 0;   // per pass
    double limit_ticks = 0;  // per pass of the limit, measured next to it
    double cycles_per_tick = 0;
    bool migrated = false;
};

struct Figures {
    double ticks_per_pass = 0;
    double limit_ticks_per_pass = 0;
    double cycles_per_pass = 0;
    double vs_limit = 0;  // the median of each sample's pass over the limit measured next to it
    unsigned migrations = 0;
};

// A repetition's figures: the least pass ticks and the least limit ticks over its samples (each
// least is the run least disturbed), and the core cycles of that least-ticks sample, its ticks at
// its own clock rate. Cycles are not a least of their own: that would pick the sample whose probe
// was interrupted, whose clock rate reads low. Nor a median: a neighbour on the same core (an SMT
// sibling on the host) slows most samples of a pass while the probe's add chain runs on. The ratio
// to the limit is taken within each sample, whose two regions ran under the same conditions (a
// neighbour's load on the memory system, the host's clock), then its median over the samples.
Figures summarize(const std::vector<Sample>& samples);

double median_of(std::vector<double> values);

// Net ticks per pass of a region that ran `repeats` passes: the overhead is taken off once.
double ticks_per_pass(std::uint64_t raw_ticks, std::uint64_t overhead, unsigned repeats);

struct Pair {
    const Pass* pass = nullptr;
    const Pass* limit = nullptr;  // the same as pass for the limit's own row
    std::uint64_t* elements = nullptr;
    std::uint32_t count = 0;
    unsigned pass_repeats = 1;   // passes per timed region
    unsigned limit_repeats = 1;  // the limit's, on the same buffer
    bool warm = false;           // an untimed pass brings the buffer back into cache before each region
    unsigned samples_per_repetition = 1;
    std::vector<Sample> samples;  // sample j belongs to repetition j % repetitions
};

struct SamplingSetup {
    std::uint64_t overhead = 0;
    unsigned repetitions = 1;
    bool track_processor = false;  // RDTSCP gives the processor number
};

// Which pairs take a sample in each round: pair p takes repetitions * samples_per_repetition
// samples spread evenly over repetitions * (largest samples_per_repetition) rounds.
std::vector<std::vector<std::size_t>> schedule(const std::vector<Pair>& pairs, unsigned repetitions);

// Runs every round of the schedule and fills each pair's samples.
void sample_all(std::vector<Pair>& pairs, const SamplingSetup& setup, const CycleClock& clock);

// Each repetition's figures of a pair, in repetition order.
std::vector<Figures> repetitions_of(const Pair& pair, unsigned repetitions);

// No in-place pass can be faster than the in-place copy: a median vs_limit below 1 by more than
// `margin` (0.03 for 3%) means a figure is wrong.
bool beats_limit(const std::vector<Figures>& repetitions, double margin);
