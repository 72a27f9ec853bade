// In-place reversal of the byte order of each 64-bit element; implemented in swap_bytes.S.
#pragma once

#include <cstdint>

extern "C" {

// Scalar baseline: per element two 32-bit loads, two BSWAPs and two crossed 32-bit stores.
void swap_bytes_reference(std::uint64_t* elements, std::uint32_t count);

// SSE2 kernel, eight elements per loop iteration plus a scalar tail. elements must be 16-byte
// aligned.
void swap_bytes_sse2(std::uint64_t* elements, std::uint32_t count);

// 16-byte aligned lane masks used by swap_bytes_sse2: 0x00FF00FF and 0xFF00FF00 in every lane.
extern const std::uint32_t MASK_BYTES_0_2[4];
extern const std::uint32_t MASK_BYTES_1_3[4];
}
