// The small-call rows: which passes take them, what they time (the compiler's loops inlined in their
// own regions, each call a whole swap), how many samples they take, and their figures per call.
#include "throughput/measure/small_calls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bswap/bswap.h"
#include "support/byte_reversal.hpp"
#include "support/objdump_listing.hpp"
#include "testing/hex.hpp"
#include "throughput/measure/correctness.hpp"
#include "throughput/measure/entry_regions.hpp"
#include "throughput/measure/loop_passes.hpp"
#include "throughput/measure/plan.hpp"
#include "throughput/measure/plan_fit.hpp"
#include "throughput/measure/row_sets.hpp"

namespace {

void fake_swap(std::uint64_t*, std::uint32_t) {}
std::uint64_t fake_region(std::uint64_t*, std::uint32_t, unsigned) {
    return 0;
}

// Catches a kernel or the compiler's called loop given small-call rows, and an entry point (aligned
// or at a byte offset), an inlined loop or Highway's pass left without them.
TEST(SmallCalls, RowsAreTheEntryPointsTheInlinedLoopsAndHighwayAtEachSize) {
    Pass entry{"bswap_copy16", fake_swap, nullptr, true};
    entry.entry_function = 3;
    Pass unaligned = entry;
    unaligned.name = "bswap_copy16_unaligned";
    unaligned.byte_offset = 1;
    Pass inlined{"compiler_inlined_copy16", fake_swap, nullptr, true};
    inlined.region = fake_region;
    const Pass highway{"highway_copy16", fake_swap, nullptr, true};
    const Pass kernel{"copy16_avx2", fake_swap, nullptr, true};
    const Pass called{"compiler_copy16", fake_swap, nullptr, true};
    const struct {
        const Pass* pass;
        bool takes;
    } cases[] = {{&entry, true},   {&unaligned, true}, {&inlined, true},
                 {&highway, true}, {&kernel, false},   {&called, false}};
    std::vector<const Pass*> passes;
    for (const auto& c : cases) {
        EXPECT_EQ(takes_small_calls(*c.pass), c.takes) << c.pass->name;
        passes.push_back(c.pass);
    }
    const std::vector<Row> rows = small_call_rows(passes);
    ASSERT_EQ(rows.size(), std::size(SMALL_CALL_SIZES) * 4);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(row.bytes, SMALL_CALL_SIZES[i / 4]) << row.name;
        EXPECT_TRUE(takes_small_calls(*row.pass)) << row.name;
        EXPECT_TRUE(is_small_call_row(row)) << row.name;
        EXPECT_EQ(row.name, row.pass->name + "/" + std::to_string(row.bytes));
    }
    EXPECT_FALSE(is_small_call_row(one_thread_row(entry, SMALL_CALLS_BELOW)));
    EXPECT_FALSE(is_small_call_row(sweep_row(entry, 2048, 2, false)));
}

// Each inlined loop's region runs `calls` whole swaps on the buffer, checked against the per-byte
// oracle: in place an odd number of calls leaves the elements reversed and an even number as they
// were; a copy writes the reversed source whatever the number, and leaves the source alone. Catches
// two calls folded into none (the barrier lost), a call that swaps part of the data, and a region
// function run with the wrong width. Its one-call `run`, and clang's called loops, are checked the
// same way, called `calls` times.
TEST(SmallCalls, EachInlinedRegionSwapsOnceACall) {
    std::vector<std::pair<Pass, bool>> cases;  // (pass, through its region)
    for (const Pass& pass : inlined_loop_passes()) {
        cases.emplace_back(pass, true);
        cases.emplace_back(pass, false);
    }
    for (const Pass& pass : clang_loop_passes()) {
        cases.emplace_back(pass, false);
    }
    for (const auto& [pass, through_region] : cases) {
        for (std::uint32_t words = 0; words <= 9; ++words) {
            for (unsigned calls = 1; calls <= 4; ++calls) {
                std::vector<std::uint64_t> buffer(2 * std::size_t{words} + 1);
                for (std::size_t i = 0; i < buffer.size(); ++i) {
                    buffer[i] = 0x0123456789abcdefULL * (i + 1) ^ (0x1111111111111111ULL << (i % 4));
                }
                const std::vector<std::uint64_t> input = buffer;
                if (through_region) {
                    pass.region(buffer.data(), words, calls);
                } else {
                    for (unsigned call = 0; call < calls; ++call) {
                        pass.run(buffer.data(), words);
                    }
                }
                const std::size_t data = pass.in_place ? words : 2 * std::size_t{words};
                for (std::size_t i = 0; i < buffer.size(); ++i) {
                    std::uint64_t expected = input[i];
                    if (i < words) {
                        const std::uint64_t from = pass.in_place ? input[i] : input[i + words];
                        const bool reversed = !pass.in_place || calls % 2 == 1;
                        expected = reversed ? reversed_elements_bytewise(from, pass.element_bits) : from;
                    }
                    ASSERT_EQ(buffer[i], expected)
                        << pass.name << (through_region ? " (its region)" : " (called)") << " words " << words
                        << " calls " << calls << " word " << i << (i < data ? "" : " (past the data)") << ": input "
                        << hex64(input[i]) << ", expected " << hex64(expected) << ", got " << hex64(buffer[i]);
                }
            }
        }
    }
}

