// The kernels library's machine code, read back with objdump: each kernel's block loop uses the
// instruction it is named for at its width, steps by the table's elements per iteration, and stays
// within its extension's encodings and registers.
#include <gtest/gtest.h>

#include <algorithm>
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
    for (const KernelInfo* kernel : all_kernels()) {
        const FunctionListing& f = function(kernel->name);
        EXPECT_FALSE(f.empty()) << kernel->name;
        if (!f.empty()) {
            EXPECT_EQ(f.back().mnemonic, "ret") << kernel->name << ":\n" << listing(f);
        }
    }
}

bool is_indirect_jump(const Instruction& insn) {
    return insn.jump && insn.operands.rfind('*', 0) == 0;
}

// Under IBT an indirect call must land on ENDBR64, and the library's entry points and kernel table
// call every kernel through a pointer: each kernel's first instruction, at its symbol (every kernel
// starts on at least a 64-byte boundary, so no padding comes first), is ENDBR64, and it has no
// other. The PSHUFB kernels' one indirect jump, into their small-size table, is NOTRACK, and the
// other kernels have none. Catches a kernel added without ENDBR64, one that lost it behind an
// alignment, and a jump IBT would stop at a target without one.
TEST_F(KernelLibraryDisassembly, EveryKernelStartsWithEndbr64AndItsOneIndirectJumpIsNotrack) {
    for (const KernelInfo* k : all_kernels()) {
        const FunctionListing& f = function(k->name);
        ASSERT_FALSE(f.empty()) << k->name;
        EXPECT_EQ(f.front().mnemonic, "endbr64") << k->name << ":\n" << listing(f);
        EXPECT_EQ(f.front().address % 64, 0u) << k->name << ":\n" << listing(f);
        const bool small_table = level_row(k->level).register_bytes >= 16 && k->pointer_alignment == 1 && !k->streams;
        unsigned endbr = 0;
        std::vector<std::string> indirect;
        for (const Instruction& insn : f) {
            endbr += insn.mnemonic == "endbr64" ? 1 : 0;
            if (is_indirect_jump(insn)) {
                indirect.push_back(insn.text());
            }
            EXPECT_FALSE(insn.mnemonic.rfind("call", 0) == 0 && insn.operands.rfind('*', 0) == 0)
                << k->name << ": " << insn.text();
        }
        EXPECT_EQ(endbr, 1u) << k->name << ":\n" << listing(f);
        EXPECT_EQ(indirect, small_table ? std::vector<std::string>{"notrack jmp *%rax"} : std::vector<std::string>{})
            << k->name << ":\n"
            << listing(f);
    }
}

#if BSWAP_KERNELS_CF_PROTECTION
// The library's own functions, built with -fcf-protection: a program may call them through a
// pointer too. Catches the entry points built without it (the flag lost from the kernels target).
TEST_F(KernelLibraryDisassembly, EveryBswapFunctionStartsWithEndbr64) {
    const Outcome<Functions> all = functions_without_padding(kKernelsLibrary);
    ASSERT_TRUE(all) << all.error();
    std::vector<std::string> names;
    for (const auto& [name, f] : *all) {
        if (name.rfind("bswap_", 0) != 0 || name.find('.') != std::string::npos) {
            continue;
        }
        names.push_back(name);
        ASSERT_FALSE(f.empty()) << name;
        EXPECT_EQ(f.front().mnemonic, "endbr64") << name << ":\n" << listing(f);
    }
    // bswap_swap_bytes and bswap_library_swap_bytes are one function: objdump names it by either.
    EXPECT_TRUE(std::find(names.begin(), names.end(), "bswap_swap_bytes") != names.end() ||
                std::find(names.begin(), names.end(), "bswap_library_swap_bytes") != names.end())
        << ::testing::PrintToString(names);
}
#endif

