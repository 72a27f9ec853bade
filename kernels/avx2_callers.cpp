// Built with -mavx2: nothing but the calls, so nothing else here needs the CPU to have AVX2.
#include "kernels/avx2_callers.hpp"

#include "bswap/bswap.h"

#if !defined(__AVX2__)
#error "built without AVX2: the header's vector path would not be the one tested"
#endif

// Each wrapper hands its arguments on unchanged, so the header's vector path is compiled here with
// AVX2 while the callers can be built without it. With 2-byte elements the header's 2 KiB limit
// falls at 1024 elements.
void avx2_caller_swap16(void* elements, std::size_t count) {
    bswap_swap16(elements, count);
}
void avx2_caller_swap32(void* elements, std::size_t count) {
    bswap_swap32(elements, count);
}
// At 8 bytes each, 256 elements reach the 2 KiB limit.
void avx2_caller_swap64(void* elements, std::size_t count) {
    bswap_swap64(elements, count);
}
// The header's int result is passed back untouched, so callers can check it.
int avx2_caller_copy16(void* destination, const void* source, std::size_t count) {
    return bswap_copy16(destination, source, count);
}
int avx2_caller_copy32(void* destination, const void* source, std::size_t count) {
    return bswap_copy32(destination, source, count);
}
int avx2_caller_copy64(void* destination, const void* source, std::size_t count) {
    return bswap_copy64(destination, source, count);
}
