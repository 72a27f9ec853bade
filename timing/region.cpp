#include "timing/region.hpp"

#include <algorithm>
#include <limits>

#include "timing/tsc.hpp"

// Not inlined, so that every region, the empty one that gives the overhead included, is the same
// machine code: the two readings and a loop of calls between them.
[[gnu::noinline]] std::uint64_t time_region(KernelFunction run, std::uint64_t* elements, std::uint32_t count,
                                            unsigned repeats) {
    const std::uint64_t start = read_time_stamp_start();
    for (unsigned i = 0; i < repeats; ++i) {
        run(elements, count);
    }
    const std::uint64_t end = read_time_stamp_end();
    return end - start;
}

std::uint64_t measure_region_overhead(unsigned samples) {
    std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
    for (unsigned i = 0; i < samples; ++i) {
        least = std::min(least, time_region(nullptr, nullptr, 0, 0));
    }
    return least;
}

double ticks_per_pass(std::uint64_t raw_ticks, std::uint64_t overhead, unsigned repeats) {
    const std::uint64_t net = raw_ticks > overhead ? raw_ticks - overhead : 0;
    return static_cast<double>(net) / std::max(repeats, 1u);
}
