#include "timing/region.hpp"

#include <algorithm>
#include <limits>

#include "timing/tsc.hpp"

// GCC's noipa: neither inlined nor cloned. A noinline function may still be cloned for constant
// arguments, and GCC did clone it for the empty region, whose overhead then came from code with no
// loop. Clang does not clone a function of external linkage outside LTO.
// It starts on a page boundary, so that its loop of calls sits where it sits in every program that
// links it: the suite and a small program timing one pass alone read the same short passes 4-6%
// apart with it wherever the linker put it.
#if defined(__clang__)
#define REGION_FUNCTION [[gnu::noinline, gnu::aligned(4096)]]
#else
#define REGION_FUNCTION [[gnu::noipa, gnu::aligned(4096)]]
#endif

// Every region is the same machine code between its readings: the start reading, a loop of calls
// and the end reading. The lead runs before the start reading.
REGION_FUNCTION Span time_region_span(KernelFunction run, std::uint64_t* elements, std::uint32_t count,
                                      unsigned repeats, RegionLead lead) {
    if (lead.run != nullptr) {
        lead.run(lead.context);
    }
    Span span;
    span.start = read_time_stamp_start();
    for (unsigned i = 0; i < repeats; ++i) {
        run(elements, count);
    }
    span.end = read_time_stamp_end();
    return span;
}

std::uint64_t time_region(KernelFunction run, std::uint64_t* elements, std::uint32_t count, unsigned repeats) {
    const Span span = time_region_span(run, elements, count, repeats);
    return span.end - span.start;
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
