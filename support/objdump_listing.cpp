/*
 * Gets a disassembly from objdump and turns such text into instructions, functions and loop spans.
 * disassemble returns the raw listing; function_in_listing picks one symbol's body from a listing
 * and functions_in_listing gathers bodies by name, both ending a body at the next header and
 * passing its lines to parse_instruction. loops_in then needs only a parsed body, using the jump
 * flags, targets and addresses filled in there.
 */
#include "support/objdump_listing.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "support/child_process.hpp"
#include "support/text.hpp"
#include "support/tool_path.hpp"

namespace {

bool is_prefix(const std::string& word) {
    static const char* const prefixes[] = {"data16", "data32", "addr32", "cs",  "ds",     "es",
                                           "ss",     "fs",     "gs",     "bnd", "notrack"};
    return std::find_if(std::begin(prefixes), std::end(prefixes), [&](const char* p) { return word == p; }) !=
               std::end(prefixes) ||
           word.rfind("rex", 0) == 0;
}

// Matches a line such as "1139 <main>:" in full: the name part must be exactly three characters
// longer than symbol, for the brackets and colon, so "main" does not match "<main_loop>:".
bool is_function_header(std::string_view line, std::string_view symbol) {
    line = trim(line);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || !parse_hex(line.substr(0, space))) {
        return false;
    }
    const std::string_view name = line.substr(space + 1);  // "<symbol>:"
    return name.size() == symbol.size() + 3 && name.front() == '<' && name.substr(name.size() - 2) == ">:" &&
           name.substr(1, symbol.size()) == symbol;
}

// Section headings count too, so a section's last function ends there.
bool is_any_header(std::string_view line) {
    line = trim(line);
    const std::size_t space = line.find(' ');
    return (space != std::string_view::npos && parse_hex(line.substr(0, space)) && line.size() > space + 3 &&
            line[space + 1] == '<' && line.substr(line.size() - 2) == ">:") ||
           line.rfind("Disassembly of section", 0) == 0;
}

}  // namespace

std::optional<Instruction> parse_instruction(std::string_view line) {
    const std::string_view body = trim(line);
    const std::size_t colon = body.find(":\t");
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    Instruction insn;
    const auto address = parse_hex(body.substr(0, colon));
    if (!address) {
        return std::nullopt;
    }
    insn.address = *address;
    std::string_view text = body.substr(colon + 2);
    // The note is cut first: it can hold a '<' of its own, which the search below would otherwise
    // take for a branch target's annotation.
    if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
        // "# 20c0 <MASK_BYTES_0_2>": objdump's note, not an operand, but it names what is loaded.
        const std::string_view note = text.substr(hash);
        if (const std::size_t open = note.find('<'); open != std::string_view::npos) {
            const std::string_view name = note.substr(open);
            insn.note_symbol = std::string(name.substr(0, name.find('>') + 1));
        }
        text = text.substr(0, hash);
    }
    if (const std::size_t open = text.find('<'); open != std::string_view::npos) {
        const std::string_view annotation = text.substr(open);  // "<swap_bytes_sse2+0x30>" after a target
        insn.symbol = std::string(annotation.substr(0, annotation.find('>') + 1));
        text = text.substr(0, open);
    }
    const std::vector<std::string> words = split_words(text);
    std::size_t i = 0;
    // "notrack jmp *%rax" gives the prefix notrack, the mnemonic jmp and the operands "*%rax". A
    // line of prefixes alone leaves the mnemonic empty and is marked as padding below.
    while (i < words.size() && is_prefix(words[i])) {
        insn.prefixes.push_back(words[i++]);
    }
    if (i < words.size()) {
        insn.mnemonic = words[i++];
    }
    for (; i < words.size(); ++i) {
        insn.operands += (insn.operands.empty() ? "" : " ") + words[i];
    }
    insn.padding = insn.mnemonic.empty() || insn.mnemonic.find("nop") != std::string::npos ||
                   (insn.mnemonic == "xchg" && insn.operands == "%ax,%ax");
    const std::string& m = insn.mnemonic;
    insn.jump = (!m.empty() && m[0] == 'j') || m.rfind("loop", 0) == 0;
    // Calls get a target but not the jump flag, so loops_in does not take a recursive call for a
    // loop.
    if (insn.jump || m.rfind("call", 0) == 0) {
        insn.target = parse_hex(insn.operands);  // nothing for "*%rax" and other indirect forms
    }
    return insn;
}

