// From synthetic samples to a row's figures: repetitions, the ratio to the limit, the typical
// sample, clusters, the median's interval and the finding that a pass beat the limit. No timing.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "throughput/measure/figures.hpp"

namespace {

// A repetition is the least disturbed sample's ticks; its cycles are that sample's ticks at its own
// clock rate, so an interrupted probe does not move them (catches cycles taken as a least, which
// picks the sample whose probe was slowed, and cycles taken as a median, which counts the slowed
// passes); the typical sample is the median one.
TEST(Figures, RepetitionTakesTheLeastTicksAndThatSamplesCycles) {
    const std::vector<Sample> samples = {
        {1000, 1.0, false}, {1010, 1.0, true}, {1005, 0.5, false},  // its probe was interrupted: half the clock rate
        {1300, 1.0, false},                                         // its pass was interrupted
        {1290, 1.0, false},                                         // and this one
        {1310, 1.0, false},                                         // and this one
        {800, 1.25, false},  // a fast period of the host clock: fewer ticks, same cycles
    };
    const Figures f = summarize(samples);
    EXPECT_DOUBLE_EQ(f.ticks_per_pass, 800);
    EXPECT_DOUBLE_EQ(f.cycles_per_pass, 1000);  // 800 x 1.25; the least is 502.5, the median 1010
    EXPECT_DOUBLE_EQ(f.typical_ticks_per_pass, 1010);
    EXPECT_EQ(f.migrations, 1u);
}

// Repetition r is made of samples r, r + R, r + 2R, ..., and its vs_limit is its ticks over the
// limit's repetition r: so the row's bytes per tick over the limit's is 1 / vs_limit in every
// repetition (catches a ratio taken over other samples or another statistic than the figure's).
TEST(Figures, RepetitionsAreInterleavedAndRelatedToTheLimitsOwn) {
    std::vector<Sample> pass;
    std::vector<Sample> limit;
    for (int j = 0; j < 6; ++j) {
        pass.push_back({100.0 + j, 1.0, false});
        limit.push_back({50.0 - j, 1.0, false});
    }
    const std::vector<Figures> limit_reps = repetitions_of(limit, 3);
    const RowFigures row = summarize_row(pass, 3, limit_reps);
    ASSERT_EQ(row.repetitions.size(), 3u);
    const double limit_least[] = {47, 46, 45};  // samples 0 and 3, 1 and 4, 2 and 5
    for (unsigned r = 0; r < 3; ++r) {
        EXPECT_DOUBLE_EQ(row.repetitions[r].ticks_per_pass, 100.0 + r) << "repetition " << r;
        EXPECT_DOUBLE_EQ(row.repetitions[r].vs_limit, (100.0 + r) / limit_least[r]) << "repetition " << r;
        EXPECT_DOUBLE_EQ(limit_reps[r].ticks_per_pass / row.repetitions[r].ticks_per_pass,
                         1 / row.repetitions[r].vs_limit);
    }
    // The limit's own row is 1 in every repetition.
    for (const Figures& f : summarize_row(limit, 3, limit_reps).repetitions) {
        EXPECT_DOUBLE_EQ(f.vs_limit, 1);
    }
}

// A pass whose median is more than 3% below the limit with 95% confidence is flagged; one at the
// limit, faster in a minority of repetitions, or whose interval reaches the margin, is not.
TEST(Figures, PassFasterThanTheLimitIsFlagged) {
    const auto reps = [](std::initializer_list<double> ratios) {
        std::vector<Figures> out;
        for (double r : ratios) {
            out.push_back({r * 1000, 0, r * 1000, r, 0});
        }
        return out;
    };
    EXPECT_TRUE(beats_limit(reps({0.95, 0.96, 0.94}), 0.03));
    EXPECT_TRUE(beats_limit(reps({0.9, 0.95, 0.9, 0.92, 0.96, 0.9, 0.91, 0.93, 0.9, 1.2}), 0.03));
    EXPECT_FALSE(beats_limit(reps({0.5, 0.5, 1.2}), 0.03));  // three values: the interval is their range
    EXPECT_FALSE(beats_limit(reps({0.9, 0.95, 0.9, 0.92, 0.98, 0.9, 0.91, 0.93, 0.9, 1.2}), 0.03));
    EXPECT_FALSE(beats_limit(reps({1.0, 0.98, 1.01}), 0.03));
    EXPECT_FALSE(beats_limit(reps({0.9, 1.0, 1.0}), 0.03));
    // Of an even number the median is the mean of the middle two, 0.98; the lower one would flag it.
    EXPECT_FALSE(beats_limit(reps({0.9, 0.96, 1.0, 1.0}), 0.03));
    EXPECT_FALSE(beats_limit({}, 0.03));
}

// Samples drawn around given speeds (ticks per pass) in given shares, each with timing noise of
// `noise` (a lognormal sigma), and a share of them slowed by a neighbour on the core by up to
// `tail` times: what a shared host's samples look like (six parameters: each a trait of the
// made-up host that some test varies).
std::vector<Sample> drawn(const std::vector<std::pair<double, double>>& modes, std::size_t n, double noise,
                          double tail_share, double tail, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::normal_distribution<double> normal(0, 1);
    std::vector<Sample> samples;
    for (std::size_t i = 0; i < n; ++i) {
        double u = unit(random);
        double speed = modes.back().first;
        for (const auto& [ticks, share] : modes) {
            if (u < share) {
                speed = ticks;
                break;
            }
            u -= share;
        }
        double t = speed * std::exp(noise * std::abs(normal(random)));
        if (unit(random) < tail_share) {
            t *= 1 + (tail - 1) * unit(random);
        }
        samples.push_back({t, 1.0, false});
    }
    return samples;
}

// Two speeds are told apart with their shares and figures, and one speed with a shared host's tail,
// or few samples, stays one cluster (catches a silent average of g++'s two speeds, and a tail or
// noise split into clusters of its own).
TEST(Figures, ClustersAreFoundWhereTheSamplesHaveThem) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> modes;
        std::size_t n;
        double noise;
        double tail_share;
        std::vector<double> shares;  // expected, fastest first
    };
    const std::vector<Case> cases = {
        {"g++'s two speeds, 60/40", {{270, 0.6}, {550, 0.4}}, 2000, 0.02, 0.1, {0.6, 0.4}},
        {"two speeds 25% apart", {{1000, 0.5}, {1250, 0.5}}, 2000, 0.01, 0.0, {0.5, 0.5}},
        {"three speeds", {{100, 0.4}, {200, 0.3}, {400, 0.3}}, 3000, 0.02, 0.0, {0.4, 0.3, 0.3}},
        {"one speed, quiet", {{1000, 1.0}}, 2000, 0.005, 0.0, {1.0}},
        {"one speed, a shared host's tail", {{1000, 1.0}}, 2000, 0.03, 0.4, {1.0}},
        {"one speed, 20 samples", {{1000, 1.0}}, 20, 0.03, 0.3, {1.0}},
        // A shared host slows a tenth of the samples by a third: a mode of the host, not of the code.
        {"a second speed under the smallest share", {{1000, 0.88}, {1300, 0.12}}, 2000, 0.01, 0.0, {1.0}},
    };
    for (const Case& c : cases) {
        for (unsigned seed = 1; seed <= 5; ++seed) {
            const std::vector<Sample> samples = drawn(c.modes, c.n, c.noise, c.tail_share, 2.0, seed);
            const std::vector<Cluster> clusters = clusters_of(samples);
            std::ostringstream out;
            for (const Cluster& cl : clusters) {
                out << " " << cl.share << " at " << cl.ticks_per_pass;
            }
            const std::string found = out.str();
            ASSERT_EQ(clusters.size(), c.shares.size()) << c.what << ", seed " << seed << ":" << found;
            for (std::size_t i = 0; i < clusters.size(); ++i) {
                // The tail of a faster speed reaching past the valley counts in the slower one.
                EXPECT_NEAR(clusters[i].share, c.shares[i], 0.08) << c.what << ", seed " << seed << ":" << found;
                if (c.shares.size() > 1) {
                    EXPECT_NEAR(clusters[i].ticks_per_pass, c.modes[i].first, 0.02 * c.modes[i].first)
                        << c.what << ", seed " << seed << ":" << found;
                }
            }
        }
    }
    EXPECT_TRUE(clusters_of({}).empty());
}

