/* The bswap kernels library: reverses the byte order of each 16-, 32- or 64-bit element of an
 * array, in place or from a source to a destination, with the fastest kernel this CPU runs.
 *
 * A C header, usable from C and C++ alike. Every function takes pointers of any byte alignment
 * (a buffer read from a file or a socket may start anywhere) and any count, 0 included, touches no
 * byte outside the count elements of each array, allocates nothing and is thread-safe. Every name
 * the library exports starts with bswap_. */
#ifndef BSWAP_BSWAP_H
#define BSWAP_BSWAP_H

#include <stddef.h>
#include <stdint.h>

#define BSWAP_VERSION_MAJOR 0
#define BSWAP_VERSION_MINOR 2
#define BSWAP_VERSION_PATCH 0
/* One number to compare against: 0x000200 for 0.2.0. */
#define BSWAP_VERSION ((BSWAP_VERSION_MAJOR << 16) | (BSWAP_VERSION_MINOR << 8) | BSWAP_VERSION_PATCH)
#define BSWAP_VERSION_STRING "0.2.0"

#ifdef __cplusplus
extern "C" {
#endif

/* In place: reverses the bytes of each of count elements at elements. */
void bswap_swap16(void* elements, size_t count);
void bswap_swap32(void* elements, size_t count);
void bswap_swap64(void* elements, size_t count);

/* From source to destination: destination element i is source element i with its bytes reversed;
 * the source is not written. destination == source is the same as swapping in place. Any other
 * overlap of the two ranges of count elements is refused: the function returns -1 and writes
 * nothing; so is a count of more bytes than half the address space, which no array has. Otherwise
 * it returns 0. */
int bswap_copy16(void* destination, const void* source, size_t count);
int bswap_copy32(void* destination, const void* source, size_t count);
int bswap_copy64(void* destination, const void* source, size_t count);

/* The same as bswap_swap64, with a typed pointer. bswap_swap64 on elements that are not 8-byte
 * aligned runs bswap_copy64's kernel with the source as the destination, which stores only aligned
 * vectors there (bswap_kernel_for(BSWAP_COPY64, count) names it). */
void bswap_swap_bytes(uint64_t* elements, size_t count);

/* Which kernel each function uses here. Each function picks its kernel on its first call: AVX-512
 * where it is known to win (AMD's Zen 4 and later), else AVX2 (every Intel core), then SSSE3, then
 * scalar code, the first the CPU and OS can run. The environment variable BSWAP_KERNEL, read on that call, names a
 * kernel to use instead: a kernel of any width or placement picks that kernel's level for every
 * function (BSWAP_KERNEL=swap_bytes_avx2 or copy16_avx2: AVX2 everywhere; swap_bytes_bswap64 or
 * copy16_scalar: scalar code everywhere). A name that is unknown, or a level this CPU cannot run,
 * is passed over silently. Later calls cost one indirect call. */
typedef enum bswap_function {
    BSWAP_SWAP16,
    BSWAP_SWAP32,
    BSWAP_SWAP64,
    BSWAP_COPY16,
    BSWAP_COPY32,
    BSWAP_COPY64
} bswap_function;

/* The name of the kernel the function uses on count elements, e.g. "copy16_avx512"; NULL for a
 * value that is not a bswap_function. Where a core's copies with AVX-512 stores run slower than
 * AVX2 ones once the data is larger than its L2 cache (on AMD's Zen 5), a copy of more bytes than
 * the L2 holds uses the AVX2 kernel; everywhere else one kernel serves every count. */
const char* bswap_kernel_for(bswap_function function, size_t count);

/* The same for a count that fits the core's caches: bswap_kernel_for(function, 0). */
const char* bswap_kernel_of(bswap_function function);

/* The name of the kernel bswap_swap64 and bswap_swap_bytes use, e.g. "swap_bytes_avx512". */
const char* bswap_kernel_name(void);

#ifdef __cplusplus
}
#endif

#endif
