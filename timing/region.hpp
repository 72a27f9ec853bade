// Timed regions: a fenced start reading, some passes over a buffer, a fenced end reading. Every
// region, the one-thread samples', the thread sweep's and the empty one that gives the overhead,
// runs through one function, so the cost of an empty region is the cost of every region's readings.
#pragma once

#include <cstdint>

#include "kernels/kernels.hpp"

// The readings around one region.
struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// What runs just before the start reading, outside the timed span: the thread sweep's barrier, so
// that its threads start together. Null for none.
struct RegionLead {
    void (*run)(void* context) = nullptr;
    void* context = nullptr;
};

// `repeats` calls of run(elements, count) between a start and an end reading, after `lead`.
Span time_region_span(KernelFunction run, std::uint64_t* elements, std::uint32_t count, unsigned repeats,
                      RegionLead lead = {});

// The same region's raw ticks.
std::uint64_t time_region(KernelFunction run, std::uint64_t* elements, std::uint32_t count, unsigned repeats);

// Ticks of an empty region, the least of `samples` tries: subtracted once from every region.
std::uint64_t measure_region_overhead(unsigned samples = 10000);

// Net ticks per pass of a region that ran `repeats` passes: the overhead is taken off once.
double ticks_per_pass(std::uint64_t raw_ticks, std::uint64_t overhead, unsigned repeats);