// The interval's ends are the order statistics the binomial law gives: the 2nd and 9th of 10, the
// 6th and 15th of 20, the whole range below 6 (catches an off-by-one in either end, which would
// claim 95% for a narrower or wider interval than it has).
TEST(Figures, MedianIntervalIsTheBinomialOrderStatistics) {
    const auto values = [](int n) {
        std::vector<double> v;
        for (int i = n; i >= 1; --i) {
            v.push_back(i);  // unsorted on purpose
        }
        return v;
    };
    struct Case {
        int n;
        double low, high;
    };
    for (const Case& c : {Case{1, 1, 1}, Case{3, 1, 3}, Case{5, 1, 5}, Case{6, 1, 6}, Case{10, 2, 9}, Case{20, 6, 15},
                          Case{100, 40, 61}}) {
        const Interval i = median_interval(values(c.n));
        EXPECT_DOUBLE_EQ(i.low, c.low) << c.n << " values";
        EXPECT_DOUBLE_EQ(i.high, c.high) << c.n << " values";
    }
}

// The typical sample's distance from the figure is the median over repetitions of median over least.
TEST(Figures, TypicalOverFigureIsTheMedianRepetitionsRatio) {
    const std::vector<Figures> reps = {{100, 0, 110, 0, 0}, {100, 0, 150, 0, 0}, {100, 0, 130, 0, 0}};
    EXPECT_DOUBLE_EQ(typical_over_figure(reps), 1.3);
}

}  // namespace
