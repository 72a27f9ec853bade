// The plan on fake passes and stub caches: the rows and the limit's rows added beside them, what
// each planned row times and on which buffers, and the warming passes per level.
#include "throughput/measure/plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t KiB = std::size_t{1} << 10;
constexpr std::size_t MiB = std::size_t{1} << 20;

void fake_swap(std::uint64_t*, std::uint32_t) {}
void fake_copy(std::uint64_t*, std::uint32_t) {}

// Rows are named "pass/bytes" and "pass/bytes/threads:T" at the sizes above; the limit's rows
// added beside a sweep share the buffer where the pass's rows do, whatever the shared size (catches
// a shared row told by 256 MiB alone, which split a 768 MiB buffer as if each thread had its own).
TEST(Plan, RowsAreNamedBySizeAndTheLimitSharesWhereThePassDoes) {
    const std::vector<Pass> passes = {{"swap_bytes_fake", fake_swap, nullptr, true}};
    const Pass limit = {"inplace_copy", fake_copy, nullptr, false};
    const std::vector<CacheLevel> caches = {{1, 48 * KiB}, {2, 1 * MiB}, {3, 192 * MiB}};

    const std::vector<Row> rows = all_rows(passes, caches);
    ASSERT_EQ(rows.size(), buffer_sizes(caches).size());
    EXPECT_EQ(rows.back().name, "swap_bytes_fake/805306368");
    EXPECT_EQ(rows.back().phase, Phase::OneThread);
    EXPECT_EQ(rows.back().threads, 1u);

    const std::vector<Row> sweep = with_limit_rows(sweep_rows(passes, 2, caches), limit);
    std::vector<std::string> names;
    for (const Row& row : sweep) {
        names.push_back(row.name + (row.shared ? " shared" : "") + (row.shown ? "" : " hidden"));
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  "swap_bytes_fake/16384/threads:1", "swap_bytes_fake/16384/threads:2",
                  "swap_bytes_fake/262144/threads:1", "swap_bytes_fake/262144/threads:2",
                  "swap_bytes_fake/805306368/threads:1 shared", "swap_bytes_fake/805306368/threads:2 shared",
                  "inplace_copy/16384/threads:1 hidden", "inplace_copy/16384/threads:2 hidden",
                  "inplace_copy/262144/threads:1 hidden", "inplace_copy/262144/threads:2 hidden",
                  "inplace_copy/805306368/threads:1 shared hidden", "inplace_copy/805306368/threads:2 shared hidden"}));
}

// The limit's row is added for every setting that lacks one, and only there: catches a one-thread
// row and a one-thread sweep row of the same size taken for one setting (both run one thread), and
// a limit row added twice where it was selected.
TEST(Plan, LimitRowsAreAddedPerSettingThatLacksOne) {
    const Pass pass = {"swap_bytes_fake", fake_swap, nullptr, true};
    const Pass limit = {"inplace_copy", fake_copy, nullptr, false};
    const std::vector<Row> selected = {one_thread_row(pass, 16 * KiB), sweep_row(pass, 16 * KiB, 1, false),
                                       one_thread_row(limit, 64 * KiB), one_thread_row(pass, 64 * KiB)};
    std::vector<std::string> added;
    for (const Row& row : with_limit_rows(selected, limit)) {
        if (!row.shown) {
            added.push_back(row.name + (row.phase == Phase::OneThread ? " one thread" : " sweep"));
        }
    }
    EXPECT_EQ(added, (std::vector<std::string>{"inplace_copy/16384 one thread", "inplace_copy/16384/threads:1 sweep"}));
}

// The other widths and placements: the entry points and the out-of-place limit at every size up to
// the first beyond the caches, the kernels and the compiler's loops at the sizes in each cache only
// unless the whole matrix is asked for,
// and each copying setting given the out-of-place limit, the in-place ones the in-place limit.
// Catches an entry point left out at a size (its line in the summary then skips that size), the
// default run taking every kernel at every size (its time more than doubled), and a copy row related to the
// in-place copy.
TEST(Plan, WidthRowsTakeEntryPointsEverywhereAndKernelsAtTheVerdictsSizes) {
    Pass kernel = {"copy16_fake", fake_swap, nullptr, true};
    kernel.element_bits = 16;
    kernel.in_place = false;
    Pass entry = kernel;
    entry.name = "bswap_copy16";
    Pass swap = {"swap16_fake", fake_swap, nullptr, true};
    swap.element_bits = 16;
    Pass outofplace = {"outofplace_copy", fake_copy, nullptr, false};
    outofplace.in_place = false;
    const Pass limit = {"inplace_copy", fake_copy, nullptr, false};
    const std::vector<Pass> passes = {kernel, entry, swap};
    const std::vector<CacheLevel> caches = {{1, 48 * KiB}, {2, 1 * MiB}, {3, 32 * MiB}};
    const std::size_t sizes = buffer_sizes(caches).size();
    for (const bool whole : {false, true}) {
        std::map<std::string, std::size_t> count;
        for (const Row& row : with_limit_rows(width_rows(passes, outofplace, caches, whole), limit, &outofplace)) {
            ++count[row.pass->name];
            EXPECT_EQ(row.in_place, row.pass->in_place) << row.name;
            EXPECT_EQ(row.element_bits, row.pass->element_bits) << row.name;
        }
        // Every size up to 64 MiB, the first at least twice the L3: 4 KiB to 16 MiB in steps of 4,
        // 32 MiB and 64 MiB; the whole matrix every size.
        const std::size_t up_to_beyond = 9;
        EXPECT_EQ(count["bswap_copy16"], whole ? sizes : up_to_beyond);
        EXPECT_EQ(count["outofplace_copy"], whole ? sizes : up_to_beyond);
        // The in-place limit only where an in-place row is: the 16-bit swap's sizes.
        EXPECT_EQ(count["inplace_copy"], count["swap16_fake"]);
        // In L1 and L2, the core's own caches.
        EXPECT_EQ(count["copy16_fake"], whole ? sizes : 2u) << (whole ? "whole matrix" : "default");
    }
}

