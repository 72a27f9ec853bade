// Reading GNU objdump's listing: one line as an instruction, what counts as padding, a function's
// body or every function's, and objdump run on a file without a shell.
#include "support/objdump_listing.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/test_data.hpp"

namespace {

struct InstructionCase {
    const char* line;
    std::uint64_t address;
    const char* text;  // prefixes, mnemonic and operands
    const char* mnemonic;
    const char* symbol;
    const char* note_symbol;
    std::optional<std::uint64_t> target;
    bool jump;
};

// Catches operands that keep objdump's "# 2000 <SHUF>" note or a target's "<sym+off>", a note's
// symbol taken for a branch target's, a prefix taken for the mnemonic (a "bnd jmp" or a hinted
// "ds jne" that is then no jump), an indirect jump given a target, a call counted as a jump, LOOP
// not counted as one, and an address read in decimal.
TEST(ObjdumpListing, ParsesAnInstructionLine) {
    const InstructionCase cases[] = {
        {"    1064:\tsub    $0x1,%ecx", 0x1064, "sub $0x1,%ecx", "sub", "", "", std::nullopt, false},
        {"    1067:\tjne    1040 <fixture_avx2+0x40>", 0x1067, "jne 1040", "jne", "<fixture_avx2+0x40>", "", 0x1040,
         true},
        {"    104e:\tvpshufb 0xfa9(%rip),%ymm1,%ymm1        # 2000 <SHUF>", 0x104e, "vpshufb 0xfa9(%rip),%ymm1,%ymm1",
         "vpshufb", "", "<SHUF>", std::nullopt, false},
        {"    10bc:\tvmovdqu8 %zmm0,(%rdi){%k1}", 0x10bc, "vmovdqu8 %zmm0,(%rdi){%k1}", "vmovdqu8", "", "",
         std::nullopt, false},
        {"    1198:\tcall   1390 <_Z12write_reportP8_IO_FILEmm>", 0x1198, "call 1390", "call",
         "<_Z12write_reportP8_IO_FILEmm>", "", 0x1390, false},
        {"    1114:\tjmp    1000 <fixture_avx2>", 0x1114, "jmp 1000", "jmp", "<fixture_avx2>", "", 0x1000, true},
        {"  401a2c:\tjmp    *%rax", 0x401a2c, "jmp *%rax", "jmp", "", "", std::nullopt, true},
        {"    2010:\tbnd jmp 2020 <f+0x20>", 0x2010, "bnd jmp 2020", "jmp", "<f+0x20>", "", 0x2020, true},
        {"    2010:\tnotrack jmp *%rdx", 0x2010, "notrack jmp *%rdx", "jmp", "", "", std::nullopt, true},
        {"    2010:\tds jne 2000 <f>", 0x2010, "ds jne 2000", "jne", "<f>", "", 0x2000, true},
        {"    2010:\tloop   2000 <f>", 0x2010, "loop 2000", "loop", "<f>", "", 0x2000, true},
        {"    10:\tret", 0x10, "ret", "ret", "", "", std::nullopt, false},
    };
    for (const InstructionCase& c : cases) {
        const auto insn = parse_instruction(c.line);
        ASSERT_TRUE(insn.has_value()) << c.line;
        EXPECT_EQ(insn->address, c.address) << c.line;
        EXPECT_EQ(insn->text(), c.text) << c.line;
        EXPECT_EQ(insn->mnemonic, c.mnemonic) << c.line;
        EXPECT_EQ(insn->symbol, c.symbol) << c.line;
        EXPECT_EQ(insn->note_symbol, c.note_symbol) << c.line;
        EXPECT_EQ(insn->target, c.target) << c.line;
        EXPECT_EQ(insn->jump, c.jump) << c.line;
        EXPECT_FALSE(insn->padding) << c.line;
    }
}

// Catches a header, a file's or an archive member's line, or a section's taken for an instruction.
TEST(ObjdumpListing, LinesThatAreNoInstructionGiveNothing) {
    const char* const lines[] = {
        "",
        "0000000000001000 <fixture_avx2>:",
        "Disassembly of section .text:",
        "fixtures.so:     file format elf64-x86-64",
        "In archive kernels/libkernels.a:",
        "swap_bytes.S.o:     file format elf64-x86-64",
        "\t...",
    };
    for (const char* line : lines) {
        const auto insn = parse_instruction(line);
        EXPECT_FALSE(insn.has_value()) << '"' << line << "\" gave " << insn->text();
    }
}

// The alignment padding assemblers and compilers place, in each spelling objdump gives it, is
// padding; what only looks like it is not: catches a NOP form kept in a loop (llvm-mca would
// simulate it, a machine-code test would count it), and a prefixed instruction or a real exchange
// dropped with the padding, as a reader that takes "data16" or "cs" for a NOP's mnemonic does.
TEST(ObjdumpListing, PaddingIsEveryFormOfNopAndNothingElse) {
    struct Case {
        const char* instruction;
        bool padding;
    };
    const Case cases[] = {
        {"nop", true},
        {"nopw   0x0(%rax,%rax,1)", true},
        {"nopl   0x0(%rax)", true},
        {"nopl   0x0(%rax,%rax,1)", true},
        {"xchg   %ax,%ax", true},
        {"data16 cs nopw 0x0(%rax,%rax,1)", true},
        {"data16 data16 cs nopw 0x0(%rax,%rax,1)", true},
        {"cs nopw 0x0(%rax,%rax,1)", true},
        {"data16", true},
        {"xchg   %ax,%bx", false},
        {"cs jne 1040 <f+0x40>", false},
        {"data16 lea 0x0(%rsi),%rsi", false},
        {"sub    $0x8,%ecx", false},
    };
    for (const Case& c : cases) {
        const std::string line = std::string("    1000:\t") + c.instruction;
        const auto insn = parse_instruction(line);
        ASSERT_TRUE(insn.has_value()) << c.instruction;
        EXPECT_EQ(insn->padding, c.padding) << c.instruction;
    }
}

// Catches a reader that stops short of the function's last instruction or its padding, reads on
// into the next function, or takes a function whose name starts with the one asked for.
TEST(ObjdumpListing, FunctionIsItsOwnInstructionsAndPadding) {
    const auto avx2 = function_in_listing(objdump_fixture_listing(), "fixture_avx2");
    ASSERT_TRUE(avx2.has_value());
    ASSERT_EQ(avx2->size(), 37u);
    EXPECT_EQ(avx2->front().address, 0x1000u);
    EXPECT_EQ(avx2->back().address, 0x108eu);
    std::size_t padding = 0;
    for (const Instruction& insn : *avx2) {
        padding += insn.padding ? 1 : 0;
    }
    EXPECT_EQ(padding, 4u);

    // The last function runs to the end of the listing.
    const auto last = function_in_listing(objdump_fixture_listing(), "fixture_noloop");
    ASSERT_TRUE(last.has_value());
    ASSERT_EQ(last->size(), 4u);
    EXPECT_EQ(last->back().text(), "ret");

    EXPECT_FALSE(function_in_listing(objdump_fixture_listing(), "fixture_avx").has_value());
    EXPECT_FALSE(function_in_listing(objdump_fixture_listing(), "fixture_missing").has_value());
    EXPECT_FALSE(function_in_listing(objdump_fixture_listing(), "").has_value());
}

// Every function by name, each the same as on its own: catches the two readers disagreeing on
// where a function ends, and a function missed.
TEST(ObjdumpListing, EveryFunctionIsReadAsOnItsOwn) {
    const auto functions = functions_in_listing(objdump_fixture_listing());
    std::vector<std::string> names;
    for (const auto& [name, body] : functions) {
        names.push_back(name);
        const auto alone = function_in_listing(objdump_fixture_listing(), name);
        ASSERT_TRUE(alone.has_value()) << name;
        ASSERT_EQ(body.size(), alone->size()) << name;
        for (std::size_t i = 0; i < body.size(); ++i) {
            EXPECT_EQ(body[i].address, (*alone)[i].address) << name << " instruction " << i;
            EXPECT_EQ(body[i].text(), (*alone)[i].text()) << name << " instruction " << i;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"fixture_avx2", "fixture_avx512", "fixture_branchy", "fixture_noloop"}));
}

