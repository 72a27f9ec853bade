// The built bswap-bench's machine code, read back with objdump: the timed instructions must be the
// ones the report claims, whatever compiler or flags produced the binary.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "kernels/kernel_table.hpp"

namespace {

struct Instruction {
    std::uint64_t address = 0;
    std::string mnemonic;
    std::string operands;  // AT&T, whitespace folded, without objdump's "# ..." annotation
    std::string symbol;    // "<name>" or "<name+0x10>" that objdump appends, if any

    std::string text() const { return operands.empty() ? mnemonic : mnemonic + " " + operands; }
};

using Function = std::vector<Instruction>;

std::string fold_spaces(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == ' ' || c == '\t') {
            if (!out.empty() && out.back() != ' ') {
                out.push_back(' ');
            }
        } else {
            out.push_back(c);
        }
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

bool is_padding(const Instruction& insn) {
    return insn.mnemonic.find("nop") != std::string::npos || insn.text() == "xchg %ax,%ax" ||
           insn.mnemonic == "data16" || insn.mnemonic == "cs";
}

// Every function of the binary, padding NOPs left out.
std::map<std::string, Function> disassemble(const std::string& path) {
    const std::string command = std::string(OBJDUMP_PATH) + " -d --no-show-raw-insn " + path;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::map<std::string, Function> functions;
    if (!pipe) {
        return functions;
    }
    const std::regex header("^[0-9a-f]+ <([^>]+)>:$");
    const std::regex line("^ *([0-9a-f]+):\t([^ ]+) *([^#<]*)(#[^<]*)?(<[^>]*>)?.*$");
    Function* current = nullptr;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        std::string text(buffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        std::smatch m;
        if (std::regex_match(text, m, header)) {
            current = &functions[m[1]];
        } else if (current != nullptr && std::regex_match(text, m, line)) {
            Instruction insn;
            insn.address = std::stoull(m[1], nullptr, 16);
            insn.mnemonic = m[2];
            insn.operands = fold_spaces(m[3]);
            insn.symbol = m[5];
            if (!is_padding(insn)) {
                current->push_back(insn);
            }
        }
    }
    return functions;
}

// Target address of a direct jump or call ("jne 15e0 <f+0x30>" has operands "15e0").
std::uint64_t target_of(const Instruction& insn) {
    return std::stoull(insn.operands, nullptr, 16);
}

bool is_jump(const Instruction& insn) {
    return insn.mnemonic[0] == 'j';
}

// The instructions of each loop of a function, from its head to its backward jump inclusive.
std::vector<Function> loops_of(const Function& f) {
    std::vector<Function> loops;
    for (std::size_t end = 0; end < f.size(); ++end) {
        if (!is_jump(f[end]) || f[end].operands.find('*') != std::string::npos) {
            continue;
        }
        const std::uint64_t head = target_of(f[end]);
        if (head > f[end].address) {
            continue;
        }
        Function loop;
        for (std::size_t i = 0; i <= end; ++i) {
            if (f[i].address >= head) {
                loop.push_back(f[i]);
            }
        }
        loops.push_back(loop);
    }
    return loops;
}

std::string listing(const Function& f) {
    std::string out;
    char address[32];
    for (const Instruction& insn : f) {
        std::snprintf(address, sizeof address, "  %llx: ", static_cast<unsigned long long>(insn.address));
        out += address + insn.text() + " " + insn.symbol + "\n";
    }
    return out;
}

class Disassembly : public ::testing::Test {
protected:
    static void SetUpTestSuite() { functions_ = new std::map<std::string, Function>(disassemble(BSWAP_BENCH_PATH)); }
    static void TearDownTestSuite() { delete functions_; }

    static const Function& function(const std::string& name) {
        static const Function none;
        const auto it = functions_->find(name);
        if (it == functions_->end()) {
            ADD_FAILURE() << "no function " << name << " in " << BSWAP_BENCH_PATH;
            return none;
        }
        return it->second;
    }

private:
    static std::map<std::string, Function>* functions_;
};

std::map<std::string, Function>* Disassembly::functions_ = nullptr;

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
    const Function& f = function("swap_bytes_sse2");
    ASSERT_FALSE(f.empty());
    for (const Instruction& insn : f) {
        EXPECT_NE(insn.mnemonic[0], 'v') << insn.text();
        EXPECT_EQ(insn.mnemonic.find("pshufb"), std::string::npos) << insn.text();
    }
}

// The block loop: a 16-byte aligned head, SUB by 8 as its only flag-setting instruction, four
// copies of the per-vector sequence one after another, and the backward jump on SUB's flags.
TEST_F(Disassembly, Sse2BlockLoopIsFourVectorStepsBetweenSubAndJump) {
    const Function& f = function("swap_bytes_sse2");
    const std::vector<Function> loops = loops_of(f);
    ASSERT_EQ(loops.size(), 2u) << "expected the block loop and the tail loop:\n" << listing(f);
    const Function& block = loops[0];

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
    const Function& f = function("swap_bytes_sse2");
    const std::vector<Function> loops = loops_of(f);
    ASSERT_FALSE(loops.empty()) << listing(f);
    const std::uint64_t head = loops[0].front().address;
    const std::regex mask_load("movdqa 0x[0-9a-f]+\\(%rip\\),%xmm([45])");
    std::map<std::string, std::string> loaded;  // register -> symbol
    for (const Instruction& insn : f) {
        std::smatch m;
        const std::string text = insn.text();
        if (std::regex_match(text, m, mask_load)) {
            EXPECT_LT(insn.address, head) << "mask load inside the loop: " << text;
            EXPECT_TRUE(loaded.emplace(m[1], insn.symbol).second) << "xmm" << m[1] << " loaded twice";
        }
    }
    EXPECT_EQ(loaded["4"], "<MASK_BYTES_0_2>") << listing(f);
    EXPECT_EQ(loaded["5"], "<MASK_BYTES_1_3>") << listing(f);
}

