// The plan on fake passes and stub caches: what each planned row times and on which buffers.
#include "throughput/measure/plan.hpp"
#include "throughput/measure/row_sets.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

constexpr std::size_t KiB = std::size_t{1} << 10;
constexpr std::size_t MiB = std::size_t{1} << 20;

void fake_swap(std::uint64_t*, std::uint32_t) {}
void fake_copy(std::uint64_t*, std::uint32_t) {}

// What each planned row times, on what and beside what: catches the limit's rows timing the default
// copy instead of the one chosen at their size, a row without the limit beside it (its vs_limit
// then compares its best moment with the limit's), the limit beside itself, a shared buffer's threads all given the
// whole buffer or warmed (no cache holds it), and a one-thread row on one of its size's buffers instead of all.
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
    const Plan plan = plan_rows(rows, *buffers, {limit, copies, c, {0.001, 2}, bounds});
    ASSERT_EQ(plan.rows.size(), 2u);
    EXPECT_EQ(plan.rows[0].timed, &pass);
    EXPECT_EQ(plan.rows[1].timed, &chosen);
    EXPECT_EQ(plan.rows[0].limit, &chosen);
    EXPECT_EQ(plan.rows[1].limit, nullptr);
    for (const SampledRow& r : plan.rows) {
        EXPECT_EQ(r.buffers.size(), BUFFERS_PER_SIZE) << r.row.name;
        EXPECT_EQ(r.count, 2048u) << r.row.name;
        EXPECT_EQ(r.warm_passes, 1u) << r.row.name;
        EXPECT_GE(r.samples_per_repetition, 20u) << r.row.name;
    }
    EXPECT_GT(plan.seconds, 0);

    const std::vector<Row> sweep = with_limit_rows({sweep_row(pass, 1 * MiB, 2, true)}, limit);
    const Outcome<SweepBuffers> parts = allocate_sweep_buffers(sweep);
    ASSERT_TRUE(parts) << parts.error();
    const Plan swept = plan_rows(sweep, *parts, {limit, copies, c, {0.001, 2}, bounds});
    ASSERT_EQ(swept.rows.size(), 2u);
    EXPECT_EQ(swept.rows[0].timed, &pass);
    EXPECT_EQ(swept.rows[0].limit, &chosen);
    EXPECT_EQ(swept.rows[1].timed, &chosen);
    EXPECT_EQ(swept.rows[1].limit, nullptr);
    for (const SampledRow& r : swept.rows) {
        ASSERT_EQ(r.buffers.size(), 2u) << r.row.name;
        EXPECT_EQ(r.count, (1 * MiB / 8) / 2) << r.row.name;
        EXPECT_EQ(r.buffers[1] - r.buffers[0], static_cast<std::ptrdiff_t>(r.count)) << r.row.name;
        EXPECT_EQ(r.warm_passes, 0u) << r.row.name;
        EXPECT_GE(r.samples_per_repetition, SWEEP_SHARED_SAMPLES) << r.row.name;
    }
}

}  // namespace
