// The sizes measured and the thread sweep's, from stub cache descriptions: no test reads this
// machine's caches.
#include "throughput/measure/plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::size_t KiB = std::size_t{1} << 10;
constexpr std::size_t MiB = std::size_t{1} << 20;

// The sizes every machine measures: 4 KiB to 256 MiB in steps of 4, and 32 MiB.
const std::vector<std::size_t> GRID = {4 * KiB, 16 * KiB, 64 * KiB, 256 * KiB, 1 * MiB,
                                       4 * MiB, 16 * MiB, 32 * MiB, 64 * MiB,  256 * MiB};

struct Machine {
    const char* what;
    std::vector<CacheLevel> caches;
    std::vector<std::size_t> added;             // to GRID
    std::map<unsigned, std::size_t> inside;     // the size standing for each level
    std::size_t beyond;                         // and for beyond the largest cache
    std::vector<std::size_t> sweep_per_thread;  // the thread sweep's
    std::size_t sweep_shared;
};

const std::vector<Machine>& machines() {
    static const std::vector<Machine> table = {
        {"Zen 3",
         {{1, 32 * KiB}, {2, 512 * KiB}, {3, 32 * MiB}},
         {},
         {{1, 16 * KiB}, {2, 256 * KiB}, {3, 16 * MiB}},
         256 * MiB,
         {16 * KiB, 256 * KiB},
         256 * MiB},
        // 1 MiB and 32 MiB, the caches' own sizes, stand for no level.
        {"Zen 5",
         {{1, 48 * KiB}, {2, 1 * MiB}, {3, 32 * MiB}},
         {},
         {{1, 16 * KiB}, {2, 256 * KiB}, {3, 16 * MiB}},
         256 * MiB,
         {16 * KiB, 256 * KiB},
         256 * MiB},
        // 16 MiB is more than half of 30 MiB.
        {"Intel, 1.25 MiB L2 and 30 MiB L3",
         {{1, 48 * KiB}, {2, 1280 * KiB}, {3, 30 * MiB}},
         {},
         {{1, 16 * KiB}, {2, 256 * KiB}, {3, 4 * MiB}},
         256 * MiB,
         {16 * KiB, 256 * KiB},
         256 * MiB},
        // Nothing lies in (2 MiB, 3 MiB]: L3's half is added. L3 given twice: the larger counts.
        {"L2 2 MiB, L3 6 MiB",
         {{1, 32 * KiB}, {2, 2 * MiB}, {3, 4 * MiB}, {3, 6 * MiB}},
         {3 * MiB},
         {{1, 16 * KiB}, {2, 1 * MiB}, {3, 3 * MiB}},
         256 * MiB,
         {16 * KiB, 1 * MiB},
         256 * MiB},
        // 1 MiB is above L2 but not twice it, and 2 MiB, L3's half, is.
        {"L2 768 KiB, L3 4 MiB",
         {{1, 32 * KiB}, {2, 768 * KiB}, {3, 4 * MiB}},
         {2 * MiB},
         {{1, 16 * KiB}, {2, 256 * KiB}, {3, 2 * MiB}},
         256 * MiB,
         {16 * KiB, 256 * KiB},
         256 * MiB},
        // 256 MiB is not twice 192 MiB: four times it is added, and the sweep shares it.
        {"L3 192 MiB",
         {{1, 48 * KiB}, {2, 1 * MiB}, {3, 192 * MiB}},
         {768 * MiB},
         {{1, 16 * KiB}, {2, 256 * KiB}, {3, 64 * MiB}},
         768 * MiB,
         {16 * KiB, 256 * KiB},
         768 * MiB},
        // Four times 400 MiB is capped at 1 GiB, still twice it.
        {"L3 400 MiB",
         {{1, 48 * KiB}, {2, 1 * MiB}, {3, 400 * MiB}},
         {1024 * MiB},
         {{1, 16 * KiB}, {2, 256 * KiB}, {3, 64 * MiB}},
         1024 * MiB,
         {16 * KiB, 256 * KiB},
         1024 * MiB},
        // No buffer up to 1 GiB is twice 768 MiB: none beyond, and the sweep keeps 256 MiB.
        {"L3 768 MiB",
         {{1, 48 * KiB}, {2, 1 * MiB}, {3, 768 * MiB}},
         {},
         {{1, 16 * KiB}, {2, 256 * KiB}, {3, 256 * MiB}},
         0,
         {16 * KiB, 256 * KiB},
         256 * MiB},
        {"no caches known", {}, {}, {}, 0, {16 * KiB, 256 * KiB}, 256 * MiB},
    };
    return table;
}