// Catches a table whose elements_per_iteration has drifted from the code (an unroll changed on
// one side only): the block loop's accesses move on by exactly that many elements per iteration.
// (The other columns' kernels: EachWidthKernelsBlockLoopHoldsItsInstructionAtItsWidth.)
TEST_F(KernelLibraryDisassembly, BlockLoopStepsByTheTablesElementsPerIteration) {
    for (const KernelLevel& level : kernel_levels()) {
        const KernelInfo& kernel = level.swap_bytes;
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

// The vector kernels' shape: an aligned vector part and an unaligned one, each a block loop of eight
// vectors and a loop of single vectors, scalar loops for the head and the tail, every loop head on
// a 16-byte boundary and no mask load inside a loop. Catches a block loop with other moves than its
// part's (an unaligned store where the destination is aligned, an aligned one where it cannot be),
// a vector head or tail that could reach outside the range, and a mask reloaded in a loop.
//
// With `permutes` (the AVX-512 kernels of other widths), the unaligned part is the permuting one:
// its loops store aligned vectors (three per iteration of its block loop, each made by two VPERMBs),
// never an unaligned vector, which splits two cache lines (the head's and the tail's, one each per
// call, are outside the loops), nor a masked one.
void check_permute_part(const std::vector<FunctionListing>& loops, const std::string& name,
                        const std::string& aligned_store) {
    bool block = false;
    for (const FunctionListing& loop : loops) {
        unsigned aligned = 0;
        unsigned permutes = 0;
        for (const Instruction& insn : loop) {
            permutes += insn.mnemonic == "vpermb" ? 1 : 0;
            if (!uses_vector_register(insn)) {
                continue;
            }
            const std::string& o = insn.operands;
            if (o.back() == ')') {  // an unmasked store
                EXPECT_EQ(insn.mnemonic, aligned_store) << name << ": " << insn.text();
                ++aligned;
            } else {
                EXPECT_EQ(o.find("){%k"), std::string::npos) << name << ": a masked store " << insn.text();
            }
        }
        block = block || (aligned == 3 && permutes == 6 && loop.size() < 30);
    }
    EXPECT_TRUE(block) << name << ": no block loop of three aligned stores, each from two VPERMBs";
}

void check_vector_shape(const FunctionListing& f, const std::string& name, const std::string& aligned_store,
                        const std::string& unaligned_store, bool permutes = false) {
    std::vector<FunctionListing> vector_loops;
    for (const FunctionListing& loop : loops_of(f)) {
        EXPECT_EQ(loop.front().address % 16, 0u) << name << " loop head not 16-byte aligned:\n" << listing(loop);
        bool vector = false;
        for (const Instruction& insn : loop) {
            vector = vector || uses_vector_register(insn);
            EXPECT_EQ(insn.operands.find("(%rip)"), std::string::npos) << name << ": " << insn.text() << " in a loop";
        }
        if (vector) {
            vector_loops.push_back(loop);
        }
    }
    if (permutes) {
        ASSERT_GE(vector_loops.size(), 4u) << name << ":\n" << listing(f);
        check_permute_part(std::vector<FunctionListing>(vector_loops.begin() + 2, vector_loops.end()), name,
                           aligned_store);
        vector_loops.resize(2);
    } else {
        ASSERT_EQ(vector_loops.size(), 4u) << name << ":\n" << listing(f);
    }
    const auto stores = [](const FunctionListing& loop) {
        std::vector<std::string> mnemonics;
        for (const Instruction& insn : loop) {
            if (uses_vector_register(insn) && insn.operands.back() == ')') {
                mnemonics.push_back(insn.mnemonic);
            }
        }
        return mnemonics;
    };
    const std::string expected[] = {aligned_store, aligned_store, unaligned_store, unaligned_store};
    const std::size_t expected_stores[] = {8, 1, 8, 1};
    for (std::size_t i = 0; i < vector_loops.size(); ++i) {
        const std::vector<std::string> found = stores(vector_loops[i]);
        EXPECT_EQ(found, std::vector<std::string>(expected_stores[i], expected[i]))
            << name << " vector loop " << i << ":\n"
            << listing(vector_loops[i]);
    }
}

struct VectorShape {
    const char* name;
    const char* aligned_store;
    const char* unaligned_store;
    bool permutes = false;
};

// Every kernel of a vector level that takes any pointer (SSE2's needs an aligned one and has neither
// part), by its level's register width.
TEST_F(KernelLibraryDisassembly, EveryVectorKernelHasAnAlignedAndAnUnalignedPartAndScalarEnds) {
    std::vector<VectorShape> shapes;
    for (const KernelInfo* k : all_kernels()) {
        const unsigned bytes = level_row(k->level).register_bytes;
        const bool permutes = k->function != BSWAP_SWAP64;
        if (k->pointer_alignment != 1 || k->streams) {
            continue;  // SSE2's; the streaming copies' own shape is checked below
        }
        if (bytes == 16) {
            shapes.push_back({k->name, "movdqa", "movdqu"});
        } else if (bytes == 32) {
            shapes.push_back({k->name, "vmovdqa", "vmovdqu"});
        } else if (bytes == 64) {
            shapes.push_back({k->name, "vmovdqa64", "vmovdqu64", permutes});
        }
    }
    for (const VectorShape& shape : shapes) {
        check_vector_shape(function(shape.name), shape.name, shape.aligned_store, shape.unaligned_store,
                           shape.permutes);
    }
}

// The streaming copies: every vector store is a non-temporal one (MOVNTDQ at the level's width,
// four in the block loop, one in the single-vector loop), the only return follows an SFENCE (and
// a VZEROUPPER for VEX code). (Its jump to the level's own copy, for a destination that is not
// element-aligned, is a relocation in the archive: widths_test runs that case.) Catches a cached
// store left in a streaming loop, and a missing or misplaced fence.
TEST_F(KernelLibraryDisassembly, EachStreamingCopyStoresOnlyNonTemporallyAndFencesBeforeItsReturn) {
    unsigned kernels = 0;
    for (const KernelInfo* k : all_kernels()) {
        if (!k->streams) {
            continue;
        }
        ++kernels;
        const unsigned bytes = level_row(k->level).register_bytes;
        const std::string store = bytes == 16 ? "movntdq" : "vmovntdq";
        const std::string reg = bytes == 16 ? "%xmm" : bytes == 32 ? "%ymm" : "%zmm";
        const FunctionListing& f = function(k->name);
        ASSERT_FALSE(f.empty()) << k->name;
        std::vector<unsigned> per_loop;
        for (const FunctionListing& loop : loops_of(f)) {
            unsigned streamed = 0;
            for (const Instruction& insn : loop) {
                if (uses_vector_register(insn) && insn.operands.back() == ')') {
                    EXPECT_EQ(insn.mnemonic, store) << k->name << ": " << insn.text();
                    EXPECT_EQ(insn.operands.rfind(reg, 0), 0u) << k->name << ": " << insn.text();
                    ++streamed;
                }
            }
            if (streamed != 0) {
                per_loop.push_back(streamed);
            }
        }
        EXPECT_EQ(per_loop, (std::vector<unsigned>{4, 1})) << k->name << ":\n" << listing(f);
        std::size_t returns = 0;
        for (std::size_t i = 0; i < f.size(); ++i) {
            if (f[i].mnemonic != "ret") {
                continue;
            }
            ++returns;
            const std::size_t fence = bytes == 16 ? i - 1 : i - 2;
            ASSERT_GE(i, 2u) << k->name;
            EXPECT_EQ(f[fence].mnemonic, "sfence") << k->name << ":\n" << listing(f);
            if (bytes != 16) {
                EXPECT_EQ(f[i - 1].mnemonic, "vzeroupper") << k->name << ":\n" << listing(f);
            }
        }
        EXPECT_EQ(returns, 1u) << k->name << ":\n" << listing(f);
    }
    EXPECT_GT(kernels, 0u) << "no streaming copy in the table";
}

// The block loop of each kernel of the other widths and placements: its named instruction at its
// width, four of them, the destination stepped by exactly the table's elements per iteration, and
// nothing of a wider extension. Catches a 16-bit kernel built with the 32-bit mask's shuffle width
// or step, a copy that steps only one of its pointers, and a VEX encoding in the SSSE3 kernels.
// The instruction a kernel of another width or placement is named for, at its level's register
// width, and the registers of wider extensions it must not touch.
struct WidthClaim {
    std::string mnemonic;
    std::string operands;  // regex
    std::vector<std::string> banned;
};
WidthClaim width_claim(const KernelInfo& k) {
    switch (level_row(k.level).register_bytes) {
        case SCALAR_REGISTER_BYTES:
            if (k.bits == 16) {
                return {"rol", "\\$0x8,%(ax|r[0-9]+w)", {"mm"}};
            }
            return {"bswap", k.bits == 32 ? "%(eax|r[0-9]+d)" : GPR64, {"mm"}};
        case 16:
            return {"pshufb", "%xmm[0-9]+,%xmm[0-9]+", {"%ymm", "%zmm"}};
        case 32:
            return {"vpshufb", "%ymm[0-9]+,%ymm[0-9]+,%ymm[0-9]+", {"%zmm"}};
        default:
            return {"vpshufb", "%zmm[0-9]+,%zmm[0-9]+,%zmm[0-9]+", {}};
    }
}

TEST_F(KernelLibraryDisassembly, EachWidthKernelsBlockLoopHoldsItsInstructionAtItsWidth) {
    for (const KernelInfo* kernel : all_kernels()) {
        if (kernel->function == BSWAP_SWAP64) {
            continue;  // ISA_CLAIMS' and BlockLoopStepsByTheTablesElementsPerIteration's
        }
        const KernelInfo& k = *kernel;
        const WidthClaim claim = width_claim(k);
        // The longest loop holding the named instruction: the AVX-512 kernels' permuting loops hold
        // none and may be longer.
        FunctionListing loop;
        for (const FunctionListing& candidate : loops_of(function(k.name))) {
            const bool holds = std::any_of(candidate.begin(), candidate.end(),
                                           [&](const Instruction& insn) { return insn.mnemonic == claim.mnemonic; });
            if (holds && candidate.size() > loop.size()) {
                loop = candidate;
            }
        }
        ASSERT_FALSE(loop.empty()) << k.name << " has no loop";
        const std::string& mnemonic = claim.mnemonic;
        const std::vector<std::string>& banned = claim.banned;
        const std::regex width(claim.operands);
        unsigned found = 0;
        std::int64_t destination_step = 0;
        std::int64_t source_step = 0;
        for (const Instruction& insn : loop) {
            if (insn.mnemonic == mnemonic) {
                EXPECT_TRUE(std::regex_match(insn.operands, width)) << k.name << ": " << insn.text();
                ++found;
            }
            std::smatch m;
            if (insn.mnemonic == "add" &&
                std::regex_match(insn.operands, m, std::regex("\\$(0x[0-9a-f]+),%(rdi|rsi)"))) {
                (m[2] == "rdi" ? destination_step : source_step) += signed_hex(m[1]);
            }
            for (const std::string& b : banned) {
                EXPECT_EQ(insn.text().find(b), std::string::npos) << k.name << ": " << insn.text();
            }
        }
        // Four elements an iteration in the scalar kernels and four vectors in the streaming ones,
        // eight vectors in the other vector kernels.
        const unsigned per_iteration = k.level == Level::bswap64 || k.streams ? 4u : 8u;
        EXPECT_EQ(found, per_iteration) << k.name << ":\n" << listing(loop);
        EXPECT_EQ(destination_step, std::int64_t{k.elements_per_iteration} * k.bits / 8) << k.name << ":\n"
                                                                                         << listing(loop);
        EXPECT_EQ(source_step, k.placement == Placement::copy ? destination_step : 0) << k.name;
    }
}

INSTANTIATE_TEST_SUITE_P(NewKernels, IsaKernelDisassembly, ::testing::ValuesIn(ISA_CLAIMS),
                         [](const ::testing::TestParamInfo<IsaClaim>& info) { return info.param.name; });

}  // namespace