// What each planned row times, on what and beside what: catches the limit's rows timing the default
// copy instead of the one chosen at their size, a row without the limit beside it (its vs_limit
// then compares its best moment with the limit's), the limit beside itself, a shared buffer's threads all given the
// whole buffer or warmed (no cache holds it), and a one-thread row on one landing instead of all.
TEST(Plan, EachRowTimesWhatItShouldOnItsOwnBuffers) {
    const Pass pass = {"swap_bytes_fake", fake_swap, nullptr, true};
    const Pass limit = {"inplace_copy", fake_copy, nullptr, false};
    const Pass chosen = {"inplace_copy_fake", fake_copy, nullptr, false};
    CopyChoice copies;
    copies.at_size = {{16 * KiB, &chosen}, {1 * MiB, &chosen}};
    Calibration c;
    c.tick_mhz = 1000;
    c.overhead = 0;
    c.step = 1;
    c.target = 1000;
    const CacheBounds bounds{1 * MiB, 32 * MiB};

    const std::vector<Row> rows = with_limit_rows({one_thread_row(pass, 16 * KiB)}, limit);
    const Outcome<Buffers> buffers = allocate_buffers(rows);
    ASSERT_TRUE(buffers) << buffers.error();
    const Plan plan = plan_rows(rows, *buffers, limit, copies, c, 0.001, 2, bounds);
    ASSERT_EQ(plan.rows.size(), 2u);
    EXPECT_EQ(plan.rows[0].timed, &pass);
    EXPECT_EQ(plan.rows[1].timed, &chosen);
    EXPECT_EQ(plan.rows[0].limit, &chosen);
    EXPECT_EQ(plan.rows[1].limit, nullptr);
    for (const SampledRow& r : plan.rows) {
        EXPECT_EQ(r.landings.size(), LANDINGS) << r.row.name;
        EXPECT_EQ(r.count, 2048u) << r.row.name;
        EXPECT_EQ(r.warm_passes, 1u) << r.row.name;
        EXPECT_GE(r.samples_per_repetition, 20u) << r.row.name;
    }
    EXPECT_GT(plan.seconds, 0);

    const std::vector<Row> sweep = with_limit_rows({sweep_row(pass, 1 * MiB, 2, true)}, limit);
    const Outcome<SweepBuffers> parts = allocate_sweep_buffers(sweep);
    ASSERT_TRUE(parts) << parts.error();
    const Plan swept = plan_rows(sweep, *parts, limit, copies, c, 0.001, 2, bounds);
    ASSERT_EQ(swept.rows.size(), 2u);
    EXPECT_EQ(swept.rows[0].timed, &pass);
    EXPECT_EQ(swept.rows[0].limit, &chosen);
    EXPECT_EQ(swept.rows[1].timed, &chosen);
    EXPECT_EQ(swept.rows[1].limit, nullptr);
    for (const SampledRow& r : swept.rows) {
        ASSERT_EQ(r.landings.size(), 2u) << r.row.name;
        EXPECT_EQ(r.count, (1 * MiB / 8) / 2) << r.row.name;
        EXPECT_EQ(r.landings[1] - r.landings[0], static_cast<std::ptrdiff_t>(r.count)) << r.row.name;
        EXPECT_EQ(r.warm_passes, 0u) << r.row.name;
        EXPECT_GE(r.samples_per_repetition, SWEEP_SHARED_SAMPLES) << r.row.name;
    }
}

