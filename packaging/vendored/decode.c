/* Decodes a big-endian buffer of 16-, 32- and 64-bit fields with the library, from an odd offset,
 * against values put together one byte at a time. Prints the first wrong element in hex. */
#include <bswap/bswap.h>
#include <inttypes.h>
#include <stdio.h>

#define COUNT 1000
#define BUFFER_BYTES (1 + 8 * COUNT)

static unsigned char buffer[BUFFER_BYTES];
static uint16_t halves[COUNT];
static uint32_t words[COUNT];
static uint64_t longs[COUNT];

/* The big-endian value of `width` bytes at bytes. */
static uint64_t big_endian(const unsigned char* bytes, unsigned width) {
    uint64_t value = 0;
    for (unsigned k = 0; k < width; ++k) {
        value = (value << 8) | bytes[k];
    }
    return value;
}

/* Element i of the decoded array against the bytes; 0 and a line on stderr at the first mismatch. */
static int matches(const char* what, unsigned width, uint64_t (*element)(size_t)) {
    const unsigned char* wire = buffer + 1;
    for (size_t i = 0; i < COUNT; ++i) {
        const uint64_t expected = big_endian(wire + i * width, width);
        if (element(i) != expected) {
            fprintf(stderr, "%s: element %zu: input bytes", what, i);
            for (unsigned k = 0; k < width; ++k) {
                fprintf(stderr, " %02x", wire[i * width + k]);
            }
            fprintf(stderr, ", expected 0x%" PRIx64 ", got 0x%" PRIx64 "\n", expected, element(i));
            return 0;
        }
    }
    return 1;
}

static uint64_t half(size_t i) {
    return halves[i];
}
static uint64_t word(size_t i) {
    return words[i];
}
static uint64_t long_(size_t i) {
    return longs[i];
}

int main(void) {
    uint32_t state = 0x2545F491u;
    for (size_t i = 0; i < BUFFER_BYTES; ++i) {
        state = state * 1664525u + 1013904223u;
        buffer[i] = (unsigned char)(state >> 24);
    }
    if (bswap_copy16(halves, buffer + 1, COUNT) != 0 || bswap_copy32(words, buffer + 1, COUNT) != 0 ||
        bswap_copy64(longs, buffer + 1, COUNT) != 0) {
        fprintf(stderr, "a copy refused ranges that do not overlap\n");
        return 1;
    }
    if (!matches("bswap_copy16", 2, half) || !matches("bswap_copy32", 4, word) || !matches("bswap_copy64", 8, long_)) {
        return 1;
    }
    printf("decoded %d big-endian 16-, 32- and 64-bit fields with %s, %s and %s\n", COUNT,
           bswap_kernel_of(BSWAP_COPY16), bswap_kernel_of(BSWAP_COPY32), bswap_kernel_of(BSWAP_COPY64));
    return 0;
}
