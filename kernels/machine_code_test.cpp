// The kernels library's machine code, read back with objdump: each kernel's block loop uses the
// instruction it is named for at its width, steps by the table's elements per iteration, and stays
// within its extension's encodings and registers.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "kernels/kernel_table.hpp"
#include "testing/machine_code.hpp"

namespace {

// The kernels library, disassembled as an archive: each member's "name.o: file format ..." line
// and "In archive" line are neither a function header nor an instruction, and addresses are
// offsets within each member's section.
constexpr char kKernelsLibrary[] = KERNELS_LIBRARY_PATH;
using KernelLibraryDisassembly = MachineCodeTest<kKernelsLibrary>;

// The block loop: the loop with the most instructions (empty if the function has no loop).
FunctionListing main_loop(const FunctionListing& f) {
    FunctionListing longest;
    for (const FunctionListing& loop : loops_of(f)) {
        if (loop.size() > longest.size()) {
            longest = loop;
        }
    }
    return longest;
}

bool uses_vector_register(const Instruction& insn) {
    return insn.operands.find("mm") != std::string::npos;
}

// The 64-bit name of a general register ("%eax" -> "%rax", "%r8d" -> "%r8").
std::string full_register(const std::string& reg) {
    if (reg.rfind("%e", 0) == 0) {
        return "%r" + reg.substr(2);
    }
    if (reg.size() > 3 && reg.back() == 'd' && std::isdigit(static_cast<unsigned char>(reg[2])) != 0) {
        return reg.substr(0, reg.size() - 1);
    }
    return reg;
}

std::int64_t signed_hex(const std::string& text) {
    return static_cast<std::int64_t>(std::stoull(text, nullptr, 16));
}

// Bytes one pass through the loop moves its accesses on: immediates added to the base register of
// its memory operands (ADD, SUB, LEA, INC), or to an index register times the operand's scale.
std::int64_t bytes_stepped(const FunctionListing& loop) {
    const std::regex memory("\\((%[a-z0-9]+)?(,(%[a-z0-9]+),([1248]))?\\)");
    std::map<std::string, std::int64_t> scale;  // register -> bytes per unit it is increased by
    for (const Instruction& insn : loop) {
        for (std::sregex_iterator m(insn.operands.begin(), insn.operands.end(), memory), end; m != end; ++m) {
            if ((*m)[1].matched && (*m)[1] != "%rip") {
                scale[(*m)[1]] = 1;
            }
            if ((*m)[3].matched) {
                scale[(*m)[3]] = std::stoll((*m)[4]);
            }
        }
    }
    const std::regex add_sub("\\$(0x[0-9a-f]+),(%[a-z0-9]+)");
    const std::regex lea("(0x[0-9a-f]+)\\((%[a-z0-9]+)\\),(%[a-z0-9]+)");
    std::int64_t bytes = 0;
    for (const Instruction& insn : loop) {
        std::smatch m;
        std::int64_t amount = 0;
        std::string reg;
        if ((insn.mnemonic == "add" || insn.mnemonic == "sub") && std::regex_match(insn.operands, m, add_sub)) {
            amount = signed_hex(m[1]) * (insn.mnemonic == "sub" ? -1 : 1);
            reg = m[2];
        } else if (insn.mnemonic == "lea" && std::regex_match(insn.operands, m, lea) && m[2] == m[3]) {
            amount = signed_hex(m[1]);
            reg = m[2];
        } else if (insn.mnemonic == "inc") {
            amount = 1;
            reg = insn.operands;
        }
        const auto it = scale.find(full_register(reg));
        if (it != scale.end()) {
            bytes += amount * it->second;
        }
    }
    return bytes;
}

// Catches a parser that stops at the archive's member headers and a kernel left out of the
// library: every kernel of the table has a body here.
TEST_F(KernelLibraryDisassembly, EveryTableKernelIsFoundInTheArchive) {
    for (const KernelInfo& kernel : kernel_table()) {
        const FunctionListing& f = function(kernel.name);
        EXPECT_FALSE(f.empty()) << kernel.name;
        if (!f.empty()) {
            EXPECT_EQ(f.back().mnemonic, "ret") << kernel.name << ":\n" << listing(f);
        }
    }
}

// Catches a table whose elements_per_iteration has drifted from the code (an unroll changed on
// one side only): the block loop's accesses move on by exactly that many elements per iteration.
TEST_F(KernelLibraryDisassembly, BlockLoopStepsByTheTablesElementsPerIteration) {
    for (const KernelInfo& kernel : kernel_table()) {
        const FunctionListing loop = main_loop(function(kernel.name));
        ASSERT_FALSE(loop.empty()) << kernel.name << " has no loop";
        EXPECT_EQ(bytes_stepped(loop), std::int64_t{8} * kernel.elements_per_iteration)
            << kernel.name << " block loop:\n"
            << listing(loop);
    }
}

// What each new kernel claims about its instructions.
struct IsaClaim {
    const char* name;
    const char* mnemonic;             // the instruction it is named for
    const char* operands;             // regex: the width it claims
    unsigned bytes_per_instruction;   // bytes of elements each one handles
    bool vex;                         // VEX/EVEX allowed (and then VZEROUPPER required)
    std::vector<std::string> banned;  // register names that must not appear anywhere
    unsigned mask_loads;              // RIP-relative loads: the PSHUFB control
};

void PrintTo(const IsaClaim& claim, std::ostream* out) {
    *out << claim.name;
}

const char* const GPR64 = "%r([abcd]x|[sd]i|[sb]p|[89]|1[0-5])";

const IsaClaim ISA_CLAIMS[] = {
    {"swap_bytes_bswap64", "bswap", GPR64, 8, false, {"mm"}, 0},
    {"swap_bytes_movbe", "movbe", "(0x[0-9a-f]+)?\\(%rdi\\),%r([abcd]x|[sd]i|[sb]p|[89]|1[0-5])", 8, false, {"mm"}, 0},
    {"swap_bytes_ssse3", "pshufb", "%xmm[0-9]+,%xmm[0-9]+", 16, false, {"%ymm", "%zmm"}, 1},
    {"swap_bytes_avx2", "vpshufb", "%ymm[0-9]+,%ymm[0-9]+,%ymm[0-9]+", 32, true, {"%zmm"}, 1},
    {"swap_bytes_avx512", "vpshufb", "%zmm[0-9]+,%zmm[0-9]+,%zmm[0-9]+", 64, true, {}, 1},
};

class IsaKernelDisassembly : public KernelLibraryDisassembly, public ::testing::WithParamInterface<IsaClaim> {};

// Catches a block loop that lost its named instruction or uses it at another width (a 32-bit
// BSWAP, MOVBE's store form, a ymm shuffle in the zmm kernel), and an unroll that disagrees with
// the table: the loop's instances of it cover exactly elements_per_iteration elements.
TEST_P(IsaKernelDisassembly, BlockLoopHoldsItsInstructionAtItsWidth) {
    const IsaClaim& claim = GetParam();
    const KernelInfo* kernel = find_kernel(claim.name);
    ASSERT_NE(kernel, nullptr) << claim.name << " is not in the kernel table";
    const FunctionListing loop = main_loop(function(claim.name));
    ASSERT_FALSE(loop.empty()) << claim.name << " has no loop";
    const std::regex width(claim.operands);
    unsigned found = 0;
    for (const Instruction& insn : loop) {
        if (insn.mnemonic == claim.mnemonic) {
            EXPECT_TRUE(std::regex_match(insn.operands, width)) << claim.name << ": " << insn.text();
            ++found;
        }
    }
    EXPECT_EQ(found * claim.bytes_per_instruction, 8 * kernel->elements_per_iteration)
        << claim.name << ": " << found << " x " << claim.mnemonic << " in the block loop:\n"
        << listing(loop);
}

// Catches a VEX re-encoding of a legacy or scalar kernel, a vector register in a scalar kernel,
// and a kernel reaching for a wider register than it claims (ymm in SSSE3, zmm in AVX2).
TEST_P(IsaKernelDisassembly, EncodingAndRegistersStayWithinTheExtension) {
    const IsaClaim& claim = GetParam();
    const FunctionListing& f = function(claim.name);
    ASSERT_FALSE(f.empty());
    for (const Instruction& insn : f) {
        if (!claim.vex) {
            EXPECT_NE(insn.mnemonic[0], 'v') << claim.name << ": " << insn.text();
        }
        for (const std::string& banned : claim.banned) {
            EXPECT_EQ(insn.operands.find(banned), std::string::npos) << claim.name << ": " << insn.text();
        }
    }
}

// Catches a missing VZEROUPPER on any way out of a VEX kernel (including a jump straight to the
// RET), which would leave the upper state dirty and slow the caller's legacy SSE code, and one in a
// legacy kernel, which has no upper state to clear.
TEST_P(IsaKernelDisassembly, UpperStateIsClearedBeforeEveryReturnOfTheVexKernelsOnly) {
    const IsaClaim& claim = GetParam();
    const FunctionListing& f = function(claim.name);
    unsigned returns = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (!claim.vex) {
            EXPECT_NE(f[i].mnemonic, "vzeroupper") << claim.name << ":\n" << listing(f);
        }
        if (f[i].mnemonic != "ret") {
            continue;
        }
        ++returns;
        if (!claim.vex) {
            continue;
        }
        EXPECT_TRUE(i > 0 && f[i - 1].mnemonic == "vzeroupper") << claim.name << ":\n" << listing(f);
        for (const Instruction& insn : f) {
            if (insn.jump && insn.target) {
                EXPECT_NE(*insn.target, f[i].address) << claim.name << ": " << insn.text() << " skips VZEROUPPER";
            }
        }
    }
    EXPECT_GT(returns, 0u) << listing(f);
}

