/* The public header compiled as C, and the entry point called from C. */
#include <bswap/bswap.h>

void swap_from_c(uint64_t* elements, size_t count) {
    bswap_swap_bytes(elements, count);
}

/* A big-endian 16-bit buffer at an odd offset, decoded into an array of its own. */
int copies_from_c(void) {
    const unsigned char wire[] = {0xff, 0x12, 0x34, 0xab, 0xcd};
    uint16_t samples[2];
    if (bswap_copy16(samples, wire + 1, 2) != 0) {
        return 0;
    }
    return samples[0] == 0x1234 && samples[1] == 0xabcd;
}
