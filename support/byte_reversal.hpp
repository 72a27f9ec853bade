// The reference every byte swap is checked against, the suite's correctness gate and the tests
// alike: a per-byte reversal through memory, written without any of the kernels' instructions or
// the compiler's bswap builtin, so that it shares no code with what it checks.
#pragma once

#include <cstdint>
#include <cstring>

// Moves byte k of value to byte 7 - k, one byte at a time.
inline std::uint64_t reversed_bytewise(std::uint64_t value) {
    unsigned char in[8];
    unsigned char out[8];
    std::memcpy(in, &value, 8);
    for (int k = 0; k < 8; ++k) {
        out[7 - k] = in[k];
    }
    std::uint64_t result;
    std::memcpy(&result, out, 8);
    return result;
}

// Moves byte k of each `bits`-bit element of value (16, 32 or 64 bits, the elements in order
// within the word) to byte (bits / 8 - 1 - k) of that element, one byte at a time.
inline std::uint64_t reversed_elements_bytewise(std::uint64_t value, unsigned bits) {
    unsigned char in[8];
    unsigned char out[8];
    std::memcpy(in, &value, 8);
    const unsigned size = bits / 8;
    for (unsigned i = 0; i < 8; ++i) {
        out[i] = in[i / size * size + (size - 1 - i % size)];
    }
    std::uint64_t result;
    std::memcpy(&result, out, 8);
    return result;
}
