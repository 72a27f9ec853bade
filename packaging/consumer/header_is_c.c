/* The public header compiled as C, and the entry point called from C. */
#include <bswap/bswap.h>

void swap_from_c(uint64_t* elements, size_t count) {
    bswap_swap_bytes(elements, count);
}
