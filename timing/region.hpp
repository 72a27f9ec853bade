// Timed regions: a fenced start reading, some passes over a buffer, a fenced end reading. Every
// region is the same machine code, so the cost of an empty one is the cost of every one's readings.
#pragma once

#include <cstdint>

#include "kernels/kernels.hpp"

// `repeats` calls of run(elements, count) between a start and an end reading; raw ticks.
std::uint64_t time_region(KernelFunction run, std::uint64_t* elements, std::uint32_t count, unsigned repeats);

// Ticks of an empty region, the least of `samples` tries: subtracted once from every region.
std::uint64_t measure_region_overhead(unsigned samples = 10000);

// Net ticks per pass of a region that ran `repeats` passes: the overhead is taken off once.
double ticks_per_pass(std::uint64_t raw_ticks, std::uint64_t overhead, unsigned repeats);
