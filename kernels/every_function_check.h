/* Every public function of the library against a per-byte reversal, for the programs that call
 * them from C, at exit and from a global object's destructor. C that compiles as C++ too. On a
 * wrong answer: one line with the input, expected and actual bytes in hex, and a count of failures
 * returned. */
#ifndef BSWAP_EVERY_FUNCTION_CHECK_H
#define BSWAP_EVERY_FUNCTION_CHECK_H

#include <bswap/bswap.h>
#include <stdio.h>
#include <string.h>

enum { CHECK_BYTES = 8 * 1100 + 64 };

typedef struct {
    bswap_function function;
    unsigned width;
    int copies;
} check_column;

static const check_column CHECK_COLUMNS[] = {
    {BSWAP_SWAP16, 2, 0}, {BSWAP_SWAP32, 4, 0}, {BSWAP_SWAP64, 8, 0},
    {BSWAP_COPY16, 2, 1}, {BSWAP_COPY32, 4, 1}, {BSWAP_COPY64, 8, 1},
};

/* Elements and the byte offset of the destination (a copy's source one byte further): past the
 * header's inline bounds, unaligned, and empty. */
static const size_t CHECK_COUNTS[] = {0, 3, 100, 1027};
static const size_t CHECK_OFFSETS[] = {0, 1, 8};

static void check_print_hex(const char* label, const unsigned char* bytes, unsigned width) {
    unsigned k;
    fprintf(stderr, " %s 0x", label);
    for (k = 0; k < width; ++k) {
        fprintf(stderr, "%02x", bytes[k]);
    }
}

/* 0 when output holds input with each element's bytes reversed, else 1 after a line on stderr. */
static int check_reversed(const char* when, const char* what, const unsigned char* input, const unsigned char* output,
                          size_t count, unsigned width) {
    size_t i;
    unsigned k;
    for (i = 0; i < count; ++i) {
        unsigned char expected[8];
        for (k = 0; k < width; ++k) {
            expected[k] = input[i * width + width - 1 - k];
        }
        if (memcmp(expected, output + i * width, width) != 0) {
            fprintf(stderr, "%s: %s, element %zu of %zu:", when, what, i, count);
            check_print_hex("input", input + i * width, width);
            check_print_hex("expected", expected, width);
            check_print_hex("got", output + i * width, width);
            fprintf(stderr, "\n");
            return 1;
        }
    }
    return 0;
}

/* One function on `count` elements at `offset`, nothing written past them: 0 or 1. */
static int check_one(const char* when, const check_column* column, size_t count, size_t offset) {
    static unsigned char input[CHECK_BYTES], destination[CHECK_BYTES], source[CHECK_BYTES];
    const size_t bytes = count * column->width;
    const char* name = bswap_kernel_for(column->function, count);
    char what[96];
    size_t i;
    int refused = 0;
    for (i = 0; i < CHECK_BYTES; ++i) {
        input[i] = (unsigned char)(i * 29 + (i >> 8) * 7 + offset + 1);
        destination[i] = 0xd5;
        source[i] = input[i];
    }
    snprintf(what, sizeof what, "%s (%s) at offset %zu", name != NULL ? name : "no kernel",
             column->copies ? "copy" : "in place", offset);
    if (!column->copies) {
        memcpy(destination + offset, input + offset, bytes);
    }
    switch (column->function) {
        case BSWAP_SWAP16:
            bswap_swap16(destination + offset, count);
            break;
        case BSWAP_SWAP32:
            bswap_swap32(destination + offset, count);
            break;
        case BSWAP_SWAP64:
            /* The typed function on aligned elements, the untyped one elsewhere. */
            if (offset % 8 == 0) {
                bswap_swap_bytes((uint64_t*)(void*)(destination + offset), count);
            } else {
                bswap_swap64(destination + offset, count);
            }
            break;
        case BSWAP_COPY16:
            refused = bswap_copy16(destination + offset, source + offset + 1, count);
            break;
        case BSWAP_COPY32:
            refused = bswap_copy32(destination + offset, source + offset + 1, count);
            break;
        case BSWAP_COPY64:
            refused = bswap_copy64(destination + offset, source + offset + 1, count);
            break;
    }
    if (refused != 0 || name == NULL) {
        fprintf(stderr, "%s: %s: returned %d\n", when, what, refused);
        return 1;
    }
    if (check_reversed(when, what, column->copies ? input + offset + 1 : input + offset, destination + offset, count,
                       column->width)) {
        return 1;
    }
    for (i = 0; i < CHECK_BYTES; ++i) {
        if ((i < offset || i >= offset + bytes) && destination[i] != 0xd5) {
            fprintf(stderr, "%s: %s: byte %zu outside the elements written\n", when, what, i);
            return 1;
        }
    }
    return 0;
}

/* The rest of the API: names, NULL with a count of 0, an overlapping copy refused. */
static int check_the_rest(const char* when) {
    unsigned char buffer[64] = {1, 2, 3, 4};
    const char* name = bswap_kernel_name();
    int failures = 0;
    bswap_swap16(NULL, 0);
    bswap_swap32(NULL, 0);
    bswap_swap64(NULL, 0);
    bswap_swap_bytes(NULL, 0);
    if (bswap_copy16(NULL, NULL, 0) != 0 || bswap_copy32(NULL, NULL, 0) != 0 || bswap_copy64(NULL, NULL, 0) != 0) {
        fprintf(stderr, "%s: a copy of 0 elements from NULL to NULL was refused\n", when);
        ++failures;
    }
    if (bswap_copy16(buffer + 2, buffer, 20) != -1 || buffer[2] != 3) {
        fprintf(stderr, "%s: bswap_copy16 took overlapping ranges\n", when);
        ++failures;
    }
    if (name == NULL || strncmp(name, "swap_bytes_", 11) != 0 || strcmp(bswap_kernel_of(BSWAP_SWAP64), name) != 0 ||
        strncmp(bswap_kernel_of(BSWAP_COPY16), "copy16_", 7) != 0 || bswap_kernel_for((bswap_function)99, 0) != NULL) {
        fprintf(stderr, "%s: the kernels' names are wrong (bswap_kernel_name: %s)\n", when,
                name != NULL ? name : "NULL");
        ++failures;
    }
    return failures;
}

/* Every function, each column at every count and offset: the number of failures. */
static int check_every_function(const char* when) {
    size_t c, n, o;
    int failures = check_the_rest(when);
    for (c = 0; c < sizeof CHECK_COLUMNS / sizeof CHECK_COLUMNS[0]; ++c) {
        for (n = 0; n < sizeof CHECK_COUNTS / sizeof CHECK_COUNTS[0]; ++n) {
            for (o = 0; o < sizeof CHECK_OFFSETS / sizeof CHECK_OFFSETS[0]; ++o) {
                failures += check_one(when, &CHECK_COLUMNS[c], CHECK_COUNTS[n], CHECK_OFFSETS[o]);
            }
        }
    }
    return failures;
}

#endif