// An archive lists each member with its own file line and addresses from 0: catches members
// merged into one function, a member's lines read as instructions, and reading stopped at the
// first member.
TEST(ObjdumpListing, ReadsEachMemberOfAnArchive) {
    const std::string archive =
        "In archive kernels/libkernels.a:\n"
        "\n"
        "swap_bytes.S.o:     file format elf64-x86-64\n"
        "\n"
        "\n"
        "Disassembly of section .text:\n"
        "\n"
        "0000000000000000 <first>:\n"
        "   0:\txor    %eax,%eax\n"
        "   2:\tret\n"
        "\n"
        "swap_bytes_isa.S.o:     file format elf64-x86-64\n"
        "\n"
        "\n"
        "Disassembly of section .text:\n"
        "\n"
        "0000000000000000 <second>:\n"
        "   0:\tbswap  %rax\n"
        "   3:\tnop\n"
        "   4:\tret\n";
    const auto functions = functions_in_listing(archive);
    ASSERT_EQ(functions.size(), 2u);
    ASSERT_EQ(functions.count("first"), 1u);
    ASSERT_EQ(functions.count("second"), 1u);
    const FunctionListing& first = functions.at("first");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].text(), "xor %eax,%eax");
    const FunctionListing& second = functions.at("second");
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0].text(), "bswap %rax");
    EXPECT_EQ(second[0].address, 0u);
    EXPECT_TRUE(second[1].padding);
}

}  // namespace

