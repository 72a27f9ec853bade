// The untimed passes that bring a buffer back into cache before each region, by where it is.
#include "throughput/measure/region_passes.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>

namespace {

constexpr std::size_t KiB = std::size_t{1} << 10;
constexpr std::size_t MiB = std::size_t{1} << 20;

// Catches a buffer in the L3 brought back by one pass (the L3's policy after streaming rows then
// left much of it out, and the figure followed what else was selected), a buffer in the core's own
// caches given the L3's extra passes for nothing, a buffer no cache holds warmed at all, and one of
// the L3's own size left cold (its first pass then read what the row before it had left in the L3:
// a 32 MiB copy read 1.24x the limit's time after the in-place rows, 1.03x warmed).
TEST(WarmPasses, OneInTheCoresCachesThreeInTheL3NoneBeyond) {
    const CacheBounds zen5{1 * MiB, 32 * MiB};
    const std::pair<std::size_t, unsigned> cases[] = {
        {4 * KiB, 1},
        {256 * KiB, 1},
        {1 * MiB, 1},
        {1 * MiB + 4 * KiB, WARM_PASSES_IN_L3},
        {16 * MiB, WARM_PASSES_IN_L3},
        {32 * MiB, WARM_PASSES_IN_L3},
        {64 * MiB - 4 * KiB, WARM_PASSES_IN_L3},
        {64 * MiB, 0},
        {256 * MiB, 0},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(warm_passes(bytes, zen5), expected) << bytes << " bytes";
    }
}

}  // namespace
