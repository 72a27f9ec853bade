// The sizes measured and the thread sweep's, from stub cache descriptions: no test reads this
// machine's caches.
#include "throughput/measure/sizes.hpp"

#include <gtest/gtest.h>

#include <map>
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

// A table, one entry per machine: as long as the machines it holds.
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
TEST(Sizes, SizesFollowTheCaches) {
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

// A size stands for the class whose size it is and no other: every machine's classes give their
// sizes back, and a size beside them is none (catches a size near a class's taken for it).
TEST(Sizes, EachClassSizeIsItsOwnClass) {
    for (const Machine& m : machines()) {
        const SizeClasses classes = size_classes(buffer_sizes(m.caches), m.caches);
        for (const auto& [level, size] : classes.inside) {
            EXPECT_EQ(size_class_of(size, classes), level) << m.what << " L" << level;
            EXPECT_EQ(size_class_of(size + 4 * KiB, classes), NO_CLASS) << m.what << " L" << level;
        }
        if (classes.beyond != 0) {
            EXPECT_EQ(size_class_of(classes.beyond, classes), BEYOND_CLASS) << m.what;
        }
        EXPECT_EQ(size_class_of(1, classes), NO_CLASS) << m.what;
    }
}

// The verdict names L1 to L3, as the summary has it: an L4 is no class of its own there, so its
// size stands for none (catches the L4 counted).
TEST(Sizes, VerdictClassesStopAtTheL3) {
    const std::vector<CacheLevel> caches = {{1, 48 * KiB}, {2, 1 * MiB}, {3, 32 * MiB}, {4, 128 * MiB}};
    const SizeClasses all = size_classes(GRID, caches);
    const SizeClasses verdict = verdict_size_classes(GRID, caches);
    EXPECT_EQ(all.inside.count(4), 1U);
    EXPECT_EQ(all.beyond, 256 * MiB);
    const std::map<unsigned, std::size_t> inside = {{1, 16 * KiB}, {2, 256 * KiB}, {3, 16 * MiB}};
    EXPECT_EQ(verdict.inside, inside);
    EXPECT_EQ(verdict.beyond, 256 * MiB);
    EXPECT_EQ(size_class_of(64 * MiB, verdict), NO_CLASS);
}

// The note names the cache that is too large, in one line.
TEST(Sizes, NoteSaysWhenNothingFitsBeyondTheLargestCache) {
    const std::string note = beyond_note({{1, 48 * KiB}, {3, 768 * MiB}});
    EXPECT_NE(note.find("768 MiB"), std::string::npos) << note;
    EXPECT_EQ(note.find('\n'), std::string::npos) << note;
}

// Catches the L2 missed where the caches list it after the L3, a machine without an L2 left with
// no bound for the core's own caches, and no last level where the library found no cache.
TEST(Sizes, CacheBoundsFollowTheCachesListed) {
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

}  // namespace