std::string describe(const std::vector<std::size_t>& sizes) {
    std::string text;
    for (std::size_t s : sizes) {
        text += std::to_string(s) + " ";
    }
    return text;
}

// The grid stays, and a size is added only where a level holds none well inside it or nothing
// lies beyond the largest cache; each level's size sits at most at half of it and above the level
// below, the beyond size at least twice the largest cache (catches a cache's own size taken for
// its level, 32 MiB or 256 MiB dropped, or a size added where the grid has one).
TEST(Plan, SizesFollowTheCaches) {
    for (const Machine& m : machines()) {
        std::vector<std::size_t> expected = GRID;
        expected.insert(expected.end(), m.added.begin(), m.added.end());
        std::sort(expected.begin(), expected.end());
        const std::vector<std::size_t> sizes = buffer_sizes(m.caches);
        EXPECT_EQ(sizes, expected) << m.what << ": " << describe(sizes);
        const SizeClasses classes = size_classes(sizes, m.caches);
        EXPECT_EQ(classes.inside, m.inside) << m.what;
        EXPECT_EQ(classes.beyond, m.beyond) << m.what;
        const SweepSizes sweep = sweep_sizes(m.caches);
        EXPECT_EQ(sweep.per_thread, m.sweep_per_thread) << m.what << ": " << describe(sweep.per_thread);
        EXPECT_EQ(sweep.shared, m.sweep_shared) << m.what;
        EXPECT_EQ(beyond_note(m.caches).empty(), m.beyond != 0 || m.caches.empty()) << m.what;
    }
}

// The note names the cache that is too large, in one line.
TEST(Plan, NoteSaysWhenNothingFitsBeyondTheLargestCache) {
    const std::string note = beyond_note({{1, 48 * KiB}, {3, 768 * MiB}});
    EXPECT_NE(note.find("768 MiB"), std::string::npos) << note;
    EXPECT_EQ(note.find('\n'), std::string::npos) << note;
}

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

// Catches the L2 missed where the caches list it after the L3, a machine without an L2 left with
// no bound for the core's own caches, and no last level where the library found no cache.
TEST(Plan, CacheBoundsFollowTheCachesListed) {
    struct Case {
        const char* what;
        std::vector<CacheLevel> caches;
        CacheBounds bounds;
    };
    const Case cases[] = {
        {"Zen 5", {{1, 48 * KiB}, {2, 1 * MiB}, {3, 32 * MiB}}, {1 * MiB, 32 * MiB}},
        {"L3 listed first", {{3, 32 * MiB}, {1, 32 * KiB}, {2, 512 * KiB}}, {512 * KiB, 32 * MiB}},
        {"no L2", {{1, 64 * KiB}, {3, 8 * MiB}}, {64 * KiB, 8 * MiB}},
        {"one cache", {{1, 8 * MiB}}, {4 * MiB, 8 * MiB}},
        {"none known", {}, {16 * MiB, 32 * MiB}},
    };
    for (const Case& c : cases) {
        const CacheBounds bounds = cache_bounds(c.caches);
        EXPECT_EQ(bounds.per_core, c.bounds.per_core) << c.what;
        EXPECT_EQ(bounds.last_level, c.bounds.last_level) << c.what;
    }
}

// What each planned row times, on what and beside what: catches the limit's rows timing the default
// copy instead of the one chosen at their size, a one-thread row given a limit beside it (it is
// related to the limit's own row), a sweep row without one, a shared buffer's threads all given the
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
    for (const SampledRow& r : plan.rows) {
        EXPECT_EQ(r.limit, nullptr) << r.row.name;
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

}  // namespace