// The region under test, run once: a pass the suite's correctness gate can check.
RegionFunction region_under_test = nullptr;
void region_once(std::uint64_t* buffer, std::uint32_t words) {
    region_under_test(buffer, words, 1);
}

// The entry points' regions at a byte offset swap what the unaligned passes swap, once a call: the
// elements starting UNALIGNED_OFFSET bytes into the buffer (the source as many into its half), one
// fewer than the words hold, and nothing else, by the gate's per-byte check of such a pass. Catches
// a region on aligned data, on the whole words, or of another width or placement.
TEST(SmallCalls, EntryRegionsAtAByteOffsetSwapTheUnalignedPassesData) {
    const struct {
        int function;
        unsigned bits;
        bool in_place;
    } cases[] = {{BSWAP_SWAP16, 16, true},  {BSWAP_SWAP32, 32, true},  {BSWAP_SWAP64, 64, true},
                 {BSWAP_COPY16, 16, false}, {BSWAP_COPY32, 32, false}, {BSWAP_COPY64, 64, false}};
    for (const auto& c : cases) {
        region_under_test = entry_unaligned_region(c.function);
        ASSERT_NE(region_under_test, nullptr) << c.bits << (c.in_place ? " in place" : " copy");
        Pass pass{std::to_string(c.bits) + (c.in_place ? "-bit in place" : "-bit copy"), region_once, nullptr, true};
        pass.element_bits = c.bits;
        pass.in_place = c.in_place;
        pass.byte_offset = UNALIGNED_OFFSET;
        for (const std::uint32_t words : {2u, 3u, 8u, 9u, 32u, 33u, 256u, 300u}) {
            std::vector<std::uint64_t> buffer(2 * std::size_t{words});
            const Status right = check_pass(pass, buffer.data(), words, words);
            EXPECT_TRUE(right) << pass.name << ", words " << words << ": " << right.error();
        }
    }
}

// The vector width the suite samples a compiled loop by is the one its machine code uses, for the
// inlined loops and clang's alike (read from their region's symbol, or their own). Catches a width
// read from another function, or the flags' guess where the code can be read.
TEST(SmallCalls, CompiledLoopsAreSampledByTheRegistersTheyUse) {
    std::vector<Pass> passes = inlined_loop_passes();
    for (const Pass& clang : clang_loop_passes()) {
        passes.push_back(clang);
    }
    for (const Pass& pass : passes) {
        const std::string symbol = pass.region != nullptr ? pass.name + REGION_SUFFIX : pass.name;
        const Outcome<std::string> listing = disassemble("/proc/self/exe", symbol);
        ASSERT_TRUE(listing) << symbol << ": " << listing.error();
        ASSERT_NE(listing->find('\t'), std::string::npos) << symbol << ": no instructions listed";
        EXPECT_EQ(pass.vector_bytes, widest_vector_in(*listing)) << symbol;
    }
}

// However long a repetition is asked to last, a small call takes at most SMALL_CALL_SAMPLES samples,
// while a row in the L1 from 4 KiB up takes what the time asks; and the time the default run adds
// for them is theirs alone. Catches the cap applied to every row, or to none.
TEST(SmallCalls, SamplesAreCappedAndTheirTimeIsTheirOwn) {
    const Pass pass = {"bswap_fake", fake_swap, nullptr, true};
    const Pass limit = {"inplace_copy", fake_swap, nullptr, false};
    Calibration c;
    c.tick_mhz = 1000;
    c.overhead = 0;
    c.step = 1;
    c.target = 1000;
    const CacheBounds bounds{std::size_t{1} << 20, std::size_t{32} << 20};
    const std::vector<Row> rows =
        with_limit_rows({one_thread_row(pass, 256), one_thread_row(pass, SMALL_CALLS_BELOW)}, limit);
    const Outcome<Buffers> buffers = allocate_buffers(rows);
    ASSERT_TRUE(buffers) << buffers.error();
    Plan plan = plan_rows(rows, *buffers, {limit, CopyChoice{}, c, {10.0, 2}, bounds});
    double small = 0;
    for (SampledRow& r : plan.rows) {
        r.sample_seconds = 0.001;
        if (is_small_call_row(r.row)) {
            EXPECT_EQ(r.samples_per_repetition, SMALL_CALL_SAMPLES) << r.row.name;
            small += 0.001 * r.samples_per_repetition * 2;
        } else {
            EXPECT_EQ(r.samples_per_repetition, MAX_SAMPLES_PER_REPETITION) << r.row.name;
        }
    }
    EXPECT_EQ(plan.rows_at_most_samples, 2u) << "only the rows from 4 KiB up are short of their time";
    EXPECT_DOUBLE_EQ(small_call_seconds(plan, 2), small);
}

// A call is one pass of a region: its figures per call are the pass's.
TEST(SmallCalls, PerCallFiguresAreAPasssFigures) {
    Figures f;
    f.ticks_per_pass = 12.5;
    f.cycles_per_pass = 14.25;
    const PerCall call = per_call(f);
    EXPECT_DOUBLE_EQ(call.ticks, 12.5);
    EXPECT_DOUBLE_EQ(call.cycles, 14.25);
}

}  // namespace