// Catches a second vector loop, a vector head or tail, a loop head off its 16-byte boundary, and
// a mask reloaded inside a loop (or missing): one RIP-relative load, before the block loop.
TEST_P(IsaKernelDisassembly, OneVectorLoopAlignedLoopsAndTheMaskLoadedOnceBeforeIt) {
    const IsaClaim& claim = GetParam();
    const FunctionListing& f = function(claim.name);
    const FunctionListing block = main_loop(f);
    ASSERT_FALSE(block.empty()) << listing(f);
    for (const FunctionListing& loop : loops_of(f)) {
        EXPECT_EQ(loop.front().address % 16, 0u) << claim.name << " loop head not 16-byte aligned:\n" << listing(loop);
        if (loop.front().address == block.front().address) {
            continue;
        }
        EXPECT_LT(loop.size(), block.size()) << claim.name << ": two loops of the block loop's size";
        for (const Instruction& insn : loop) {
            EXPECT_FALSE(uses_vector_register(insn)) << claim.name << " head or tail loop: " << insn.text();
        }
    }
    unsigned mask_loads = 0;
    for (const Instruction& insn : f) {
        if (insn.operands.find("(%rip)") != std::string::npos) {
            ++mask_loads;
            EXPECT_LT(insn.address, block.front().address)
                << claim.name << ": " << insn.text() << " in or after the loop";
        }
    }
    EXPECT_EQ(mask_loads, claim.mask_loads) << listing(f);
}

INSTANTIATE_TEST_SUITE_P(NewKernels, IsaKernelDisassembly, ::testing::ValuesIn(ISA_CLAIMS),
                         [](const ::testing::TestParamInfo<IsaClaim>& info) { return info.param.name; });

}  // namespace
