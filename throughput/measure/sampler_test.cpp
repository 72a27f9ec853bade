// The suite's sampling schedule: how samples are spread over the run. No timing here.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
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

// Rows are sampled by vector width: within each block every width's rows take their samples
// together, narrowest first, each width after settle(), and every repetition still spans the run.
// Catches a zmm row's sample right before a narrower row's without a settle between (on an Ice
// Lake-SP that made the ymm and xmm rows 1.6-1.8x slower), a width settled with another width's
// row, and blocks that lose or repeat samples.
TEST(Sampler, EachWidthSamplesTogetherAfterSettlingInEveryBlock) {
    std::vector<SampledRow> rows(4);
    const unsigned widths[] = {64, 16, 32, 16};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].vector_bytes = widths[i];
        rows[i].samples_per_repetition = 5 + static_cast<unsigned>(i);
    }
    std::vector<std::string> events;
    SamplingSetup setup;
    setup.repetitions = 3;
    setup.blocks = 4;
    setup.settle = [&](const SampledRow& row) { events.push_back("settle " + std::to_string(row.vector_bytes)); };
    run_rounds(rows, setup, [&](SampledRow& row) {
        events.push_back(std::to_string(row.vector_bytes));
        row.samples.emplace_back();
    });
    unsigned current = 0;
    bool settled = false;
    unsigned settles = 0;
    for (const std::string& e : events) {
        if (e.rfind("settle ", 0) == 0) {
            current = static_cast<unsigned>(std::stoul(e.substr(7)));
            settled = true;
            ++settles;
            continue;
        }
        ASSERT_TRUE(settled) << "a sample before any settling";
        EXPECT_EQ(static_cast<unsigned>(std::stoul(e)), current) << "a sample of another width than was settled";
    }
    EXPECT_EQ(settles, 4u * 3u) << "each block settles each of its three widths once";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].samples.size(), setup.repetitions * rows[i].samples_per_repetition) << "row " << i;
    }
    EXPECT_EQ(row_widths(rows), (std::vector<unsigned>{16, 32, 64}));
}

// The progress goes by planned time: a block's rows past the caches take far longer than the
// rest, and counted by rounds the time left read 45% high a fifth of the way in. Catches progress
// that is not monotone, does not end at its total, or moves as much for a microsecond's sample as
// for a tenth of a second's.
TEST(Sampler, ProgressFollowsThePlannedTimeOfTheSamplesTaken) {
    std::vector<SampledRow> rows(2);
    rows[0].vector_bytes = 16;
    rows[0].sample_seconds = 0.1;  // past the caches
    rows[0].samples_per_repetition = 5;
    rows[1].vector_bytes = 64;
    rows[1].sample_seconds = 1e-5;  // in L1
    rows[1].samples_per_repetition = 50;
    SamplingSetup setup;
    setup.repetitions = 2;
    setup.blocks = 2;
    std::vector<double> fractions;
    setup.progress = [&](std::size_t done, std::size_t total) {
        fractions.push_back(static_cast<double>(done) / static_cast<double>(total));
    };
    run_rounds(rows, setup, [&](SampledRow& row) { row.samples.emplace_back(); });
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    // After the first block's xmm rows (half of the slow row's samples) about half the time is done,
    // though only a quarter of the rounds' samples are.
    const double planned = 10 * 0.1 + 100 * 1e-5;
    const std::size_t first_block_xmm = 50;  // one step per round, the first block's xmm rounds
    EXPECT_NEAR(fractions[first_block_xmm - 1], 0.5 / planned, 1e-3);
}

// What each call of the fake passes ran on, in order.
std::vector<std::pair<std::uint64_t*, char>> calls;
void fake_pass(std::uint64_t* elements, std::uint32_t) {
    calls.emplace_back(elements, 'P');
}
void fake_limit(std::uint64_t* elements, std::uint32_t) {
    calls.emplace_back(elements, 'L');
}

// Each one-thread sample times the limit beside the pass, on the same buffer, warmed the same way,
// the limit first on every other sample. Catches a row related to a limit sampled at other moments
// (on a shared host a 64-byte pass runs a quarter slower for seconds at a time, and the row then
// read 15-20% below its limit), the limit on another buffer than the pass's, the limit always
// second, and a sample without the limit's ticks, which would make the row's vs_limit 0.
TEST(Sampler, EachSampleTimesTheLimitBesideThePassOnTheSameBufferInAlternatingOrder) {
    std::vector<std::uint64_t> memory(128);
    const Pass pass = {"swap_bytes_fake", fake_pass, nullptr, true};
    const Pass limit = {"inplace_copy_fake", fake_limit, nullptr, false};
    SampledRow row;
    row.row = one_thread_row(pass, 512);
    row.timed = &pass;
    row.limit = &limit;
    row.buffers = {memory.data(), memory.data() + 64};
    row.count = 64;
    row.warm_passes = 1;
    row.samples_per_repetition = 2;
    std::vector<SampledRow> rows = {row};
    SamplingSetup setup;
    setup.repetitions = 2;
    std::unique_ptr<CycleClock> clock = open_cycle_clock(0).clock;
    calls.clear();
    sample_all(rows, setup, *clock);

    ASSERT_EQ(rows[0].samples.size(), 4u);
    for (const Sample& s : rows[0].samples) {
        EXPECT_GT(s.pass_ticks, 0);
        EXPECT_GT(s.limit_ticks, 0);
    }
    // Sample j runs on buffer (j / repetitions) % buffers, each region after its own warm pass.
    std::string order;
    ASSERT_EQ(calls.size(), 16u);
    for (std::size_t k = 0; k < calls.size(); ++k) {
        const std::size_t j = k / 4;
        EXPECT_EQ(calls[k].first, row.buffers[(j / 2) % 2]) << "call " << k;
        order += calls[k].second;
    }
    EXPECT_EQ(order, "PPLLLLPPPPLLLLPP");
}

}  // namespace
