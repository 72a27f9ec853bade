// The suite's timed regions in its linked binary: every sample, one-thread or thread sweep, is
// timed by the one region function whose empty run gives the overhead that is subtracted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/machine_code.hpp"

namespace {

constexpr char SUITE_PATH[] = BSWAP_THROUGHPUT_PATH;
using SuiteRegionCode = ::testing::Test;

// The C++ function's symbol, as mangled.
bool is_region_function(const std::string& symbol) {
    return symbol.find("time_region_span") != std::string::npos;
}

bool is_indirect_call(const Instruction& insn) {
    return insn.mnemonic.rfind("call", 0) == 0 && insn.operands.rfind("*", 0) == 0;
}

// Catches a sampler that times its own inline copy of a region (a start reading, calls of the pass,
// an end reading): its readings would cost what they cost there, not the overhead that is taken off.
TEST_F(SuiteRegionCode, OnlyTheRegionFunctionTimesAPass) {
    const Outcome<Functions> all = functions_without_padding(SUITE_PATH);
    ASSERT_TRUE(all) << all.error();
    ASSERT_FALSE(all->empty());
    std::vector<std::string> timing_passes;
    for (const auto& [name, f] : *all) {
        bool started = false;
        bool called = false;
        for (const Instruction& insn : f) {
            if (insn.mnemonic == "rdtsc") {
                started = true;
                called = false;
            } else if (started && is_indirect_call(insn)) {
                called = true;
            } else if (started && called && insn.mnemonic == "rdtscp") {
                timing_passes.push_back(name);
                break;
            }
        }
    }
    ASSERT_EQ(timing_passes.size(), 1u) << ::testing::PrintToString(timing_passes);
    EXPECT_TRUE(is_region_function(timing_passes.front())) << timing_passes.front();
}

// Between its readings the region holds the loop of calls and nothing else: no second call (a
// lead, a clock) and no other reading.
// Catches a compiler's clone of the region for constant arguments (GCC made one for the empty
// region, with no loop, whose overhead was then taken off regions that have one).
TEST_F(SuiteRegionCode, TheRegionHoldsOnlyItsLoopOfCalls) {
    const Outcome<Functions> all = functions_without_padding(SUITE_PATH);
    ASSERT_TRUE(all) << all.error();
    std::vector<std::string> names;
    FunctionListing f;
    for (const auto& [name, listing] : *all) {
        if (is_region_function(name)) {
            names.push_back(name);
            f = listing;
        }
    }
    ASSERT_EQ(names.size(), 1u) << "the region function and its clones: " << ::testing::PrintToString(names);
    std::size_t start = f.size();
    std::size_t end = f.size();
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i].mnemonic == "rdtsc" && start == f.size()) {
            start = i;
        } else if (f[i].mnemonic == "rdtscp") {
            end = i;
        }
    }
    ASSERT_LT(start, end) << listing(f);
    ASSERT_GT(start, 0u);
    EXPECT_EQ(f[start - 1].mnemonic, "lfence") << listing(f);
    unsigned calls = 0;
    for (std::size_t i = start + 1; i < end; ++i) {
        const Instruction& insn = f[i];
        EXPECT_NE(insn.mnemonic, "rdtsc") << listing(f);
        EXPECT_NE(insn.mnemonic, "cpuid") << listing(f);
        if (insn.mnemonic.rfind("call", 0) == 0) {
            ++calls;
            EXPECT_TRUE(is_indirect_call(insn)) << "a direct call inside the region: " << insn.text() << "\n"
                                                << listing(f);
        }
    }
    EXPECT_EQ(calls, 1u) << listing(f);
}

}  // namespace
