// The suite's timed regions in its linked binary: every sample, one-thread or thread sweep, is
// timed by the one region function whose empty run gives the overhead that is subtracted, but a
// compiler's loop inlined in its own small-call region, which holds the same readings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/machine_code.hpp"

// A sanitizer's checks are calls and loads of its own inside a compiled region: what the region
// tests below read is the code of a build that measures, which a sanitized one is not.
#if defined(__SANITIZE_ADDRESS__)
#define BSWAP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define BSWAP_SANITIZED 1
#endif
#endif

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

// A compiler's loop inlined in its small-call region is timed by its own readings: between them
// the loops and nothing else, with one start and one end reading, no call (the loop inlined, no
// bookkeeping called) and no serialising CPUID; the start reading after its LFENCE, as the region
// function's. Catches a loop left out of line, so that its row would time a call, and readings
// of the suite's own inside the region.
TEST_F(SuiteRegionCode, EachInlinedLoopsRegionHoldsOnlyItsLoops) {
#if defined(BSWAP_SANITIZED)
    GTEST_SKIP() << "a sanitized build's compiled regions hold the sanitizer's checks";
#endif
    const Outcome<Functions> all = functions_without_padding(SUITE_PATH);
    ASSERT_TRUE(all) << all.error();
    unsigned regions = 0;
    for (const auto& [name, f] : *all) {
        if (name.find("_inlined_") == std::string::npos || name.rfind("_region") != name.size() - 7) {
            continue;
        }
        ++regions;
        std::vector<std::size_t> starts;
        std::vector<std::size_t> ends;
        for (std::size_t i = 0; i < f.size(); ++i) {
            if (f[i].mnemonic == "rdtsc") {
                starts.push_back(i);
            } else if (f[i].mnemonic == "rdtscp") {
                ends.push_back(i);
            }
        }
        ASSERT_EQ(starts.size(), 1u) << name << "\n" << listing(f);
        ASSERT_EQ(ends.size(), 1u) << name << "\n" << listing(f);
        ASSERT_GT(starts[0], 0u) << name;
        EXPECT_EQ(f[starts[0] - 1].mnemonic, "lfence") << name << "\n" << listing(f);
        for (std::size_t i = 0; i < f.size(); ++i) {
            EXPECT_NE(f[i].mnemonic.rfind("call", 0), 0u) << name << ": " << f[i].text() << "\n" << listing(f);
            EXPECT_NE(f[i].mnemonic, "cpuid") << name << "\n" << listing(f);
        }
    }
    // The build compiler's six, and clang's six where the build has them.
    EXPECT_TRUE(regions == 6 || regions == 12) << regions << " inlined regions";
}

// Every compiled loop, the build compiler's and clang's, out of line or in its region, starts on a
// page boundary, as the hand-written passes do (catches the clang object built without the
// placement the others have).
TEST_F(SuiteRegionCode, EveryCompiledLoopStartsOnAPage) {
    const Outcome<Functions> all = functions_without_padding(SUITE_PATH);
    ASSERT_TRUE(all) << all.error();
    unsigned loops = 0;
    for (const auto& [name, f] : *all) {
        if (name.rfind("compiler_", 0) == 0 && name.find('.') == std::string::npos && !f.empty()) {
            ++loops;
            EXPECT_EQ(f.front().address % 4096, 0u) << name << " starts at 0x" << std::hex << f.front().address;
        }
    }
    EXPECT_GE(loops, 12u);
}

