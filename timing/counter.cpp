#include "timing/counter.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "timing/tsc.hpp"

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

double measure_tick_rate_mhz(unsigned milliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto start_time = Clock::now();
    const std::uint64_t start_ticks = read_time_stamp();
    Clock::time_point now;
    do {
        now = Clock::now();
    } while (now - start_time < std::chrono::milliseconds(milliseconds));
    const std::uint64_t ticks = read_time_stamp() - start_ticks;
    const double microseconds = std::chrono::duration<double, std::micro>(now - start_time).count();
    return static_cast<double>(ticks) / microseconds;
}
