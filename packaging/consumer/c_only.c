/* A C program with no C++ in it, linked by the C driver: what the library needs beyond libc must
 * come from its package files. Decodes a big-endian 16-bit buffer at an odd offset and swaps 32-
 * and 64-bit arrays, against values written out by hand. */
#include <bswap/bswap.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    const unsigned char wire[] = {0x00, 0x12, 0x34, 0xab, 0xcd, 0x01, 0x02};
    uint16_t samples[3];
    uint32_t words[2] = {0x11223344u, 0xa1b2c3d4u};
    uint64_t longs[1] = {0x0102030405060708u};
    if (bswap_copy16(samples, wire + 1, 3) != 0 || samples[0] != 0x1234 || samples[1] != 0xabcd ||
        samples[2] != 0x0102) {
        fprintf(stderr, "bswap_copy16 (%s) did not decode the buffer\n", bswap_kernel_of(BSWAP_COPY16));
        return 1;
    }
    bswap_swap32(words, 2);
    bswap_swap64(longs, 1);
    if (words[0] != 0x44332211u || words[1] != 0xd4c3b2a1u || longs[0] != 0x0807060504030201u) {
        fprintf(stderr, "bswap_swap32 or bswap_swap64 gave a wrong answer\n");
        return 1;
    }
    if (bswap_copy32(words, (const unsigned char*)words + 1, 1) != -1) {
        fprintf(stderr, "bswap_copy32 took overlapping ranges\n");
        return 1;
    }
    printf("a C program linked by the C driver: bswap %s, %s and %s\n", BSWAP_VERSION_STRING,
           bswap_kernel_of(BSWAP_COPY16), bswap_kernel_of(BSWAP_SWAP32));
    return strcmp(bswap_kernel_of(BSWAP_SWAP64), bswap_kernel_name()) != 0;
}