// A function of this very program for objdump to find, whatever the path it is reached by.
extern "C" [[gnu::noinline]] unsigned objdump_listing_test_marker(unsigned x) {
    return x * 3 + 1;
}

namespace {

constexpr const char* MARKER_FUNCTION = "objdump_listing_test_marker";

void expect_marker_in(const std::string& binary) {
    const auto text = disassemble(binary, MARKER_FUNCTION);
    ASSERT_TRUE(text) << binary << ": " << text.error();
    const auto marker = function_in_listing(*text, MARKER_FUNCTION);
    ASSERT_TRUE(marker.has_value()) << binary << " has no " << MARKER_FUNCTION << " in:\n" << *text;
    // A sanitizer build may end the function with a call to its handler: the return is in it somewhere.
    EXPECT_TRUE(std::any_of(marker->begin(), marker->end(),
                            [](const Instruction& insn) { return insn.mnemonic.rfind("ret", 0) == 0; }))
        << binary << ": no return in " << MARKER_FUNCTION;
}

// The caller's own binary as /proc/self/exe, and a path a shell would split, expand or run
// (spaces, quotes, ';', "$(...)"): catches objdump handed /proc/self/exe, which is objdump itself,
// and a command line built for a shell.
TEST(ObjdumpListingTool, ListsAFileWhateverItsPath) {
    volatile auto keep = objdump_listing_test_marker;  // so that the linker keeps it
    (void)keep;
    expect_marker_in("/proc/self/exe");

    char folder[] = "/tmp/objdump_listing_test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::filesystem::path copy = std::filesystem::path(folder) / "a b;c'd\"$(false)";
    std::filesystem::copy_file("/proc/self/exe", copy);
    expect_marker_in(copy.string());
    std::filesystem::remove_all(folder);
}

// Catches a failure of objdump read as an empty listing, or reported on several lines.
TEST(ObjdumpListingTool, SaysWhyThereIsNoListing) {
    const auto text = disassemble("/nonexistent/binary", "");
    const std::string& why = text.error();
    EXPECT_FALSE(text) << *text;
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
}

}  // namespace
