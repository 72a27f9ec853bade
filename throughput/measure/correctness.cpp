#include "throughput/measure/correctness.hpp"

#include <cstdio>

#include "rng/rng.hpp"
#include "support/byte_reversal.hpp"

Status check_pass(const Pass& pass, std::uint64_t* elements, std::uint32_t count, std::uint32_t seed) {
    RngState state;
    rng_init(state, seed);
    fill_test_data(state, elements, count);
    pass.run(elements, count);
    rng_init(state, seed);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t input;
        fill_test_data(state, &input, 1);
        const std::uint64_t expected = pass.reverses ? reversed_bytewise(input) : input;
        if (elements[i] != expected) {
            char message[160];
            std::snprintf(message, sizeof message,
                          "element %u of %u: input 0x%016llX, expected 0x%016llX, got 0x%016llX", i, count,
                          static_cast<unsigned long long>(input), static_cast<unsigned long long>(expected),
                          static_cast<unsigned long long>(elements[i]));
            return Failure{message};
        }
    }
    return ok();
}
