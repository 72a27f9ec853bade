// Highway's dynamic dispatch as passes of the other widths and placements, where the build found
// Highway (BSWAP_HAVE_HIGHWAY): pass(buffer, words), the source after the destination for a copy.
#pragma once

#include <cstddef>
#include <cstdint>

void highway_swap16(std::uint64_t* buffer, std::uint32_t words);
void highway_swap32(std::uint64_t* buffer, std::uint32_t words);
void highway_swap64(std::uint64_t* buffer, std::uint32_t words);
void highway_copy16(std::uint64_t* buffer, std::uint32_t words);
void highway_copy32(std::uint64_t* buffer, std::uint32_t words);
void highway_copy64(std::uint64_t* buffer, std::uint32_t words);

// The target Highway's dispatch runs here, e.g. "AVX3" or "AVX2": the best one this CPU supports
// among those built.
const char* highway_target();
