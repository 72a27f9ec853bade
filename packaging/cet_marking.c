/* A C program built with -fcf-protection that calls every function of the library through a
 * pointer (the calls IBT checks, which land on the library's own functions, not the header's inline
 * code), at small and large counts and at every start offset within an element, against a per-byte
 * reversal. Built with BSWAP_CONTROL it calls none of them: a program without the library. */
#include <bswap/bswap.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define MAX_BYTES 2048
#define MAX_OFFSET 8

#ifndef BSWAP_CONTROL
typedef void (*swap_fn)(void*, size_t);
typedef int (*copy_fn)(void*, const void*, size_t);

static void swap_bytes(void* elements, size_t count) {
    bswap_swap_bytes((uint64_t*)elements, count);
}

struct swap_case {
    const char* name;
    swap_fn swap;
    size_t bytes;
};
struct copy_case {
    const char* name;
    copy_fn copy;
    size_t bytes;
};
#endif

/* Each element of `bytes` bytes of in reversed into out, one byte at a time. */
static void reverse_bytes(unsigned char* out, const unsigned char* in, size_t count, size_t bytes) {
    for (size_t i = 0; i < count; ++i) {
        for (size_t b = 0; b < bytes; ++b) {
            out[i * bytes + b] = in[i * bytes + bytes - 1 - b];
        }
    }
}

static void fill(unsigned char* buffer, size_t n, unsigned seed) {
    for (size_t i = 0; i < n; ++i) {
        buffer[i] = (unsigned char)(seed * 131u + i * 7u + (i >> 8));
    }
}

static void print_hex(const char* what, const unsigned char* bytes, size_t n) {
    fprintf(stderr, "  %s:", what);
    for (size_t i = 0; i < n; ++i) {
        fprintf(stderr, " %02x", bytes[i]);
    }
    fprintf(stderr, "\n");
}

/* 0 if got matches expected over n bytes; else 1, with the three arrays in hex on stderr. */
static int check(const char* name, size_t count, size_t offset, const unsigned char* input,
                 const unsigned char* expected, const unsigned char* got, size_t n) {
    if (memcmp(expected, got, n) == 0) {
        return 0;
    }
    fprintf(stderr, "%s of %zu elements at offset %zu differs from the per-byte reversal:\n", name, count, offset);
    print_hex("input", input, n);
    print_hex("expected", expected, n);
    print_hex("actual", got, n);
    return 1;
}

#ifndef BSWAP_CONTROL
static unsigned char input[MAX_BYTES + MAX_OFFSET] __attribute__((aligned(64)));
static unsigned char expected[MAX_BYTES];
static unsigned char buffer[MAX_BYTES + MAX_OFFSET] __attribute__((aligned(64)));

/* Every count up to 40 elements, then every 37th. */
static size_t next_count(size_t count) {
    return count < 40 ? count + 1 : count + 37;
}

/* Every in-place function through a pointer at each count and start offset; the failures. */
static int check_swaps(unsigned* checked) {
    static const struct swap_case swaps[] = {{"bswap_swap16", bswap_swap16, 2},
                                             {"bswap_swap32", bswap_swap32, 4},
                                             {"bswap_swap64", bswap_swap64, 8},
                                             {"bswap_swap_bytes", swap_bytes, 8}};
    int failures = 0;
    for (size_t s = 0; s < sizeof swaps / sizeof swaps[0]; ++s) {
        const size_t bytes = swaps[s].bytes;
        /* bswap_swap_bytes takes a uint64_t array: aligned only. */
        const size_t offsets = swaps[s].swap == swap_bytes ? 1 : MAX_OFFSET;
        for (size_t count = 0; count * bytes <= MAX_BYTES; count = next_count(count)) {
            for (size_t offset = 0; offset < offsets; ++offset) {
                /* volatile, so that every call goes through the pointer. */
                swap_fn volatile swap = swaps[s].swap;
                fill(input, count * bytes, (unsigned)(count + offset));
                reverse_bytes(expected, input, count, bytes);
                memcpy(buffer + offset, input, count * bytes);
                swap(buffer + offset, count);
                failures += check(swaps[s].name, count, offset, input, expected, buffer + offset, count * bytes);
                ++*checked;
            }
        }
    }
    return failures;
}

/* Every copy through a pointer, its source and destination at each start offset; the failures. */
static int check_copies(unsigned* checked) {
    static const struct copy_case copies[] = {
        {"bswap_copy16", bswap_copy16, 2}, {"bswap_copy32", bswap_copy32, 4}, {"bswap_copy64", bswap_copy64, 8}};
    int failures = 0;
    for (size_t c = 0; c < sizeof copies / sizeof copies[0]; ++c) {
        const size_t bytes = copies[c].bytes;
        for (size_t count = 0; count * bytes <= MAX_BYTES; count = next_count(count)) {
            for (size_t offset = 0; offset < MAX_OFFSET; ++offset) {
                copy_fn volatile copy = copies[c].copy;
                unsigned char* destination = buffer + (MAX_OFFSET - 1 - offset);
                fill(input + offset, count * bytes, (unsigned)(count * 3 + offset));
                reverse_bytes(expected, input + offset, count, bytes);
                memset(buffer, 0, sizeof buffer);
                if (copy(destination, input + offset, count) != 0) {
                    fprintf(stderr, "%s of %zu elements refused two separate arrays\n", copies[c].name, count);
                    ++failures;
                }
                failures += check(copies[c].name, count, offset, input + offset, expected, destination, count * bytes);
                ++*checked;
            }
        }
    }
    return failures;
}

int main(void) {
    unsigned checked = 0;
    const int failures = check_swaps(&checked) + check_copies(&checked);
    printf("%u calls through a pointer matched the per-byte reversal (swap64: %s)\n", checked, bswap_kernel_name());
    return failures == 0 ? 0 : 1;
}
#else
int main(void) {
    unsigned char bytes[64];
    unsigned char reversed[64];
    unsigned char again[64];
    fill(bytes, sizeof bytes, 1);
    reverse_bytes(reversed, bytes, 8, 8);
    reverse_bytes(again, reversed, 8, 8);
    printf("the control program, without the library\n");
    return check("the per-byte reversal twice", 8, 0, bytes, bytes, again, sizeof bytes);
}
#endif
