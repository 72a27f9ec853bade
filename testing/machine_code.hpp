// A built binary's machine code for the machine-code tests: its functions as GNU objdump lists them,
// read through support/objdump_listing (the predictor's own reader, no shell), padding left out.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/objdump_listing.hpp"
#include "support/outcome.hpp"

using Functions = std::map<std::string, FunctionListing>;

// Every function of `binary` without its padding: the alignment NOPs the assembler places are not
// the code under test, nor is the jump over them that it places before a long run of them (a
// page-aligned function's): a jump, right after a return, to the end of the function or beyond.
// Else why objdump cannot list it.
inline Outcome<Functions> functions_without_padding(const std::string& binary) {
    const Outcome<std::string> text = disassemble(binary, "");
    if (!text) {
        return Failure{text.error()};
    }
    Functions functions = functions_in_listing(*text);
    for (auto& entry : functions) {
        FunctionListing& f = entry.second;
        const std::uint64_t end = f.empty() ? 0 : f.back().address;
        std::erase_if(f, [](const Instruction& insn) { return insn.padding; });
        const std::size_t n = f.size();
        if (n >= 2 && f[n - 2].mnemonic == "ret" && f[n - 1].mnemonic == "jmp" && f[n - 1].target &&
            *f[n - 1].target > end) {
            f.pop_back();
        }
    }
    return functions;
}

// The instructions of each loop of a function, from its head to its backward jump inclusive, in
// the order of the jumps.
inline std::vector<FunctionListing> loops_of(const FunctionListing& f) {
    std::vector<FunctionListing> loops;
    for (const LoopSpan& span : loops_in(f)) {
        loops.emplace_back(f.begin() + static_cast<std::ptrdiff_t>(span.head),
                           f.begin() + static_cast<std::ptrdiff_t>(span.end) + 1);
    }
    return loops;
}

// Addresses, instructions and branch targets' symbols, one a line, for failure messages.
inline std::string listing(const FunctionListing& f) {
    std::string out;
    char address[32];
    for (const Instruction& insn : f) {
        std::snprintf(address, sizeof address, "  %llx: ", static_cast<unsigned long long>(insn.address));
        out += address + insn.text() + " " + insn.symbol + insn.note_symbol + "\n";
    }
    return out;
}

// The functions of the binary at `Binary`, listed on first use and kept for the whole test program.
template <const char* Binary>
class MachineCodeTest : public ::testing::Test {
protected:
    // The function's instructions; a test failure, with objdump's reason if it failed, when the
    // binary has no such function.
    static const FunctionListing& function(const std::string& name) {
        static const FunctionListing none;
        const Read& read = binary();
        const auto it = read.functions.find(name);
        if (it == read.functions.end()) {
            ADD_FAILURE() << "no function " << name << " in " << Binary << (read.why.empty() ? "" : ": " + read.why);
            return none;
        }
        return it->second;
    }

private:
    struct Read {
        Functions functions;
        std::string why;
    };
    static const Read& binary() {
        static const Read read = [] {
            Read r;
            if (Outcome<Functions> listed = functions_without_padding(Binary)) {
                r.functions = std::move(*listed);
            } else {
                r.why = listed.error();
            }
            return r;
        }();
        return read;
    }
};
