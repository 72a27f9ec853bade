// The cycle counter's calibration: its rate, an empty region's cost and its least step, and from
// them how long a timed region must last.
#pragma once

#include <cstdint>

struct Calibration {
    double tick_mhz = 0;
    std::uint64_t overhead = 0;  // ticks of an empty region
    std::uint64_t step = 0;      // the counter's least step
    std::uint64_t target = 0;    // ticks a timed region lasts at least
};

// The counter's rate, an empty region's cost and the counter's step, and from them how long a
// region must last for both to stay below 0.1% of it.
Calibration calibrate();