std::string Instruction::text_with(const std::string& other_operands) const {
    std::string text;
    for (const std::string& prefix : prefixes) {
        text += prefix + " ";
    }
    text += mnemonic;
    if (!other_operands.empty()) {
        text += " " + other_operands;
    }
    return text;
}

std::optional<FunctionListing> function_in_listing(std::string_view listing, std::string_view symbol) {
    const std::vector<std::string_view> lines = split_lines(listing);
    auto line =
        std::find_if(lines.begin(), lines.end(), [&](std::string_view l) { return is_function_header(l, symbol); });
    if (line == lines.end()) {
        return std::nullopt;
    }
    FunctionListing body;
    for (++line; line != lines.end() && !is_any_header(*line); ++line) {
        if (auto insn = parse_instruction(*line)) {
            body.push_back(std::move(*insn));
        }
    }
    return body;
}

// A loop is a jump back to an instruction of the same function. With instructions at 0x10, 0x14,
// 0x18 and 0x1b, the last being "jne 14", the span is {1, 3}. A jump to itself counts; a target
// outside the function or between instructions has no index and is dropped. Two jumps to one head
// give two spans, in the order of the jumps.
std::vector<LoopSpan> loops_in(const FunctionListing& function) {
    std::map<std::uint64_t, std::size_t> index_of;
    for (std::size_t i = 0; i < function.size(); ++i) {
        index_of.emplace(function[i].address, i);
    }
    std::vector<LoopSpan> loops;
    for (std::size_t end = 0; end < function.size(); ++end) {
        const Instruction& jump = function[end];
        if (!jump.jump || !jump.target || *jump.target > jump.address) {
            continue;
        }
        if (const auto head = index_of.find(*jump.target); head != index_of.end()) {
            loops.push_back({head->second, end});
        }
    }
    return loops;
}

std::map<std::string, FunctionListing> functions_in_listing(std::string_view listing) {
    std::map<std::string, FunctionListing> functions;
    // Points into the map, whose elements stay put when others are inserted. Lines before the
    // first header have no function to go to and are skipped.
    FunctionListing* current = nullptr;
    for (std::string_view line : split_lines(listing)) {
        if (is_any_header(line)) {
            const std::string_view header = trim(line);
            const std::size_t open = header.find('<');
            // For "1139 <main>:" the size is 12 and open is 5, so 12 - 5 - 3 = 4 characters are
            // taken, "main". A name met again adds to the same listing.
            current = open == std::string_view::npos
                          ? nullptr
                          : &functions[std::string(header.substr(open + 1, header.size() - open - 3))];
        } else if (current != nullptr) {
            if (auto insn = parse_instruction(line)) {
                current->push_back(std::move(*insn));
            }
        }
    }
    return functions;
}

Outcome<std::string> disassemble(const std::string& binary, const std::string& symbol) {
    const Outcome<std::string> objdump = find_gnu_objdump();
    if (!objdump) {
        return Failure{objdump.error()};
    }
    // /proc/self in objdump would be objdump; a file name that begins with '-' would be an option.
    std::string file = binary;
    // In process 42, "/proc/self/exe" becomes "/proc/42/exe"; "-x.o" becomes "./-x.o".
    const std::string self = "/proc/self/";
    if (file.rfind(self, 0) == 0) {
        file = "/proc/" + std::to_string(::getpid()) + "/" + file.substr(self.size());
    } else if (file.rfind('-', 0) == 0) {
        file = "./" + file;
    }
    std::vector<std::string> args = {*objdump, "-d", "--no-show-raw-insn"};
    if (!symbol.empty()) {
        args.push_back("--disassemble=" + symbol);
    }
    args.push_back(file);
    Outcome<ToolRun> run = run_tool(args);
    if (!run) {
        return Failure{run.error()};
    }
    if (run->exit_status != 0) {
        return Failure{first_error(*run)};  // objdump names itself
    }
    return std::move(run->out);
}
