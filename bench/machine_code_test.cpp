// The built bswap-bench's machine code, read back with objdump: the timed instructions must be the
// ones the report claims, whatever compiler or flags produced the binary.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testing/machine_code.hpp"

namespace {

constexpr char BENCH_PROGRAM[] = BSWAP_BENCH_PATH;
using Disassembly = MachineCodeTest<BENCH_PROGRAM>;

// One copy of the per-vector sequence: register contract X, Y, Z, W = xmm0..xmm3, masks in
// xmm4/xmm5, pointer in rdi.
const std::vector<std::string> VECTOR_STEP = {
    "movdqa (%rdi),%xmm0",       // X = v
    "movdqa %xmm0,%xmm1",        // Y = v
    "pslld $0x8,%xmm0",          // X = v << 8
    "movdqa %xmm1,%xmm2",        // Z = v
    "psrld $0x18,%xmm1",         // Y = v >> 24
    "movdqa %xmm2,%xmm3",        // W = v
    "pslld $0x18,%xmm2",         // Z = v << 24
    "por %xmm1,%xmm0",           // X = v rotated left 8
    "psrld $0x8,%xmm3",          // W = v >> 8
    "por %xmm3,%xmm2",           // Z = v rotated right 8
    "pand %xmm4,%xmm0",          // bytes 0 and 2 of X
    "pand %xmm5,%xmm2",          // bytes 1 and 3 of Z
    "por %xmm2,%xmm0",           // X = each lane byte-swapped
    "pshufd $0xb1,%xmm0,%xmm0",  // swap the halves of each element
    "movdqa %xmm0,(%rdi)",       // aligned store
    "lea 0x10(%rdi),%rdi",       // next vector, flags untouched
};

// Catches a VEX or EVEX re-encoding (any "v" mnemonic, VZEROUPPER) and a byte shuffle from SSSE3.
TEST_F(Disassembly, Sse2KernelUsesLegacySse2EncodingsOnly) {
    const FunctionListing& f = function("swap_bytes_sse2");
    ASSERT_FALSE(f.empty());
    for (const Instruction& insn : f) {
        EXPECT_NE(insn.mnemonic[0], 'v') << insn.text();
        EXPECT_EQ(insn.mnemonic.find("pshufb"), std::string::npos) << insn.text();
    }
}

// The block loop: a 16-byte aligned head, SUB by 8 as its only flag-setting instruction, four
// copies of the per-vector sequence one after another, and the backward jump on SUB's flags.
TEST_F(Disassembly, Sse2BlockLoopIsFourVectorStepsBetweenSubAndJump) {
    const FunctionListing& f = function("swap_bytes_sse2");
    const std::vector<FunctionListing> loops = loops_of(f);
    ASSERT_EQ(loops.size(), 2u) << "expected the block loop and the tail loop:\n" << listing(f);
    const FunctionListing& block = loops[0];

    std::vector<std::string> expected = {"sub $0x8,%ecx"};
    for (int copy = 0; copy < 4; ++copy) {
        expected.insert(expected.end(), VECTOR_STEP.begin(), VECTOR_STEP.end());
    }
    std::vector<std::string> actual;
    for (std::size_t i = 0; i + 1 < block.size(); ++i) {
        actual.push_back(block[i].text());
    }
    EXPECT_EQ(actual, expected) << listing(block);
    EXPECT_TRUE(block.back().mnemonic == "jne" || block.back().mnemonic == "jnz") << listing(block);
    EXPECT_EQ(block.front().address % 16, 0u) << "loop head not 16-byte aligned:\n" << listing(block);
}

// Both masks are loaded once, before the loop, with aligned loads of 16-byte aligned constants.
TEST_F(Disassembly, Sse2MasksAreLoadedOnceBeforeTheLoopWithAlignedLoads) {
    const FunctionListing& f = function("swap_bytes_sse2");
    const std::vector<FunctionListing> loops = loops_of(f);
    ASSERT_FALSE(loops.empty()) << listing(f);
    const std::uint64_t head = loops[0].front().address;
    const std::regex mask_load("movdqa 0x[0-9a-f]+\\(%rip\\),%xmm([45])");
    std::map<std::string, std::string> loaded;  // register -> symbol
    for (const Instruction& insn : f) {
        std::smatch m;
        const std::string text = insn.text();
        if (std::regex_match(text, m, mask_load)) {
            EXPECT_LT(insn.address, head) << "mask load inside the loop: " << text;
            EXPECT_TRUE(loaded.emplace(m[1], insn.note_symbol).second) << "xmm" << m[1] << " loaded twice";
        }
    }
    EXPECT_EQ(loaded["4"], "<MASK_BYTES_0_2>") << listing(f);
    EXPECT_EQ(loaded["5"], "<MASK_BYTES_1_3>") << listing(f);
}

// The baseline: per iteration two 32-bit loads, two 32-bit BSWAPs, two 32-bit stores, a step of one
// element, and no vector register anywhere (catches a vectorised, unrolled or 64-bit BSWAP loop).
TEST_F(Disassembly, ReferenceLoopIsScalarOneElementPerIteration) {
    const FunctionListing& f = function("swap_bytes_reference");
    for (const Instruction& insn : f) {
        EXPECT_EQ(insn.operands.find("mm"), std::string::npos) << "vector register in " << insn.text();
    }
    const std::vector<FunctionListing> loops = loops_of(f);
    ASSERT_EQ(loops.size(), 1u) << listing(f);
    const std::regex reg32("%e[a-z]{2}|%r[0-9]+d");
    const std::regex load32("mov (0x[0-9a-f]+)?\\([^)]*\\),(%e[a-z]{2}|%r[0-9]+d)");
    const std::regex store32("mov (%e[a-z]{2}|%r[0-9]+d),(0x[0-9a-f]+)?\\([^)]*\\)");
    int loads = 0;
    int stores = 0;
    int swaps = 0;
    int steps = 0;
    for (const Instruction& insn : loops[0]) {
        const std::string text = insn.text();
        if (insn.mnemonic == "bswap") {
            EXPECT_TRUE(std::regex_match(insn.operands, reg32)) << "not a 32-bit BSWAP: " << text;
            ++swaps;
        } else if (std::regex_match(text, load32)) {
            ++loads;
        } else if (std::regex_match(text, store32)) {
            ++stores;
        } else if (text == "add $0x1,%eax" || text == "inc %eax") {
            ++steps;
        } else {
            EXPECT_EQ(text.find('('), std::string::npos) << "unexpected memory access: " << text;
        }
    }
    EXPECT_EQ(loads, 2) << listing(loops[0]);
    EXPECT_EQ(stores, 2) << listing(loops[0]);
    EXPECT_EQ(swaps, 2) << listing(loops[0]);
    EXPECT_EQ(steps, 1) << listing(loops[0]);
}

// What main runs, in order: the seed reading, the fill, then two timed regions of
// CPUID, RDTSC, the pass, RDTSC. Catches a pass moved out of its region, an extra or missing
// serialisation, a reading inlined away, and any work placed inside a timed region.
TEST_F(Disassembly, MainTimesEachPassAloneBetweenTwoReadings) {
    const FunctionListing& f = function("main");
    std::vector<std::string> events;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < f.size(); ++i) {
        const Instruction& insn = f[i];
        std::string event;
        if (insn.mnemonic == "cpuid" || insn.mnemonic == "rdtsc") {
            event = insn.mnemonic;
        } else if (insn.mnemonic == "call") {
            for (const char* callee : {"rng_init", "fill_test_data", "swap_bytes_reference", "swap_bytes_sse2"}) {
                if (insn.symbol.find(callee) != std::string::npos) {
                    event = callee;
                }
            }
        }
        if (!event.empty()) {
            events.push_back(event);
            at.push_back(i);
        }
    }
    const std::vector<std::string> expected = {
        "rdtsc", "rng_init", "fill_test_data", "cpuid",           "rdtsc", "swap_bytes_reference",
        "rdtsc", "cpuid",    "rdtsc",          "swap_bytes_sse2", "rdtsc",
    };
    ASSERT_EQ(events, expected) << listing(f);

    // Each reading is RDTSC followed by the two instructions that join EDX:EAX.
    for (std::size_t e = 0; e < events.size(); ++e) {
        if (events[e] == "rdtsc") {
            ASSERT_LT(at[e] + 2, f.size());
            EXPECT_EQ(f[at[e] + 1].text(), "shl $0x20,%rdx") << listing(f);
            EXPECT_EQ(f[at[e] + 2].text(), "or %rdx,%rax") << listing(f);
        }
    }
    for (std::size_t pass : {std::size_t{5}, std::size_t{9}}) {
        // Start reading to call: only moves (argument set-up, saving the reading).
        for (std::size_t i = at[pass - 1] + 3; i < at[pass]; ++i) {
            EXPECT_EQ(f[i].mnemonic.rfind("mov", 0), 0u)
                << "inside the timed region of " << events[pass] << ": " << f[i].text() << "\n"
                << listing(f);
        }
        // Call to end reading: nothing at all.
        EXPECT_EQ(at[pass + 1], at[pass] + 1) << "work between " << events[pass] << " and its end reading:\n"
                                              << listing(f);
    }
}

}  // namespace
