/* The bswap kernels library: reverses the byte order of each 16-, 32- or 64-bit element of an
 * array, in place or from a source to a destination, with the fastest kernel this CPU runs.
 *
 * A C header, usable from C and C++ alike; the library is C++ inside but needs nothing but the C
 * library (no C++ runtime: a C program links it with the C driver alone). Every name the library
 * exports starts with bswap_.
 *
 * - Pointers and counts: every function takes pointers of any byte alignment (a buffer read from
 *   a file or a socket may start anywhere) and any count, and touches no byte outside the count
 *   elements of each array. A count of 0 does nothing and reads no pointer: NULL is fine there (a
 *   copy returns 0).
 * - Aliasing: a swap takes one pointer and works in place. A copy's destination == source is the
 *   same as swapping in place; any other overlap of the two ranges is refused (see the copies).
 * - Threads: every function is thread-safe, the first call included; threads that make the first
 *   calls at once each choose the same kernels.
 * - Resources: no function allocates, throws or takes a lock, the first call included, and the
 *   library has no state to destroy at exit: every function may be called at any point of a
 *   program's life, from static constructors, atexit handlers (registered before or after the
 *   first call) and destructors of global objects included.
 * - Architectures: on x86-64, hand-written kernels for each instruction set, one chosen per CPU
 *   (below: the notes on instruction sets hold there); on any other CPU, one portable kernel per
 *   function (swap_bytes_portable, swap16_portable, ... copy64_portable), plain loops the compiler
 *   vectorises. The same functions and behaviour everywhere. */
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

/* Which kernel each function uses here. On x86-64 each function picks its kernel on the first call
 * of any function of the library: AVX-512 where it is known to win (AMD's Zen 4 and later), else
 * AVX2 (every Intel core), then SSSE3, then scalar code, the first the CPU and OS can run. Later
 * calls cost one indirect call.
 *
 * The environment variable BSWAP_KERNEL, read once, on that first call (a swap, a copy or a
 * bswap_kernel_* query, whichever comes first; a later change of it does nothing), names a level
 * to use instead, for every function: a level's name (scalar, ssse3, avx2, avx512), any kernel's
 * name (swap_bytes_avx2, swap16_avx2, copy16_scalar, copy16_avx2_stream, ...), or swap64_<level>
 * for swap_bytes_<level> (swap64_scalar is swap_bytes_bswap64: the scalar kernels of the other
 * widths are that level's), in any case of letters and with nothing around it (a space before or
 * after makes it unknown). BSWAP_KERNEL=avx2, swap_bytes_avx2 or copy16_avx2: AVX2 everywhere;
 * scalar, swap_bytes_bswap64 or copy16_scalar: scalar code everywhere. A named level holds at
 * every count (no AVX2 tier past the L2, no streaming stores). A name is honoured for every
 * function or for none: where any of its level's kernels cannot serve its function here (a level
 * this CPU or OS lacks, or swap_bytes_sse2, which needs aligned elements), it is refused for all.
 * An unknown or refused value prints one line on stderr, once per process:
 *   bswap: BSWAP_KERNEL="<value>": <why>; running <bswap_swap64's kernel>
 * (the value quoted, control bytes as \xNN, at most 64 bytes of it, then "..."), written without
 * allocating, and every function runs the library's own choice. Empty or unset: the library's
 * choice, silently. */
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
 * the L2 holds uses the AVX2 kernel; everywhere else one kernel serves every count. The names the
 * bswap_kernel_* functions return are static strings of the library: they live for the whole
 * process, and the caller never frees them. */
const char* bswap_kernel_for(bswap_function function, size_t count);

/* The same for a count that fits the core's caches: bswap_kernel_for(function, 0). */
const char* bswap_kernel_of(bswap_function function);

/* The name of the kernel bswap_swap64 and bswap_swap_bytes use, e.g. "swap_bytes_avx512". */
const char* bswap_kernel_name(void);

