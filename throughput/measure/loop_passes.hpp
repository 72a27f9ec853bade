// The compiler's loops beside the ones of compiler_bswap64.cpp: each loop inlined in a small-call
// region's loop of calls (compiled_loops.cpp, by the build's compiler), and where the build found
// clang++ (BSWAP_HAVE_CLANG_LOOPS), clang++'s build of the same loops, out of line and inlined.
#pragma once

#include <cstdint>
#include <vector>

#include "throughput/measure/passes.hpp"

extern "C" {
std::uint64_t compiler_inlined_bswap64_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t compiler_inlined_swap16_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t compiler_inlined_swap32_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t compiler_inlined_copy16_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t compiler_inlined_copy32_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t compiler_inlined_copy64_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
#if BSWAP_HAVE_CLANG_LOOPS
void compiler_clang_bswap64(std::uint64_t* elements, std::uint32_t count);
void compiler_clang_swap16(std::uint64_t* buffer, std::uint32_t words);
void compiler_clang_swap32(std::uint64_t* buffer, std::uint32_t words);
void compiler_clang_copy16(std::uint64_t* buffer, std::uint32_t words);
void compiler_clang_copy32(std::uint64_t* buffer, std::uint32_t words);
void compiler_clang_copy64(std::uint64_t* buffer, std::uint32_t words);
std::uint64_t compiler_clang_inlined_bswap64_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t compiler_clang_inlined_swap16_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t compiler_clang_inlined_swap32_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t compiler_clang_inlined_copy16_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t compiler_clang_inlined_copy32_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t compiler_clang_inlined_copy64_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
#endif
}

// A region function's symbol is its pass's name with this suffix.
inline constexpr const char* REGION_SUFFIX = "_region";

// Each width and placement's loop inlined in the loop of calls, in the library's order of families
// with the 64-bit in-place one first: the build's compiler's (compiler_inlined_swap16 ...), then
// clang++'s (compiler_clang_inlined_swap16 ...) where the build has them.
std::vector<Pass> inlined_loop_passes();

// clang++'s out-of-line loops, compiler_clang_bswap64 first, then the other widths and placements
// (compiler_clang_swap16 ...); none where the build found no clang++.
std::vector<Pass> clang_loop_passes();

// `passes` with each of clang_loop_passes() right after the last compiler's loop of its width and
// placement among them, so that the two compilers' rows sit together (where the family has none
// there, after its last pass; where it has no pass, at the end).
std::vector<Pass> with_clang_loops(std::vector<Pass> passes);
