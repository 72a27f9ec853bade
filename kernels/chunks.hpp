// The entry point's count is a size_t and the kernels' a 32-bit count: a longer array is swapped
// in chunks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.hpp"

// 2^31 elements (16 GiB): a multiple of every kernel's block, so each chunk starts at the first
// one's alignment and only the last chunk runs a tail.
constexpr std::uint32_t MAX_CHUNK = std::uint32_t{1} << 31;

// kernel over count elements, at most Chunk at a time; one call with 0 for an empty array.
template <std::uint32_t Chunk = MAX_CHUNK>
void swap_in_chunks(KernelFunction kernel, std::uint64_t* elements, std::size_t count) {
    while (count > Chunk) {
        kernel(elements, Chunk);
        elements += Chunk;
        count -= Chunk;
    }
    kernel(elements, static_cast<std::uint32_t>(count));
}
