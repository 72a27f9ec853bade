// Reversal of the byte order of each element of an array: the in-place 64-bit kernels the suite
// times (swap_bytes.S, swap_bytes_isa.S), and the kernels of the other widths and placements
// (swap_bytes_isa.S, scalar_kernels.S), and the copies with streaming stores (streaming_copy.S).
#pragma once

#include <cstddef>
#include <cstdint>

// The in-place 64-bit kernels' signature, and every pass the suite times has it too.
using KernelFunction = void (*)(std::uint64_t* elements, std::uint32_t count);
// In place at 16 and 32 bits, and from a source to a destination at every width: any byte
// alignment, any count.
using SwapFunction = void (*)(void* elements, std::size_t count);
// A copy returns 0, so that the library's entry points can jump to it and return what it returns.
using CopyFunction = int (*)(void* destination, const void* source, std::size_t count);

extern "C" {

// Scalar baseline: per element two 32-bit loads, two BSWAPs and two crossed 32-bit stores.
void swap_bytes_reference(std::uint64_t* elements, std::uint32_t count);

// SSE2 kernel, eight elements per loop iteration plus a scalar tail. elements must be 16-byte
// aligned.
void swap_bytes_sse2(std::uint64_t* elements, std::uint32_t count);

// One kernel per instruction-set extension (swap_bytes_isa.S). Each takes any pointer, of any byte
// alignment, and any count; kernel_table.hpp says which CPU features each one needs.

// Scalar: one 64-bit load, BSWAP and store per element, 16 elements per loop iteration.
void swap_bytes_bswap64(std::uint64_t* elements, std::uint32_t count);

// Scalar: MOVBE load and a plain store per element, 16 elements per loop iteration. Needs MOVBE.
void swap_bytes_movbe(std::uint64_t* elements, std::uint32_t count);

// PSHUFB on xmm, legacy encoding, eight vectors (16 elements) per loop iteration. Needs SSSE3.
void swap_bytes_ssse3(std::uint64_t* elements, std::uint32_t count);

// VPSHUFB on ymm, eight vectors (32 elements) per loop iteration. Needs AVX2 and OS ymm state.
void swap_bytes_avx2(std::uint64_t* elements, std::uint32_t count);

// VPSHUFB on zmm, eight vectors (64 elements) per loop iteration. Needs AVX-512F/BW and OS zmm state.
void swap_bytes_avx512(std::uint64_t* elements, std::uint32_t count);

// In place, 16- and 32-bit elements: scalar (ROL 8 / BSWAP r32), then PSHUFB on xmm, ymm, zmm.
void swap16_scalar(void* elements, std::size_t count);
void swap16_ssse3(void* elements, std::size_t count);
void swap16_avx2(void* elements, std::size_t count);
void swap16_avx512(void* elements, std::size_t count);
void swap32_scalar(void* elements, std::size_t count);
void swap32_ssse3(void* elements, std::size_t count);
void swap32_avx2(void* elements, std::size_t count);
void swap32_avx512(void* elements, std::size_t count);

// From a source to a destination, each width: the same four levels.
int copy16_scalar(void* destination, const void* source, std::size_t count);
int copy16_ssse3(void* destination, const void* source, std::size_t count);
int copy16_avx2(void* destination, const void* source, std::size_t count);
int copy16_avx512(void* destination, const void* source, std::size_t count);
int copy32_scalar(void* destination, const void* source, std::size_t count);
int copy32_ssse3(void* destination, const void* source, std::size_t count);
int copy32_avx2(void* destination, const void* source, std::size_t count);
int copy32_avx512(void* destination, const void* source, std::size_t count);
int copy64_scalar(void* destination, const void* source, std::size_t count);
int copy64_ssse3(void* destination, const void* source, std::size_t count);
int copy64_avx2(void* destination, const void* source, std::size_t count);
int copy64_avx512(void* destination, const void* source, std::size_t count);

// The same copies with non-temporal stores and an SFENCE before returning (streaming_copy.S), for
// data past the last-level cache; a destination that is not element-aligned goes to the level's
// own copy above.
int copy16_ssse3_stream(void* destination, const void* source, std::size_t count);
int copy16_avx2_stream(void* destination, const void* source, std::size_t count);
int copy16_avx512_stream(void* destination, const void* source, std::size_t count);
int copy32_ssse3_stream(void* destination, const void* source, std::size_t count);
int copy32_avx2_stream(void* destination, const void* source, std::size_t count);
int copy32_avx512_stream(void* destination, const void* source, std::size_t count);
int copy64_ssse3_stream(void* destination, const void* source, std::size_t count);
int copy64_avx2_stream(void* destination, const void* source, std::size_t count);
int copy64_avx512_stream(void* destination, const void* source, std::size_t count);

// 64-byte aligned PSHUFB control shared by the three PSHUFB kernels: byte k of each 8-byte element
// takes byte 7 - k.
extern const std::uint8_t BYTE_REVERSAL_MASK[64];
// The same for 32- and 16-bit elements: byte k of each element takes byte 3 - k, or 1 - k.
extern const std::uint8_t BYTE_REVERSAL_MASK_32[64];
extern const std::uint8_t BYTE_REVERSAL_MASK_16[64];

// 16-byte aligned lane masks used by swap_bytes_sse2: 0x00FF00FF and 0xFF00FF00 in every lane.
extern const std::uint32_t MASK_BYTES_0_2[4];
extern const std::uint32_t MASK_BYTES_1_3[4];
}
