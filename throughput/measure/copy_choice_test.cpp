// The limit's copy at each size: the candidate with the least time, from a trial that times each
// candidate in turn, round after round.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "throughput/measure/copy_choice.hpp"

namespace {

void no_op(std::uint64_t*, std::uint32_t) {}

// Catches a choice by the mean or the last timing instead of the least, a slowest pick, a near-tie
// given to a later candidate (the order puts the default copy first, so that runs agree where the
// copies do), a real difference of 1% taken for a tie, and an empty list of timings winning.
TEST(CopyChoice, TheLeastTimeWinsAndANearTieGoesToTheEarlier) {
    struct Case {
        std::vector<std::vector<double>> ticks;
        std::size_t expected;
    };
    const Case cases[] = {
        {{{5, 5, 5}, {4, 9, 9}}, 1},  // least 4 beats least 5, though its mean is larger
        {{{3, 9}, {4, 4}}, 0},       {{{4, 4}, {4, 4}, {5, 5}}, 0},
        {{{1004}, {1000}}, 0},  // within 0.5%
        {{{1010}, {1000}}, 1},  // 1% slower
        {{{7}, {}, {6}}, 2},         {{{}, {8}}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fastest_candidate(c.ticks), c.expected);
    }
}

// Past the last-level cache the median decides: catches one lucky timing crowning a copy whose
// usual time is slower (the limit then reads every row as beating it), a median of an even count
// taken as one of its middle two, and the least still deciding in the caches.
TEST(CopyChoice, PastTheCachesTheMedianDecidesNotOneLuckyTiming) {
    struct Case {
        std::vector<std::vector<double>> ticks;
        TrialStatistic statistic;
        std::size_t expected;
    };
    const Case cases[] = {
        {{{100, 100, 100}, {60, 150, 150}}, TrialStatistic::median, 0},  // one lucky 60 among 150s
        {{{100, 100, 100}, {60, 150, 150}}, TrialStatistic::least, 1},
        {{{101, 101.4, 200}, {101, 101, 101}}, TrialStatistic::median, 0},     // within 0.5%: the earlier
        {{{110, 110, 110}, {100, 100, 300, 300}}, TrialStatistic::median, 0},  // median 200, not 100
        {{{110, 110, 110}, {100, 100, 104, 300}}, TrialStatistic::median, 1},  // median 102
        {{{}, {90, 95, 500}}, TrialStatistic::median, 1},
        {{{70, 71, 72}, {80, 60, 90}}, TrialStatistic::median, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fastest_candidate(c.ticks, c.statistic), c.expected)
            << (c.statistic == TrialStatistic::median ? "median" : "least") << " of " << c.ticks.size()
            << " candidates";
    }
}

// Catches rounds that time one candidate back to back instead of all in turn (a slow period of the
// host would then land on one candidate only), a size left without a choice, and a choice kept
// from the previous size.
TEST(CopyChoice, CandidatesTakeTurnsAndEachSizeGetsItsOwnFastest) {
    const std::vector<Pass> candidates = {
        {"copy_a", no_op, nullptr, false}, {"copy_b", no_op, nullptr, false}, {"copy_c", no_op, nullptr, false}};
    // copy_b is fastest at 4096, copy_c at 65536.
    const std::map<std::pair<std::string, std::size_t>, double> speed = {
        {{"copy_a", 4096}, 10},  {{"copy_b", 4096}, 8},   {{"copy_c", 4096}, 9},
        {{"copy_a", 65536}, 50}, {{"copy_b", 65536}, 60}, {{"copy_c", 65536}, 40}};
    std::vector<std::string> order;
    const CopyTrial trial = [&](const Pass& p, std::size_t bytes, unsigned round) {
        order.push_back(p.name + "@" + std::to_string(bytes) + "#" + std::to_string(round));
        return speed.at({p.name, bytes});
    };
    const CopyChoice choice = choose_copies(candidates, {4096, 65536}, trial, [](std::size_t) { return 2u; });
    EXPECT_EQ(order,
              (std::vector<std::string>{"copy_a@4096#0", "copy_b@4096#0", "copy_c@4096#0", "copy_a@4096#1",
                                        "copy_b@4096#1", "copy_c@4096#1", "copy_a@65536#0", "copy_b@65536#0",
                                        "copy_c@65536#0", "copy_a@65536#1", "copy_b@65536#1", "copy_c@65536#1"}));
    const Pass fallback{"inplace_copy", no_op, nullptr, false};
    EXPECT_EQ(choice.at(4096, fallback).name, "copy_b");
    EXPECT_EQ(choice.at(65536, fallback).name, "copy_c");
    EXPECT_EQ(choice.at(1 << 20, fallback).name, "inplace_copy");
    EXPECT_NE(choice.description.find("4096 bytes copy_b, 65536 bytes copy_c"), std::string::npos)
        << choice.description;
}

// Each vector width's copies are timed apart, narrowest first, each width after the core settled
// into it, and each width gets the fastest copy no wider than itself. Catches a zmm copy timed
// between ymm ones (on an Ice Lake-SP that slowed the ymm copies by up to 1.8x and crowned the zmm
// copy a ymm copy alone beat), a width timed without settling first, and a narrow row's companion
// taken from a wider copy.
TEST(CopyChoice, EachWidthIsTimedApartAfterSettlingAndGetsItsOwnFastest) {
    const auto copy = [](const char* name, unsigned vector_bytes) {
        Pass pass{name, no_op, nullptr, false};
        pass.vector_bytes = vector_bytes;
        return pass;
    };
    // In order of preference, widest first, as copy_candidates gives them.
    const std::vector<Pass> candidates = {copy("zmm_a", 64), copy("zmm_b", 64), copy("ymm_a", 32), copy("xmm_a", 16),
                                          copy("ymm_b", 32)};
    const std::map<std::string, double> speed = {
        {"zmm_a", 12}, {"zmm_b", 11}, {"ymm_a", 10}, {"ymm_b", 9}, {"xmm_a", 20}};
    std::vector<std::string> order;
    const CopyTrial trial = [&](const Pass& p, std::size_t, unsigned) {
        order.push_back(p.name);
        return speed.at(p.name);
    };
    const CopySettle settle = [&](const Pass& p, std::size_t) { order.push_back("settle:" + p.name); };
    const CopyChoice choice = choose_copies(
        candidates, {4096}, trial, [](std::size_t) { return 2u; }, settle);
    EXPECT_EQ(order, (std::vector<std::string>{"settle:xmm_a", "xmm_a", "xmm_a", "settle:ymm_a", "ymm_a", "ymm_b",
                                               "ymm_a", "ymm_b", "settle:zmm_a", "zmm_a", "zmm_b", "zmm_a", "zmm_b"}));
    const Pass fallback = copy("inplace_copy", 64);
    EXPECT_EQ(choice.at(4096, fallback).name, "ymm_b");
    EXPECT_EQ(choice.within_width(16, 4096, fallback).name, "xmm_a");
    EXPECT_EQ(choice.within_width(32, 4096, fallback).name, "ymm_b");
    EXPECT_EQ(choice.within_width(64, 4096, fallback).name, "ymm_b");
    // A size no trial reached: the default copy of each width, never a wider one.
    EXPECT_EQ(choice.within_width(16, 1 << 20, fallback).name, "xmm_a");
    EXPECT_EQ(choice.within_width(32, 1 << 20, fallback).name, "ymm_a");
    EXPECT_EQ(choice.within_width(64, 1 << 20, fallback).name, "zmm_a");
}

}  // namespace
