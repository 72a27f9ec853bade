// The kernels' oracle for the tests: support/byte_reversal.hpp's per-byte reversal, the one the
// suite's correctness gate uses, applied to a whole array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/byte_reversal.hpp"
#include "support/outcome.hpp"
#include "testing/hex.hpp"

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