// Catches a buffer in the L3 brought back by one pass (the L3's policy after streaming rows then
// left much of it out, and the figure followed what else was selected), a buffer in the core's own
// caches given the L3's extra passes for nothing, and a buffer no cache holds warmed at all.
TEST(WarmPasses, OneInTheCoresCachesThreeInTheL3NoneBeyond) {
    const CacheBounds zen5{1 * MiB, 32 * MiB};
    const std::pair<std::size_t, unsigned> cases[] = {
        {4 * KiB, 1},
        {256 * KiB, 1},
        {1 * MiB, 1},
        {1 * MiB + 4 * KiB, WARM_PASSES_IN_L3},
        {16 * MiB, WARM_PASSES_IN_L3},
        {32 * MiB, 0},
        {256 * MiB, 0},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(warm_passes(bytes, zen5), expected) << bytes << " bytes";
    }
}

// The default run is fitted to its time by the rows whose samples take longest: past the caches
// one sample takes tens of milliseconds, in L1 microseconds. Catches cutting the rows in cache
// while a row past them still has samples to give (their figures lose samples for nothing), a row
// cut below the least number of samples, a plan whose seconds do not follow the cut, and a run
// already short enough being cut at all.
TEST(Plan, FittingToTimeCutsTheRowsWithTheLongestSamplesFirst) {
    // Rows with samples of 10 ms or more are past the caches here (no warming pass), the rest in L1.
    const auto row = [](double sample_seconds, unsigned samples, Phase phase = Phase::OneThread) {
        SampledRow r;
        r.sample_seconds = sample_seconds;
        r.warm_passes = sample_seconds >= 0.01 ? 0 : 1;
        r.samples_per_repetition = samples;
        r.row.phase = phase;
        return r;
    };
    const unsigned repetitions = 10;
    const auto planned = [&] {
        Plan one;
        one.rows = {row(20e-6, 250), row(40e-6, 125), row(0.04, 20), row(0.08, 20)};
        Plan sweep;
        sweep.rows = {row(0.05, 10, Phase::ThreadSweep), row(1e-4, 20, Phase::ThreadSweep),
                      row(0.1, 1, Phase::ThreadSweep)};
        for (Plan* plan : {&one, &sweep}) {
            for (const SampledRow& r : plan->rows) {
                plan->seconds += r.sample_seconds * r.samples_per_repetition * repetitions;
            }
        }
        one.seconds += 1;  // settling, which no cut changes
        return std::make_pair(one, sweep);
    };
    const auto total_of = [&](const Plan& plan, double fixed) {
        for (const SampledRow& r : plan.rows) {
            fixed += r.sample_seconds * r.samples_per_repetition * repetitions;
        }
        return fixed;
    };

    auto [one, sweep] = planned();
    EXPECT_EQ(fit_plans(one, sweep, repetitions, 1000), 0u);
    EXPECT_EQ(one.rows[3].samples_per_repetition, 20u);

    // 1 s settling + 0.05 + 0.05 + 8 + 16 + 5 + 0.02 + 1 = 31.12 s, fitted into 15 s: the 0.1 s
    // row has fewer samples than the least and keeps them, the 0.08 s row goes down to the least,
    // and the 0.05 s row gives what is still missing; the rest keep theirs.
    EXPECT_EQ(fit_plans(one, sweep, repetitions, 15), 2u);
    EXPECT_EQ(sweep.rows[2].samples_per_repetition, 1u);
    EXPECT_EQ(one.rows[3].samples_per_repetition, MIN_FITTED_BEYOND_SAMPLES);
    EXPECT_EQ(sweep.rows[0].samples_per_repetition, 6u);
    EXPECT_EQ(one.rows[2].samples_per_repetition, 20u) << "a row with shorter samples was cut before a longer one";
    EXPECT_EQ(one.rows[0].samples_per_repetition, 250u) << "a cheap row in cache lost samples";
    EXPECT_EQ(one.rows[1].samples_per_repetition, 125u);
    EXPECT_EQ(sweep.rows[1].samples_per_repetition, 20u);
    EXPECT_NEAR(one.seconds, total_of(one, 1), 1e-9);
    EXPECT_NEAR(sweep.seconds, total_of(sweep, 0), 1e-9);
    EXPECT_LE(one.seconds + sweep.seconds, 15 + 1e-9);

    // Where even that is too long, the rows in the caches give up samples too, but only down to the
    // suite's usual least.
    auto [tight_one, tight_sweep] = planned();
    fit_plans(tight_one, tight_sweep, repetitions, 1.2);
    EXPECT_EQ(tight_one.rows[0].samples_per_repetition, MIN_FITTED_SHORT_SAMPLES);
    EXPECT_EQ(tight_one.rows[1].samples_per_repetition, MIN_FITTED_SHORT_SAMPLES);
    EXPECT_EQ(tight_one.rows[2].samples_per_repetition, MIN_FITTED_BEYOND_SAMPLES);
    EXPECT_EQ(tight_sweep.rows[1].samples_per_repetition, 20u);
}

}  // namespace