// An entry point's region calls the library's function directly, as a program does: between its
// one start and one end reading a loop with a call, to that function (the bswap_ name in the
// region's own), and no CPUID. Catches a region that calls the suite's pass wrapper (a second call
// and a jump that a program does not pay), or one whose call the compiler took out of the loop.
TEST_F(SuiteRegionCode, EachEntryPointsRegionCallsItsFunctionOnceAPass) {
#if defined(BSWAP_SANITIZED)
    GTEST_SKIP() << "a sanitized build's compiled regions hold the sanitizer's checks";
#endif
    const Outcome<Functions> all = functions_without_padding(SUITE_PATH);
    ASSERT_TRUE(all) << all.error();
    unsigned regions = 0;
    for (const auto& [name, f] : *all) {
        if (name.rfind("entry_", 0) != 0 || name.size() < 7 || name.rfind("_region") != name.size() - 7) {
            continue;
        }
        ++regions;
        // Past the sizes the header swaps inline it calls the library's own code (the same
        // function under both names).
        // entry_copy16_region, or entry_copy16_unaligned_region for the same function at an offset.
        std::string base = name.substr(6, name.size() - 6 - 7);
        if (base.size() > 10 && base.compare(base.size() - 10, 10, "_unaligned") == 0) {
            base.resize(base.size() - 10);
        }
        const std::string function = "bswap_" + base;
        const std::string library_function = "bswap_library_" + base;
        std::vector<std::size_t> starts;
        std::vector<std::size_t> ends;
        std::vector<std::size_t> calls;
        for (std::size_t i = 0; i < f.size(); ++i) {
            const Instruction& insn = f[i];
            if (insn.mnemonic == "rdtsc") {
                starts.push_back(i);
            } else if (insn.mnemonic == "rdtscp") {
                ends.push_back(i);
            } else if (insn.mnemonic.rfind("call", 0) == 0) {
                calls.push_back(i);
                auto callee = all->find(library_function);
                if (callee == all->end()) {
                    callee = all->find(function);
                }
                ASSERT_NE(callee, all->end()) << library_function;
                ASSERT_TRUE(insn.target) << name << ": " << insn.text();
                EXPECT_EQ(*insn.target, callee->second.front().address)
                    << name << " calls " << insn.text() << ", not " << function;
            }
            EXPECT_NE(insn.mnemonic, "cpuid") << name << "\n" << listing(f);
        }
        ASSERT_EQ(starts.size(), 1u) << name << "\n" << listing(f);
        ASSERT_EQ(ends.size(), 1u) << name << "\n" << listing(f);
        ASSERT_FALSE(calls.empty()) << name << "\n" << listing(f);
        // Each call sits in a loop between the readings, or in a block the compiler placed after the
        // return (the rarer path, where the header swaps small arrays inline; or a second version of
        // the loop) that jumps back into the region or to its end reading.
        const std::uint64_t start = f[starts[0]].address;
        const std::uint64_t end = f[ends[0]].address;
        for (const std::size_t call : calls) {
            const std::uint64_t at = f[call].address;
            const bool inside = start < at && at < end;
            bool timed = inside;
            bool looped = false;
            for (std::size_t i = call + 1; i < (inside ? ends[0] : f.size()); ++i) {
                if (!inside && f[i].mnemonic.rfind("ret", 0) == 0) {
                    break;
                }
                if (f[i].jump && f[i].target) {
                    looped = looped || *f[i].target <= at;
                    timed = timed || (start < *f[i].target && *f[i].target <= end);
                }
            }
            EXPECT_TRUE(timed) << name << ": the call at " << std::hex << at << "\n" << listing(f);
            EXPECT_TRUE(looped) << name << ": the call at " << std::hex << at << "\n" << listing(f);
        }
        // The header's inline code for small counts is there too, as in any caller built like this
        // (the compiler may place its blocks after the return). 16-bit elements are inlined only
        // where the regions are built for AVX2: -march=native on a CPU that has it.
        const bool avx2_regions = BSWAP_REGIONS_NATIVE && __builtin_cpu_supports("avx2");
        if (name.find("16") != std::string::npos && !avx2_regions) {
            continue;
        }
        bool reverses = false;
        for (std::size_t i = 0; i < f.size(); ++i) {
            for (const char* m : {"bswap", "movbe", "rol", "pshufb", "vpshufb", "vprol", "psllw", "vpsllw"}) {
                reverses = reverses || f[i].mnemonic.rfind(m, 0) == 0;
            }
        }
        EXPECT_TRUE(reverses) << name << " holds no inline byte reversal\n" << listing(f);
    }
    EXPECT_EQ(regions, 12u);  // six functions, aligned and at a byte offset
}

}  // namespace
