/* The bswap kernels library: reverses the byte order of each 64-bit element of an array, in place.
 *
 * A C header, usable from C and C++ alike: the kernels are assembly with C linkage, so plain C types
 * describe them exactly and a C program can call them as easily as a C++ one. The library itself is
 * built from C++ as well, so link with a C++ compiler driver (or add its runtime, e.g. -lstdc++).
 *
 * Every function here takes any 8-byte aligned pointer (16-byte for swap_bytes_sse2) and any count,
 * including 0, and touches no byte outside the count elements. */
#ifndef BSWAP_BSWAP_H
#define BSWAP_BSWAP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Swaps the bytes of count elements with the fastest kernel this CPU and OS can run, picked on the
 * first call: AVX-512 first where the core runs zmm code at its full clock, else AVX2 first. The
 * environment variable BSWAP_KERNEL, read on that call, names a kernel to use instead; a name that is
 * unknown, or a kernel this CPU cannot run or whose alignment is stricter than 8 bytes, is passed
 * over silently. Later calls cost one indirect call. Thread-safe. */
void bswap_swap_bytes(uint64_t* elements, size_t count);

/* The name of the kernel bswap_swap_bytes uses here, e.g. "swap_bytes_avx2". Thread-safe. */
const char* bswap_kernel_name(void);

/* Each kernel by name. A kernel that needs an instruction-set extension must only be called where
 * the CPU has it and the OS saves its registers; bswap_swap_bytes checks that for you. */

/* Scalar: two 32-bit BSWAPs per element. Any x86-64 CPU. */
void swap_bytes_reference(uint64_t* elements, uint32_t count);
/* SSE2 shifts, masks and PSHUFD. Any x86-64 CPU; elements must be 16-byte aligned. */
void swap_bytes_sse2(uint64_t* elements, uint32_t count);
/* Scalar: one 64-bit BSWAP per element. Any x86-64 CPU. */
void swap_bytes_bswap64(uint64_t* elements, uint32_t count);
/* Scalar: MOVBE loads. Needs MOVBE. */
void swap_bytes_movbe(uint64_t* elements, uint32_t count);
/* PSHUFB on xmm. Needs SSSE3. */
void swap_bytes_ssse3(uint64_t* elements, uint32_t count);
/* VPSHUFB on ymm. Needs AVX2 and the OS saving ymm state. */
void swap_bytes_avx2(uint64_t* elements, uint32_t count);
/* VPSHUFB on zmm. Needs AVX-512F and AVX-512BW and the OS saving zmm state. */
void swap_bytes_avx512(uint64_t* elements, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
