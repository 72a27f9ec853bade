// Timed regions: what is taken off a region's ticks, and what runs inside one.
#include <gtest/gtest.h>

#include <cstdint>

#include "timing/region.hpp"

namespace {

// Catches the region overhead taken off per pass instead of once per region, or not at all.
TEST(TimedRegion, OverheadIsSubtractedOncePerRegion) {
    struct Case {
        std::uint64_t raw;
        std::uint64_t overhead;
        unsigned repeats;
        double per_pass;
    };
    const Case cases[] = {
        {110 + 4 * 1000, 110, 4, 1000},
        {110 + 1000, 110, 1, 1000},
        {49 + 190 * 600, 49, 190, 600},
        {100, 110, 3, 0},  // a region shorter than the overhead is 0, never a wrapped count
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ticks_per_pass(c.raw, c.overhead, c.repeats), c.per_pass)
            << "raw " << c.raw << ", overhead " << c.overhead << ", repeats " << c.repeats;
    }
}

std::uint64_t* seen_elements = nullptr;
std::uint32_t seen_count = 0;
unsigned calls = 0;

void count_call(std::uint64_t* elements, std::uint32_t count) {
    seen_elements = elements;
    seen_count = count;
    ++calls;
}

// A region runs the pass exactly `repeats` times on what it was given: catches a loop off by one,
// which ticks_per_pass would then divide by the wrong number of passes.
TEST(TimedRegion, RunsThePassRepeatsTimesOnItsElements) {
    std::uint64_t elements[3] = {};
    for (unsigned repeats : {0u, 1u, 7u}) {
        calls = 0;
        seen_elements = nullptr;
        seen_count = 0;
        time_region(count_call, elements, 3, repeats);
        EXPECT_EQ(calls, repeats);
        if (repeats > 0) {
            EXPECT_EQ(seen_elements, elements);
            EXPECT_EQ(seen_count, 3u);
        }
    }
}

}  // namespace
