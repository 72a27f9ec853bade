#include "throughput/measure/calibration.hpp"

#include <algorithm>

#include "timing/counter.hpp"
#include "timing/region.hpp"
#include "timing/tsc.hpp"

namespace {

// Both the region overhead and the counter's step stay below 0.1% of a timed region.
constexpr std::uint64_t REGION_OVER_NOISE = 1000;

}  // namespace

Calibration calibrate() {
    Calibration c;
    c.tick_mhz = measure_tick_rate_mhz();
    c.overhead = measure_region_overhead();
    c.step = measure_tick_step();
    c.target = REGION_OVER_NOISE * std::max(c.overhead, c.step);
    return c;
}
