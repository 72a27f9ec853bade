// The kernels' oracle, written independently of any of them: a per-byte reversal through memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/outcome.hpp"
#include "testing/hex.hpp"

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

// Whether output holds the oracle's answer for each element of input; else the first element that
// differs, with input, expected and actual in hex.
inline Status check_reversal(const std::vector<std::uint64_t>& input, const std::uint64_t* output) {
    for (std::size_t i = 0; i < input.size(); ++i) {
        const std::uint64_t expected = reversed_bytewise(input[i]);
        if (output[i] != expected) {
            return Failure{"element " + std::to_string(i) + ": input " + hex64(input[i]) + ", expected " +
                           hex64(expected) + ", got " + hex64(output[i])};
        }
    }
    return ok();
}
