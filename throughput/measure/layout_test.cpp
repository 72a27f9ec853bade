// Where the hand-written passes sit in the linked suite: each starts on a page (the kernels that
// bswap-bench shares, the reference and SSE2, on a 64-byte) boundary, so a
// change in link order cannot move a loop within its cache line and, with it, the pass's speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kernels/kernel_table.hpp"
#include "testing/machine_code.hpp"

namespace {

constexpr char SUITE_PATH[] = BSWAP_THROUGHPUT_PATH;
using SuiteMachineCode = MachineCodeTest<SUITE_PATH>;

// Catches a kernel or copy whose .p2align went back to 64 or 16, and one whose first instruction,
// where the suite's call through a pointer lands, is not ENDBR64 (IBT). The compiler's loop is left
// where the compiler puts it, as a user's loop would be.
TEST_F(SuiteMachineCode, EveryHandWrittenPassStartsOnAPageBoundary) {
    std::vector<std::string> names;
    for (const char* width : {"16", "32", "64"}) {
        for (const char* vectors : {"x2", "x4", "x8"}) {
            names.push_back(std::string("inplace_copy_") + width + vectors);
        }
        names.push_back(std::string("inplace_copy_") + width + "x8_pshufb");
    }
    for (const KernelLevel& level : kernel_levels()) {
        names.emplace_back(level.swap_bytes.name);
    }
    for (const std::string& name : names) {
        const FunctionListing& f = function(name);
        ASSERT_FALSE(f.empty()) << name;
        const bool shared_with_the_program = name == "swap_bytes_reference" || name == "swap_bytes_sse2";
        const std::uint64_t boundary = shared_with_the_program ? 64 : 4096;
        EXPECT_EQ(f.front().address % boundary, 0u) << name << " starts at 0x" << std::hex << f.front().address << ":\n"
                                                    << listing(f);
        EXPECT_EQ(f.front().mnemonic, "endbr64") << name << ":\n" << listing(f);
    }
}

// The loop of `f` that steps forward by whole vectors: its last loop, after the head's.
FunctionListing block_loop(const FunctionListing& f) {
    const std::vector<FunctionListing> loops = loops_of(f);
    for (const FunctionListing& loop : loops) {
        if (std::any_of(loop.begin(), loop.end(),
                        [](const Instruction& insn) { return insn.operands.find("mm") != std::string::npos; })) {
            return loop;
        }
    }
    return {};
}

// A shuffling copy is there to move data exactly as a PSHUFB kernel does: catches a copy whose loop
// drifted from its kernel's (another unrolling, order or width), which would stop it bounding that
// kernel. Registers and the jump's target are compared as written; only the branch address differs.
TEST_F(SuiteMachineCode, EachShufflingCopyRunsItsKernelsBlockLoop) {
    const std::pair<const char*, const char*> pairs[] = {{"inplace_copy_16x8_pshufb", "swap_bytes_ssse3"},
                                                         {"inplace_copy_32x8_pshufb", "swap_bytes_avx2"},
                                                         {"inplace_copy_64x8_pshufb", "swap_bytes_avx512"}};
    for (const auto& [copy, kernel] : pairs) {
        const FunctionListing copy_loop = block_loop(function(copy));
        const FunctionListing kernel_loop = block_loop(function(kernel));
        ASSERT_FALSE(copy_loop.empty()) << copy << ":\n" << listing(function(copy));
        std::vector<std::string> copy_text;
        std::vector<std::string> kernel_text;
        for (const Instruction& insn : copy_loop) {
            copy_text.push_back(insn.jump ? insn.mnemonic : insn.text());
        }
        for (const Instruction& insn : kernel_loop) {
            kernel_text.push_back(insn.jump ? insn.mnemonic : insn.text());
        }
        EXPECT_EQ(copy_text, kernel_text) << copy << ":\n"
                                          << listing(copy_loop) << kernel << ":\n"
                                          << listing(kernel_loop);
    }
}

}  // namespace
