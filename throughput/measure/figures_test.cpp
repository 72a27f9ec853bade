// From synthetic samples to a repetition's figures, and the finding that a pass beat the limit.
// No timing here.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "throughput/measure/figures.hpp"

namespace {

// A repetition is the least disturbed sample's ticks, for the pass and the limit alike; its cycles
// are that sample's ticks at its own clock rate, so an interrupted probe does not move them
// (catches cycles taken as a least, which picks the sample whose probe was slowed, and cycles
// taken as a median, which counts the slowed passes); its ratio to the limit is taken within each
// sample, then the median.
TEST(Figures, RepetitionTakesTheLeastTicksAndThatSamplesCycles) {
    const std::vector<Sample> samples = {
        {1000, 520, 1.0, false}, {1010, 480, 1.0, true},
        {1005, 500, 0.5, false},  // its probe was interrupted: half the clock rate
        {1300, 490, 1.0, false},  // its pass was interrupted
        {1290, 490, 1.0, false},  // and this one
        {1310, 490, 1.0, false},  // and this one
        {800, 500, 1.25, false},  // a fast period of the host clock: fewer ticks, same cycles
    };
    const Figures f = summarize(samples);
    EXPECT_DOUBLE_EQ(f.ticks_per_pass, 800);
    EXPECT_DOUBLE_EQ(f.limit_ticks_per_pass, 480);
    EXPECT_DOUBLE_EQ(f.cycles_per_pass, 1000);   // 800 x 1.25; the least is 502.5, the median 1010
    EXPECT_DOUBLE_EQ(f.vs_limit, 1010.0 / 480);  // the median of the seven ratios
    EXPECT_EQ(f.migrations, 1u);
}

// Repetition r is made of samples r, r + R, r + 2R, ...: each sees the samples of its own rounds.
TEST(Figures, RepetitionsAreMadeOfInterleavedSamples) {
    std::vector<Sample> samples;
    for (int j = 0; j < 6; ++j) {
        samples.push_back({100.0 + j, 50.0, 1.0, false});
    }
    const std::vector<Figures> reps = repetitions_of(samples, 3);
    ASSERT_EQ(reps.size(), 3u);
    EXPECT_DOUBLE_EQ(reps[0].ticks_per_pass, 100);  // samples 0 and 3
    EXPECT_DOUBLE_EQ(reps[1].ticks_per_pass, 101);  // samples 1 and 4
    EXPECT_DOUBLE_EQ(reps[2].ticks_per_pass, 102);  // samples 2 and 5
}

// A pass whose median is more than 3% below the limit is flagged; one at the limit, or faster in a
// minority of repetitions, is not.
TEST(Figures, PassFasterThanTheLimitIsFlagged) {
    const auto reps = [](std::initializer_list<double> ratios) {
        std::vector<Figures> out;
        for (double r : ratios) {
            out.push_back({r * 1000, 1000, 0, r, 0});
        }
        return out;
    };
    EXPECT_TRUE(beats_limit(reps({0.95, 0.96, 0.94}), 0.03));
    EXPECT_TRUE(beats_limit(reps({0.5, 0.5, 1.2}), 0.03));
    EXPECT_FALSE(beats_limit(reps({1.0, 0.98, 1.01}), 0.03));
    EXPECT_FALSE(beats_limit(reps({0.9, 1.0, 1.0}), 0.03));
    // Of an even number the median is the mean of the middle two, 0.98; the lower one would flag it.
    EXPECT_FALSE(beats_limit(reps({0.9, 0.96, 1.0, 1.0}), 0.03));
    EXPECT_FALSE(beats_limit({}, 0.03));
}

}  // namespace
