#include "throughput/measure/memcpy_pass.hpp"

#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/tool_path.hpp"
#include "throughput/measure/passes.hpp"

namespace {

void* (*volatile c_library_memcpy)(void*, const void*, std::size_t) = std::memcpy;

// Bytes of memcpy's code read back: its entry, where every version handles the smallest sizes with
// its own vectors, and short of whatever function the library put after it.
constexpr std::uintptr_t ENTRY_BYTES = 256;

std::string hex(std::uintptr_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%jx", static_cast<std::uintmax_t>(value));
    return text;
}

}  // namespace

void outofplace_memcpy(std::uint64_t* buffer, std::uint32_t words) {
    c_library_memcpy(buffer, buffer + words, std::size_t{words} * 8);
}

unsigned memcpy_vector_bytes(unsigned widest) {
    void* const code = reinterpret_cast<void*>(c_library_memcpy);
    Dl_info where{};
    const Outcome<std::string> objdump = find_gnu_objdump();
    if (dladdr(code, &where) == 0 || where.dli_fname == nullptr || where.dli_fbase == nullptr || !objdump) {
        return widest;
    }
    // The library's addresses in its file are its addresses here less where it was loaded.
    const std::uintptr_t start =
        reinterpret_cast<std::uintptr_t>(code) - reinterpret_cast<std::uintptr_t>(where.dli_fbase);
    const Outcome<ToolRun> run = run_tool({*objdump, "-d", "--no-show-raw-insn", "--start-address=" + hex(start),
                                           "--stop-address=" + hex(start + ENTRY_BYTES), where.dli_fname});
    // A program's own PLT entry, or a listing without vectors, says nothing of the code behind it.
    if (!run || run->exit_status != 0 || run->out.find("mm") == std::string::npos) {
        return widest;
    }
    const unsigned bytes = widest_vector_in(run->out);
    return bytes <= widest ? bytes : widest;
}
