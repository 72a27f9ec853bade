// The library's entry points timed as a program calls them: a direct call in a loop of calls
// between the region's readings, so that a small call's row costs what a decoder's call costs and
// not also the suite's call of a pass around it (an indirect call and a jump, about a tick).
#pragma once

#include <cstdint>

#include "throughput/measure/passes.hpp"

extern "C" {
std::uint64_t entry_swap_bytes_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t entry_swap16_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t entry_swap32_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t entry_copy16_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t entry_copy32_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t entry_copy64_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);

std::uint64_t entry_swap64_unaligned_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t entry_swap16_unaligned_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t entry_swap32_unaligned_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t entry_copy16_unaligned_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t entry_copy32_unaligned_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
std::uint64_t entry_copy64_unaligned_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls);
}

// The region of the entry point of `function` (a bswap_function) on aligned data.
RegionFunction entry_region(int function);
// The same on the unaligned passes' data.
RegionFunction entry_unaligned_region(int function);
