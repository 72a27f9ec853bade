// Which rows the suite measures, on fake passes and stub caches: the rows and the limit's rows
// added beside them.
#include "throughput/measure/row_sets.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::size_t KiB = std::size_t{1} << 10;
constexpr std::size_t MiB = std::size_t{1} << 20;

void fake_swap(std::uint64_t*, std::uint32_t) {}
void fake_copy(std::uint64_t*, std::uint32_t) {}

// Rows are named "pass/bytes" and "pass/bytes/threads:T" at the sizes above; the limit's rows
// added beside a sweep share the buffer where the pass's rows do, whatever the shared size (catches
// a shared row told by 256 MiB alone, which split a 768 MiB buffer as if each thread had its own).
TEST(RowSets, RowsAreNamedBySizeAndTheLimitSharesWhereThePassDoes) {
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
TEST(RowSets, LimitRowsAreAddedPerSettingThatLacksOne) {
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
TEST(RowSets, WidthRowsTakeEntryPointsEverywhereAndKernelsAtTheVerdictsSizes) {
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

}  // namespace
