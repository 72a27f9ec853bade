// The suite's sampling design on synthetic samples: what a repetition reports, how samples are
// spread over the run, and when a pass is flagged for beating the limit. No timing here.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "throughput/measure/sampler.hpp"
#include "timing/region.hpp"

namespace {

// Catches the region overhead taken off per pass instead of once per region, or not at all.
TEST(Sampler, RegionOverheadIsSubtractedOncePerRegion) {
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

// A repetition is the least disturbed sample's ticks, for the pass and the limit alike; its cycles
// are that sample's ticks at its own clock rate, so an interrupted probe does not move them
// (catches cycles taken as a least, which picks the sample whose probe was slowed, and cycles
// taken as a median, which counts the slowed passes); its ratio to the limit is taken within each
// sample, then the median.
TEST(Sampler, RepetitionTakesTheLeastTicksAndThatSamplesCycles) {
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

// Every pair gets exactly repetitions x samples_per_repetition samples, never two in one round,
// and each repetition's samples come from the start, middle and end of the run (catches
// repetitions made of back-to-back samples, which share one slow period of the host).
TEST(Sampler, ScheduleSpreadsEveryRepetitionOverTheWholeRun) {
    std::vector<Pair> pairs(3);
    pairs[0].samples_per_repetition = 100;
    pairs[1].samples_per_repetition = 20;
    pairs[2].samples_per_repetition = 37;
    const unsigned repetitions = 10;
    const auto plan = schedule(pairs, repetitions);
    ASSERT_EQ(plan.size(), 1000u);

    std::vector<std::vector<std::size_t>> rounds_of(pairs.size());
    for (std::size_t t = 0; t < plan.size(); ++t) {
        std::set<std::size_t> seen;
        for (std::size_t p : plan[t]) {
            EXPECT_TRUE(seen.insert(p).second) << "pair " << p << " twice in round " << t;
            rounds_of[p].push_back(t);
        }
    }
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        const std::vector<std::size_t>& rounds = rounds_of[p];
        ASSERT_EQ(rounds.size(), repetitions * pairs[p].samples_per_repetition) << "pair " << p;
        for (unsigned r = 0; r < repetitions; ++r) {
            std::size_t first = plan.size();
            std::size_t last = 0;
            for (std::size_t j = r; j < rounds.size(); j += repetitions) {
                first = std::min(first, rounds[j]);
                last = std::max(last, rounds[j]);
            }
            EXPECT_LT(first, plan.size() / 5) << "pair " << p << " repetition " << r << " starts late";
            EXPECT_GT(last, plan.size() * 4 / 5) << "pair " << p << " repetition " << r << " ends early";
        }
    }
}

// Repetition r is made of samples r, r + R, r + 2R, ...: each sees the samples of its own rounds.
TEST(Sampler, RepetitionsAreMadeOfInterleavedSamples) {
    Pair pair;
    for (int j = 0; j < 6; ++j) {
        pair.samples.push_back({100.0 + j, 50.0, 1.0, false});
    }
    const std::vector<Figures> reps = repetitions_of(pair.samples, 3);
    ASSERT_EQ(reps.size(), 3u);
    EXPECT_DOUBLE_EQ(reps[0].ticks_per_pass, 100);  // samples 0 and 3
    EXPECT_DOUBLE_EQ(reps[1].ticks_per_pass, 101);  // samples 1 and 4
    EXPECT_DOUBLE_EQ(reps[2].ticks_per_pass, 102);  // samples 2 and 5
}

// A pass whose median is more than 3% below the limit is flagged; one at the limit, or faster in a
// minority of repetitions, is not.
TEST(Sampler, PassFasterThanTheLimitIsFlagged) {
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
    EXPECT_FALSE(beats_limit({}, 0.03));
}

}  // namespace