// The baseline: per iteration two 32-bit loads, two 32-bit BSWAPs, two 32-bit stores, a step of one
// element, and no vector register anywhere (catches a vectorised, unrolled or 64-bit BSWAP loop).
TEST_F(Disassembly, ReferenceLoopIsScalarOneElementPerIteration) {
    const Function& f = function("swap_bytes_reference");
    for (const Instruction& insn : f) {
        EXPECT_EQ(insn.operands.find("mm"), std::string::npos) << "vector register in " << insn.text();
    }
    const std::vector<Function> loops = loops_of(f);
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
    const Function& f = function("main");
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

// The kernels library, disassembled as an archive: each member's "name.o: file format ..." line
// and "In archive" line match neither the function header nor the instruction pattern, so they
// are skipped, and addresses are offsets within each member's section.
class KernelLibraryDisassembly : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        functions_ = new std::map<std::string, Function>(disassemble(KERNELS_LIBRARY_PATH));
    }
    static void TearDownTestSuite() { delete functions_; }

    static const Function& function(const std::string& name) {
        static const Function none;
        const auto it = functions_->find(name);
        if (it == functions_->end()) {
            ADD_FAILURE() << "no function " << name << " in " << KERNELS_LIBRARY_PATH;
            return none;
        }
        return it->second;
    }

private:
    static std::map<std::string, Function>* functions_;
};

std::map<std::string, Function>* KernelLibraryDisassembly::functions_ = nullptr;

// The block loop: the loop with the most instructions (empty if the function has no loop).
Function main_loop(const Function& f) {
    Function longest;
    for (const Function& loop : loops_of(f)) {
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
std::int64_t bytes_stepped(const Function& loop) {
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
        const Function& f = function(kernel.name);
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
        const Function loop = main_loop(function(kernel.name));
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

const KernelInfo& table_entry(const std::string& name) {
    for (const KernelInfo& kernel : kernel_table()) {
        if (kernel.name == name) {
            return kernel;
        }
    }
    ADD_FAILURE() << name << " is not in the kernel table";
    return kernel_table().front();
}

// Catches a block loop that lost its named instruction or uses it at another width (a 32-bit
// BSWAP, MOVBE's store form, a ymm shuffle in the zmm kernel), and an unroll that disagrees with
// the table: the loop's instances of it cover exactly elements_per_iteration elements.
TEST_P(IsaKernelDisassembly, BlockLoopHoldsItsInstructionAtItsWidth) {
    const IsaClaim& claim = GetParam();
    const Function loop = main_loop(function(claim.name));
    ASSERT_FALSE(loop.empty()) << claim.name << " has no loop";
    const std::regex width(claim.operands);
    unsigned found = 0;
    for (const Instruction& insn : loop) {
        if (insn.mnemonic == claim.mnemonic) {
            EXPECT_TRUE(std::regex_match(insn.operands, width)) << claim.name << ": " << insn.text();
            ++found;
        }
    }
    EXPECT_EQ(found * claim.bytes_per_instruction, 8 * table_entry(claim.name).elements_per_iteration)
        << claim.name << ": " << found << " x " << claim.mnemonic << " in the block loop:\n"
        << listing(loop);
}

// Catches a VEX re-encoding of a legacy or scalar kernel, a vector register in a scalar kernel,
// and a kernel reaching for a wider register than it claims (ymm in SSSE3, zmm in AVX2).
TEST_P(IsaKernelDisassembly, EncodingAndRegistersStayWithinTheExtension) {
    const IsaClaim& claim = GetParam();
    const Function& f = function(claim.name);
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
    const Function& f = function(claim.name);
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
            if (is_jump(insn) && insn.operands.find('*') == std::string::npos) {
                EXPECT_NE(target_of(insn), f[i].address) << claim.name << ": " << insn.text() << " skips VZEROUPPER";
            }
        }
    }
    EXPECT_GT(returns, 0u) << listing(f);
}

// Catches a second vector loop, a vector head or tail, a loop head off its 16-byte boundary, and
// a mask reloaded inside a loop (or missing): one RIP-relative load, before the block loop.
TEST_P(IsaKernelDisassembly, OneVectorLoopAlignedLoopsAndTheMaskLoadedOnceBeforeIt) {
    const IsaClaim& claim = GetParam();
    const Function& f = function(claim.name);
    const Function block = main_loop(f);
    ASSERT_FALSE(block.empty()) << listing(f);
    for (const Function& loop : loops_of(f)) {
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
