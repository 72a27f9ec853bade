// The suite's measurement design. Every selected (pass, size) pair is sampled round-robin for the
// whole run, so that slow periods of a shared host land on every pair alike; each sample times the
// pass and the in-place limit next to each other, in alternating order; a repetition is the
// minimum over samples spread across the run, not over back-to-back ones.
#pragma once

#include <cstdint>
#include <vector>

#include "throughput/measure/figures.hpp"
#include "throughput/measure/passes.hpp"
#include "timing/cycle_clock.hpp"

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
void sample_all(std::vector<Pair>& pairs, const SamplingSetup& setup, CycleClock& clock);
