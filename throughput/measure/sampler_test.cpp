// The suite's sampling schedule: how samples are spread over the run. No timing here.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "throughput/measure/sampler.hpp"

namespace {

// Every row gets exactly repetitions x samples_per_repetition samples, never two in one round,
// and each repetition's samples come from the start, middle and end of the run (catches
// repetitions made of back-to-back samples, which share one slow period of the host).
TEST(Sampler, ScheduleSpreadsEveryRepetitionOverTheWholeRun) {
    std::vector<SampledRow> rows(3);
    rows[0].samples_per_repetition = 100;
    rows[1].samples_per_repetition = 20;
    rows[2].samples_per_repetition = 37;
    const unsigned repetitions = 10;
    const auto plan = schedule(rows, repetitions);
    ASSERT_EQ(plan.size(), 1000u);

    std::vector<std::vector<std::size_t>> rounds_of(rows.size());
    for (std::size_t t = 0; t < plan.size(); ++t) {
        std::set<std::size_t> seen;
        for (std::size_t p : plan[t]) {
            EXPECT_TRUE(seen.insert(p).second) << "row " << p << " twice in round " << t;
            rounds_of[p].push_back(t);
        }
    }
    for (std::size_t p = 0; p < rows.size(); ++p) {
        const std::vector<std::size_t>& rounds = rounds_of[p];
        ASSERT_EQ(rounds.size(), repetitions * rows[p].samples_per_repetition) << "row " << p;
        for (unsigned r = 0; r < repetitions; ++r) {
            std::size_t first = plan.size();
            std::size_t last = 0;
            for (std::size_t j = r; j < rounds.size(); j += repetitions) {
                first = std::min(first, rounds[j]);
                last = std::max(last, rounds[j]);
            }
            EXPECT_LT(first, plan.size() / 5) << "row " << p << " repetition " << r << " starts late";
            EXPECT_GT(last, plan.size() * 4 / 5) << "row " << p << " repetition " << r << " ends early";
        }
    }
}

}  // namespace
