// What the time-stamp counter itself is like here: how finely it steps and how fast it runs.
#pragma once

#include <cstdint>

// The smallest non-zero difference between two readings: the counter's step.
std::uint64_t measure_tick_step(unsigned samples = 10000);

// Time-stamp ticks per microsecond, measured against std::chrono::steady_clock over about
// `milliseconds`.
double measure_tick_rate_mhz(unsigned milliseconds = 100);