/* The same as the functions above, never inlined: the library's own code at every count, which
 * the functions above call past the sizes the header swaps in the caller (below). */
void bswap_library_swap16(void* elements, size_t count);
void bswap_library_swap32(void* elements, size_t count);
void bswap_library_swap64(void* elements, size_t count);
void bswap_library_swap_bytes(uint64_t* elements, size_t count);
int bswap_library_copy16(void* destination, const void* source, size_t count);
int bswap_library_copy32(void* destination, const void* source, size_t count);
int bswap_library_copy64(void* destination, const void* source, size_t count);

/* Small arrays are swapped by code the header puts in the caller, where GCC or Clang optimises:
 * there an out-of-line call and its dispatch cost more than the work (about 8 core cycles a call
 * against 2-3 for a loop the compiler inlines). Copies of up to 64 bytes and 64-bit swaps in place
 * of up to 64 bytes; 16- and 32-bit swaps in place of up to 16 bytes. Where the caller is built for
 * AVX2 (-mavx2, or -march=native on such a CPU) at -O2 or -O3, and not for size, arrays of up to
 * 2 KiB as well (in place past 1 KiB, or past 256 bytes of 64-bit elements, only at an address
 * that is a multiple of 64), in vectors of the width the compiler prefers for that target: up to
 * there the call costs a few cycles more than the caller's own vector loop, and from 4 KiB the
 * library's kernels are the faster. (At -O1 or -Og the compiler leaves that code scalar: define
 * BSWAP_NO_INLINE there.) The inline code does what the library does, the refusal of an
 * overlapping copy included, with the caller's own compiler and flags;
 * BSWAP_KERNEL and bswap_kernel_for speak of the library's kernels only. Taking a function's
 * address gives the library's function. Define BSWAP_NO_INLINE before including this header, or
 * call bswap_library_*, for the library's code at every count. */
#if defined(__GNUC__) && defined(__OPTIMIZE__) && !defined(BSWAP_NO_INLINE)
/* The bounds (measured on a Zen 5, g++ 12, at -O2 and at -O3 -march=native): up to 64 bytes the
 * loops cost no more than the call even where the compiler does not vectorise them, but in place
 * 16- and 32-bit elements one at a time do so only up to 16 bytes. */
#define BSWAP_INLINE_BYTES_ 64
#define BSWAP_INLINE_SWAP_BYTES_ 16

/* The pieces below are always inlined and never emitted: no symbol of theirs reaches a program. */
#define BSWAP_INLINE_PIECE_ extern __inline__ __attribute__((__gnu_inline__, __always_inline__))
#define BSWAP_INLINE_ extern __inline__ __attribute__((__gnu_inline__, __always_inline__))

/* Eight 16-bit elements: SSE2 on x86-64, the target's own vectors (or scalar code) elsewhere. */
typedef uint16_t bswap_inline_u16x8_ __attribute__((__vector_size__(16)));

/* count elements of `width` bytes from source to destination, the same or apart, each reversed:
 * the loop a caller would write; a copy's the compiler vectorises as it sees fit (at -O3). A copy of
 * 16-bit elements goes eight at a time first, and one of 32-bit elements two at a time (one BSWAP
 * and a rotate): one at a time is too slow for 64 bytes unless the compiler vectorises it. In place
 * 16- and 32-bit elements stay scalar, one at a time: a vector load waits longer for the last
 * call's vector store than a scalar load for a scalar store. Any byte alignment: every access goes
 * through memcpy. */
