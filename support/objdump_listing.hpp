// Reading GNU objdump's AT&T listing (`objdump -d --no-show-raw-insn`): the one reader of machine
// code for the machine-code tests and the llvm-mca predictions alike.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/outcome.hpp"

struct Instruction {
    std::uint64_t address = 0;
    std::vector<std::string> prefixes;    // "data16", "cs", "bnd", ... before the mnemonic
    std::string mnemonic;                 // empty for a line of prefixes only
    std::string operands;                 // AT&T, without objdump's "# ..." and "<sym+off>"
    std::string symbol;                   // objdump's "<sym+off>" after a branch target, if any
    std::string note_symbol;              // "<sym>" of objdump's "# 20c0 <sym>" note on a RIP operand
    std::optional<std::uint64_t> target;  // of a direct jump or call
    bool padding = false;                 // a NOP of any form, or prefixes alone
    bool jump = false;                    // a jump (not a call)

    // Prefixes, mnemonic and operands, single-spaced: "vpshufb %ymm4,%ymm0,%ymm0".
    std::string text() const { return text_with(operands); }
    // The same with other operands (a branch target as a label).
    std::string text_with(const std::string& other_operands) const;
};

using FunctionListing = std::vector<Instruction>;

// "    15e0:\tsub    $0x8,%ecx" (and the rest of objdump's line) as an instruction.
std::optional<Instruction> parse_instruction(std::string_view line);

// The instructions of `symbol` in the listing, in address order, padding included; nothing if
// the listing has no such function.
std::optional<FunctionListing> function_in_listing(std::string_view listing, std::string_view symbol);

// A loop of a function: the instructions from `head` to `end` inclusive (indexes into the
// function), where `end` is a direct jump back to `head`.
struct LoopSpan {
    std::size_t head = 0;
    std::size_t end = 0;
};

// Every loop closed by a backward direct jump to one of the function's own instructions, in the
// order of the jumps. A jump out of the function or into the middle of an instruction closes none.
std::vector<LoopSpan> loops_in(const FunctionListing& function);

// Every function of the listing by name, padding included.
std::map<std::string, FunctionListing> functions_in_listing(std::string_view listing);

// GNU objdump's listing of `binary` (only `symbol` when it is not empty), run without a shell; else
// why there is none.
Outcome<std::string> disassemble(const std::string& binary, const std::string& symbol);
