// The thread sweep's sampling on fake passes: what each sample times, on which part, in which order.
#include "throughput/measure/sweep_sampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "throughput/measure/team.hpp"

namespace {

// What thread 0's part saw, in order, and every part either pass ran on.
std::mutex seen_mutex;
std::vector<char> first_part_calls;
std::set<std::uint64_t*> parts_seen;
std::uint64_t* first_part = nullptr;

void record(std::uint64_t* elements, char what) {
    const std::lock_guard<std::mutex> lock(seen_mutex);
    parts_seen.insert(elements);
    if (elements == first_part) {
        first_part_calls.push_back(what);
    }
}
void fake_pass(std::uint64_t* elements, std::uint32_t) {
    record(elements, 'P');
}
void fake_limit(std::uint64_t* elements, std::uint32_t) {
    record(elements, 'L');
}

// Each sample times the pass and the limit beside it on every thread's own part, the limit first on
// every other sample so that neither always runs second; each sample has both times and its
// threads' imbalance. Catches the limit always timed after the pass (the pass then always runs on
// a core that has just been busy), a thread timing another's part, and a sample without the
// limit's ticks, which would make the row's vs_limit 0.
TEST(SweepSampler, EachSampleTimesThePassAndTheLimitOnEveryPartInAlternatingOrder) {
    const std::vector<int> cpus = process_cpus(-1);
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(2, cpus.size()));
    const Outcome<std::unique_ptr<Team>> team = Team::start(cpus, threads);
    ASSERT_TRUE(team) << team.error();
    std::vector<std::uint64_t> memory(64 * threads);
    const Pass pass = {"swap_bytes_fake", fake_pass, nullptr, true};
    const Pass limit = {"inplace_copy_fake", fake_limit, nullptr, false};
    SampledRow row;
    row.row = sweep_row(pass, 512, threads, false);
    row.timed = &pass;
    row.limit = &limit;
    for (unsigned i = 0; i < threads; ++i) {
        row.buffers.push_back(memory.data() + 64 * i);
    }
    row.count = 64;
    row.samples_per_repetition = 3;
    first_part = row.buffers[0];
    std::vector<SampledRow> rows = {row};
    std::vector<std::unique_ptr<CycleClock>> clocks = open_team_clocks(**team, 0);
    SamplingSetup setup;
    setup.repetitions = 2;
    sample_sweep(rows, setup, **team, clocks);

    ASSERT_EQ(rows[0].samples.size(), 6u);
    for (const Sample& s : rows[0].samples) {
        EXPECT_GT(s.pass_ticks, 0);
        EXPECT_GT(s.limit_ticks, 0);
        EXPECT_GE(s.imbalance, 1);
    }
    EXPECT_EQ(std::string(first_part_calls.begin(), first_part_calls.end()), "PLLPPLLPPLLP");
    EXPECT_EQ(parts_seen, std::set<std::uint64_t*>(row.buffers.begin(), row.buffers.end()));
}

}  // namespace