BSWAP_INLINE_PIECE_ void bswap_inline_reverse_(void* destination, const void* source, size_t count, unsigned width,
                                               int copying) {
    unsigned char* to = (unsigned char*)destination;
    const unsigned char* from = (const unsigned char*)source;
    size_t i = 0;
    if (width == 2 && copying) {
        for (; i + 8 <= count; i += 8) {
            bswap_inline_u16x8_ v;
            __builtin_memcpy(&v, from + 2 * i, 16);
            v = (v << 8) | (v >> 8);
            __builtin_memcpy(to + 2 * i, &v, 16);
        }
    }
    if (width == 4 && copying) {
        for (; i + 2 <= count; i += 2) {
            uint64_t pair;
            __builtin_memcpy(&pair, from + 4 * i, 8);
            pair = __builtin_bswap64(pair);
            pair = (pair >> 32) | (pair << 32);
            __builtin_memcpy(to + 4 * i, &pair, 8);
        }
    }
    for (; i < count; ++i) {
#if defined(__clang__)
        /* Clang turns even the 64-bit loop into masked vector loads and stores, slower than the
         * scalar loop (7 cycles for 16 bytes against 3). */
        if (!copying) {
#else
        if (!copying && width != 8) {
#endif
            /* Kept scalar: an index the compiler cannot see through is one it cannot vectorise. (Not
             * for 64-bit elements with g++, whose scalar epilogue the vectorised loop reaches first.) */
            __asm__("" : "+r"(i));
        }
        if (width == 2) {
            uint16_t element;
            __builtin_memcpy(&element, from + 2 * i, 2);
            element = __builtin_bswap16(element);
            __builtin_memcpy(to + 2 * i, &element, 2);
        } else if (width == 4) {
            uint32_t element;
            __builtin_memcpy(&element, from + 4 * i, 4);
            element = __builtin_bswap32(element);
            __builtin_memcpy(to + 4 * i, &element, 4);
        } else {
            uint64_t element;
            __builtin_memcpy(&element, from + 8 * i, 8);
            element = __builtin_bswap64(element);
            __builtin_memcpy(to + 8 * i, &element, 8);
        }
    }
}

#if defined(__AVX2__) && !defined(__OPTIMIZE_SIZE__)
/* With AVX2 the caller's own vectors, up to this many bytes. */
#define BSWAP_INLINE_VECTOR_BYTES_ 2048
typedef unsigned char bswap_inline_u8x16_ __attribute__((__vector_size__(16)));
typedef unsigned char bswap_inline_u8x32_ __attribute__((__vector_size__(32)));
/* The byte order that reverses each element of `width` bytes, in the low and the high 16 bytes. */
#define BSWAP_INLINE_ORDER2_ 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14
#define BSWAP_INLINE_ORDER2_HIGH_ 17, 16, 19, 18, 21, 20, 23, 22, 25, 24, 27, 26, 29, 28, 31, 30
#define BSWAP_INLINE_ORDER4_ 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12
#define BSWAP_INLINE_ORDER4_HIGH_ 19, 18, 17, 16, 23, 22, 21, 20, 27, 26, 25, 24, 31, 30, 29, 28
#define BSWAP_INLINE_ORDER8_ 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8
#define BSWAP_INLINE_ORDER8_HIGH_ 23, 22, 21, 20, 19, 18, 17, 16, 31, 30, 29, 28, 27, 26, 25, 24

BSWAP_INLINE_PIECE_ bswap_inline_u8x32_ bswap_inline_reverse32_(bswap_inline_u8x32_ v, unsigned width) {
#if defined(__clang__)
    if (width == 2) return __builtin_shufflevector(v, v, BSWAP_INLINE_ORDER2_, BSWAP_INLINE_ORDER2_HIGH_);
    if (width == 4) return __builtin_shufflevector(v, v, BSWAP_INLINE_ORDER4_, BSWAP_INLINE_ORDER4_HIGH_);
    return __builtin_shufflevector(v, v, BSWAP_INLINE_ORDER8_, BSWAP_INLINE_ORDER8_HIGH_);
#else
    const bswap_inline_u8x32_ order2 = {BSWAP_INLINE_ORDER2_, BSWAP_INLINE_ORDER2_HIGH_};
    const bswap_inline_u8x32_ order4 = {BSWAP_INLINE_ORDER4_, BSWAP_INLINE_ORDER4_HIGH_};
    const bswap_inline_u8x32_ order8 = {BSWAP_INLINE_ORDER8_, BSWAP_INLINE_ORDER8_HIGH_};
    if (width == 2) return __builtin_shuffle(v, order2);
    if (width == 4) return __builtin_shuffle(v, order4);
    return __builtin_shuffle(v, order8);
#endif
}

BSWAP_INLINE_PIECE_ bswap_inline_u8x16_ bswap_inline_reverse16_(bswap_inline_u8x16_ v, unsigned width) {
#if defined(__clang__)
    if (width == 2) return __builtin_shufflevector(v, v, BSWAP_INLINE_ORDER2_);
    if (width == 4) return __builtin_shufflevector(v, v, BSWAP_INLINE_ORDER4_);
    return __builtin_shufflevector(v, v, BSWAP_INLINE_ORDER8_);
#else
    const bswap_inline_u8x16_ order2 = {BSWAP_INLINE_ORDER2_};
    const bswap_inline_u8x16_ order4 = {BSWAP_INLINE_ORDER4_};
    const bswap_inline_u8x16_ order8 = {BSWAP_INLINE_ORDER8_};
    if (width == 2) return __builtin_shuffle(v, order2);
    if (width == 4) return __builtin_shuffle(v, order4);
    return __builtin_shuffle(v, order8);
#endif
}

/* bytes (16 to 63, a multiple of width) from source to destination, the same or apart: two 16- or
 * 32-byte vectors, the first and the last, which may overlap; both are read before either is
 * written, so in place too the overlap's bytes are the same either way. */
BSWAP_INLINE_PIECE_ void bswap_inline_vectors_(void* destination, const void* source, size_t bytes, unsigned width) {
    unsigned char* to = (unsigned char*)destination;
    const unsigned char* from = (const unsigned char*)source;
    if (bytes < 32) {
        bswap_inline_u8x16_ first;
        bswap_inline_u8x16_ last;
        __builtin_memcpy(&first, from, 16);
        __builtin_memcpy(&last, from + bytes - 16, 16);
        first = bswap_inline_reverse16_(first, width);
        last = bswap_inline_reverse16_(last, width);
        __builtin_memcpy(to, &first, 16);
        __builtin_memcpy(to + bytes - 16, &last, 16);
    } else {
        bswap_inline_u8x32_ first;
        bswap_inline_u8x32_ last;
        __builtin_memcpy(&first, from, 32);
        __builtin_memcpy(&last, from + bytes - 32, 32);
        first = bswap_inline_reverse32_(first, width);
        last = bswap_inline_reverse32_(last, width);
        __builtin_memcpy(to, &first, 32);
        __builtin_memcpy(to + bytes - 32, &last, 32);
    }
}

/* 64-byte blocks of elements, each block's elements all read and reversed, then all written,
 * spelled out element by element: so that at -O2 as at -O3 the compiler turns a block into vectors
 * of the width it prefers for the caller's target, as it does its own loops (two ymm for one
 * target, one zmm for another), and keeps them in registers (a loop over an array of them goes
 * through the stack). The last 64 bytes are read first the same way and written last, so they may
 * overlap the block before them, as the vectors above may. bytes is at least 64. */
#define BSWAP_INLINE_8_(X, k) X(k) X(k + 1) X(k + 2) X(k + 3) X(k + 4) X(k + 5) X(k + 6) X(k + 7)
#define BSWAP_INLINE_EACH8_(X) BSWAP_INLINE_8_(X, 0)
#define BSWAP_INLINE_EACH16_(X) BSWAP_INLINE_8_(X, 0) BSWAP_INLINE_8_(X, 8)
#define BSWAP_INLINE_EACH32_(X) \
    BSWAP_INLINE_8_(X, 0) BSWAP_INLINE_8_(X, 8) BSWAP_INLINE_8_(X, 16) BSWAP_INLINE_8_(X, 24)
#define BSWAP_INLINE_READ_(k) block[k] = BSWAP_INLINE_REVERSE_(BSWAP_INLINE_LOAD_(from + i + (k) * sizeof block[0]));
#define BSWAP_INLINE_WRITE_(k) __builtin_memcpy(to + i + (k) * sizeof block[0], &block[k], sizeof block[0]);
#define BSWAP_INLINE_READ_LAST_(k) \
    last[k] = BSWAP_INLINE_REVERSE_(BSWAP_INLINE_LOAD_(from + bytes - 64 + (k) * sizeof last[0]));
#define BSWAP_INLINE_WRITE_LAST_(k) __builtin_memcpy(to + bytes - 64 + (k) * sizeof last[0], &last[k], sizeof last[0]);
/* One element from any address, as a value: not copied into the array, whose reads the compiler
 * would merge into one copy through the stack. */
BSWAP_INLINE_PIECE_ uint16_t bswap_inline_load16_(const unsigned char* p) {
    uint16_t element;
    __builtin_memcpy(&element, p, 2);
    return element;
}
BSWAP_INLINE_PIECE_ uint32_t bswap_inline_load32_(const unsigned char* p) {
    uint32_t element;
    __builtin_memcpy(&element, p, 4);
    return element;
}
BSWAP_INLINE_PIECE_ uint64_t bswap_inline_load64_(const unsigned char* p) {
    uint64_t element;
    __builtin_memcpy(&element, p, 8);
    return element;
}
/* A word of whole elements of `width` bytes, each reversed in its place. */
BSWAP_INLINE_PIECE_ uint64_t bswap_inline_word64_(uint64_t word, unsigned width) {
    /* The low byte of each 16-bit element (spelled without a 64-bit constant, which C89 lacks). */
    const uint64_t low = (uint64_t)0x00ff00ffU << 32 | 0x00ff00ffU;
    if (width == 2) return ((word >> 8) & low) | ((word & low) << 8);
    word = __builtin_bswap64(word);
    return width == 4 ? (word >> 32) | (word << 32) : word;
}
BSWAP_INLINE_PIECE_ uint32_t bswap_inline_word32_(uint32_t word, unsigned width) {
    return width == 2 ? ((word >> 8) & 0x00ff00ffU) | ((word & 0x00ff00ffU) << 8) : __builtin_bswap32(word);
}
/* bytes (less than 64, a multiple of width) from source to destination, the same or apart, in
 * pieces that share no byte: 32, 16, 8, 4 and 2 bytes, each there or not, each read and then
 * written. In place, where a call's loads wait on the last call's stores of the same bytes, each
 * load then finds one store of just its bytes to take them from; two overlapping vectors instead
 * make the load of their shared bytes wait for both stores to reach the cache (at an odd address,
 * 62 bytes took 17 core cycles a call against 13 for 64 aligned bytes, and 254 took 19.6 against
 * 13; in pieces, 11 and 14.5). */
BSWAP_INLINE_PIECE_ void bswap_inline_pieces_(unsigned char* to, const unsigned char* from, size_t bytes,
                                              unsigned width) {
    size_t i = 0;
    if (bytes & 32) {
        bswap_inline_u8x32_ v;
        __builtin_memcpy(&v, from, 32);
        v = bswap_inline_reverse32_(v, width);
        __builtin_memcpy(to, &v, 32);
        i = 32;
    }
    if (bytes & 16) {
        bswap_inline_u8x16_ v;
        __builtin_memcpy(&v, from + i, 16);
        v = bswap_inline_reverse16_(v, width);
        __builtin_memcpy(to + i, &v, 16);
        i += 16;
    }
    if (bytes & 8) {
        const uint64_t word = bswap_inline_word64_(bswap_inline_load64_(from + i), width);
        __builtin_memcpy(to + i, &word, 8);
        i += 8;
    }
    if (width < 8 && (bytes & 4)) {
        const uint32_t word = bswap_inline_word32_(bswap_inline_load32_(from + i), width);
        __builtin_memcpy(to + i, &word, 4);
        i += 4;
    }
    if (width == 2 && (bytes & 2)) {
        const uint16_t element = __builtin_bswap16(bswap_inline_load16_(from + i));
        __builtin_memcpy(to + i, &element, 2);
    }
}

#define BSWAP_INLINE_BLOCKS_(name, type, width, each)                                           \
    BSWAP_INLINE_PIECE_ void name(unsigned char* to, const unsigned char* from, size_t bytes) { \
        type last[64 / width];                                                                  \
        size_t i;                                                                               \
        each(BSWAP_INLINE_READ_LAST_);                                                          \
        for (i = 0; i + 64 < bytes; i += 64) {                                                  \
            type block[64 / width];                                                             \
            each(BSWAP_INLINE_READ_);                                                           \
            each(BSWAP_INLINE_WRITE_);                                                          \
        }                                                                                       \
        each(BSWAP_INLINE_WRITE_LAST_);                                                         \
    }
/* In place: whole blocks one at a time, then the bytes past the last one in pieces. Nothing is held
 * across the loop: a last block read first and written last, as the copies hold it, makes each
 * call's first load wait for the last call's last store, and with some placements of the caller's
 * loop that halved the speed (2 KiB of 16-bit elements in 68 core cycles a call against 33 for the
 * same loop placed elsewhere); the compiler also keeps eight 64-bit elements held there on the
 * stack. The empty asm takes the block's address, so the compiler vectorises each block (one zmm,
 * or two ymm) but not the loop across blocks, whose checks and remainder cost more than the block
 * below 1 KiB; as an input alone it leaves the loop the shape of the compiler's own: one load, one
 * shuffle, one store, one add and the compare. Returns the end of the whole blocks. */
#define BSWAP_INLINE_SWAP_BLOCKS_(name, type, width, each)                                 \
    BSWAP_INLINE_PIECE_ unsigned char* name(unsigned char* to, const unsigned char* end) { \
        for (; to != end; to += 64) {                                                      \
            type block[64 / width];                                                        \
            const unsigned char* const from = to;                                          \
            const size_t i = 0;                                                            \
            __asm__ __volatile__("" : : "r"(to));                                          \
            each(BSWAP_INLINE_READ_);                                                      \
            each(BSWAP_INLINE_WRITE_);                                                     \
        }                                                                                  \
        return to;                                                                         \
    }
/* Both, for each width. */
#define BSWAP_INLINE_REVERSE_ __builtin_bswap16
#define BSWAP_INLINE_LOAD_ bswap_inline_load16_
BSWAP_INLINE_BLOCKS_(bswap_inline_blocks16_, uint16_t, 2, BSWAP_INLINE_EACH32_)
BSWAP_INLINE_SWAP_BLOCKS_(bswap_inline_swap_blocks16_, uint16_t, 2, BSWAP_INLINE_EACH32_)
#undef BSWAP_INLINE_REVERSE_
#undef BSWAP_INLINE_LOAD_
#define BSWAP_INLINE_REVERSE_ __builtin_bswap32
#define BSWAP_INLINE_LOAD_ bswap_inline_load32_
BSWAP_INLINE_BLOCKS_(bswap_inline_blocks32_, uint32_t, 4, BSWAP_INLINE_EACH16_)
BSWAP_INLINE_SWAP_BLOCKS_(bswap_inline_swap_blocks32_, uint32_t, 4, BSWAP_INLINE_EACH16_)
#undef BSWAP_INLINE_REVERSE_
#undef BSWAP_INLINE_LOAD_
#define BSWAP_INLINE_REVERSE_ __builtin_bswap64
#define BSWAP_INLINE_LOAD_ bswap_inline_load64_
BSWAP_INLINE_BLOCKS_(bswap_inline_blocks64_, uint64_t, 8, BSWAP_INLINE_EACH8_)
BSWAP_INLINE_SWAP_BLOCKS_(bswap_inline_swap_blocks64_, uint64_t, 8, BSWAP_INLINE_EACH8_)
#undef BSWAP_INLINE_REVERSE_
#undef BSWAP_INLINE_LOAD_

#undef BSWAP_INLINE_8_
#undef BSWAP_INLINE_EACH8_
#undef BSWAP_INLINE_EACH16_
#undef BSWAP_INLINE_EACH32_
#undef BSWAP_INLINE_READ_
#undef BSWAP_INLINE_WRITE_
#undef BSWAP_INLINE_READ_LAST_
#undef BSWAP_INLINE_WRITE_LAST_
#undef BSWAP_INLINE_BLOCKS_
#undef BSWAP_INLINE_SWAP_BLOCKS_

/* bytes (17 to BSWAP_INLINE_VECTOR_BYTES_, a multiple of width) in the caller's vectors. */
BSWAP_INLINE_PIECE_ void bswap_inline_medium_(void* destination, const void* source, size_t bytes, unsigned width,
                                              int copying) {
    unsigned char* to = (unsigned char*)destination;
    const unsigned char* from = (const unsigned char*)source;
    if (!copying) {
        /* In place, what follows the whole blocks goes in pieces rather than in a last block that
         * overlaps the one before it, as the pieces say why. */
        unsigned char* const end = to + (bytes & ~(size_t)63);
        unsigned char* const rest = width == 2   ? bswap_inline_swap_blocks16_(to, end)
                                    : width == 4 ? bswap_inline_swap_blocks32_(to, end)
                                                 : bswap_inline_swap_blocks64_(to, end);
        if ((bytes & 63) != 0) bswap_inline_pieces_(rest, rest, bytes & 63, width);
    } else if (bytes < 64) {
        bswap_inline_vectors_(to, from, bytes, width);
    } else if (width == 2) {
        bswap_inline_blocks16_(to, from, bytes);
    } else if (width == 4) {
        bswap_inline_blocks32_(to, from, bytes);
    } else {
        bswap_inline_blocks64_(to, from, bytes);
    }
}
#undef BSWAP_INLINE_ORDER2_
#undef BSWAP_INLINE_ORDER2_HIGH_
#undef BSWAP_INLINE_ORDER4_
#undef BSWAP_INLINE_ORDER4_HIGH_
#undef BSWAP_INLINE_ORDER8_
#undef BSWAP_INLINE_ORDER8_HIGH_
#define BSWAP_INLINE_MOST_BYTES_ BSWAP_INLINE_VECTOR_BYTES_
#else
#define BSWAP_INLINE_MOST_BYTES_ BSWAP_INLINE_BYTES_
#endif

/* count elements of `width` bytes in place (copying == 0) or from source to destination: the
 * caller's code up to the bounds above, the library's past them. */
BSWAP_INLINE_PIECE_ int bswap_inline_small_(void* destination, const void* source, size_t count, unsigned width,
                                            int copying) {
#if defined(BSWAP_INLINE_VECTOR_BYTES_)
    /* With vectors, copies past 16 bytes go in them. */
    const size_t scalar_bytes = !copying && width == 8 ? BSWAP_INLINE_BYTES_ : BSWAP_INLINE_SWAP_BYTES_;
#else
    const size_t scalar_bytes = copying || width == 8 ? BSWAP_INLINE_BYTES_ : BSWAP_INLINE_SWAP_BYTES_;
#endif
    if (count <= scalar_bytes / width) {
        bswap_inline_reverse_(destination, source, count, width, copying);
        return 1;
    }
#if defined(BSWAP_INLINE_VECTOR_BYTES_)
    /* In place at an address that is not a multiple of 64, past 1 KiB (past 256 bytes for 64-bit
     * elements), the library's: its kernels store only aligned vectors there, where every vector
     * here would split two cache lines, each load waiting on the last call's split stores (2 KiB of
     * 16-bit elements at an odd address: 64 core cycles a call here, 40 there; 1 KiB: 32 and 30;
     * 1 KiB of 64-bit elements: 32-34 and 30). */
    if (!copying && count > (width == 8 ? 256 : 1024) / width && ((uintptr_t)destination & 63) != 0) return 0;
    if (count <= BSWAP_INLINE_VECTOR_BYTES_ / width) {
        bswap_inline_medium_(destination, source, count * width, width, copying);
        return 1;
    }
#endif
    return 0;
}

/* The library's overlap rule: ranges of bytes bytes that overlap without being the same. */
BSWAP_INLINE_PIECE_ int bswap_inline_overlap_(const void* destination, const void* source, size_t bytes) {
    const uintptr_t difference = (uintptr_t)destination - (uintptr_t)source;
    return bytes != 0 && difference != 0 && difference + (bytes - 1) < 2 * bytes - 1;
}

/* A copy: refused where the ranges overlap without being the same, as the library refuses it.
 * Returns 1 where it was done here (or refused), 0 where the library must do it. */
BSWAP_INLINE_PIECE_ int bswap_inline_copy_(int* result, void* destination, const void* source, size_t count,
                                           unsigned width) {
    if (count > BSWAP_INLINE_MOST_BYTES_ / width) {
        return 0;
    }
    if (bswap_inline_overlap_(destination, source, count * width)) {
        *result = -1;
        return 1;
    }
    *result = 0;
    return bswap_inline_small_(destination, source, count, width, 1);
}

BSWAP_INLINE_ void bswap_swap16(void* elements, size_t count) {
    if (!bswap_inline_small_(elements, elements, count, 2, 0)) bswap_library_swap16(elements, count);
}
BSWAP_INLINE_ void bswap_swap32(void* elements, size_t count) {
    if (!bswap_inline_small_(elements, elements, count, 4, 0)) bswap_library_swap32(elements, count);
}
BSWAP_INLINE_ void bswap_swap64(void* elements, size_t count) {
    if (!bswap_inline_small_(elements, elements, count, 8, 0)) bswap_library_swap64(elements, count);
}
BSWAP_INLINE_ void bswap_swap_bytes(uint64_t* elements, size_t count) {
    if (!bswap_inline_small_(elements, elements, count, 8, 0)) bswap_library_swap_bytes(elements, count);
}
BSWAP_INLINE_ int bswap_copy16(void* destination, const void* source, size_t count) {
    int result;
    return bswap_inline_copy_(&result, destination, source, count, 2)
               ? result
               : bswap_library_copy16(destination, source, count);
}
BSWAP_INLINE_ int bswap_copy32(void* destination, const void* source, size_t count) {
    int result;
    return bswap_inline_copy_(&result, destination, source, count, 4)
               ? result
               : bswap_library_copy32(destination, source, count);
}
BSWAP_INLINE_ int bswap_copy64(void* destination, const void* source, size_t count) {
    int result;
    return bswap_inline_copy_(&result, destination, source, count, 8)
               ? result
               : bswap_library_copy64(destination, source, count);
}
#undef BSWAP_INLINE_
#undef BSWAP_INLINE_PIECE_
#undef BSWAP_INLINE_BYTES_
#undef BSWAP_INLINE_SWAP_BYTES_
#undef BSWAP_INLINE_MOST_BYTES_
#ifdef BSWAP_INLINE_VECTOR_BYTES_
#undef BSWAP_INLINE_VECTOR_BYTES_
#endif
#endif

#ifdef __cplusplus
}
#endif

#endif
