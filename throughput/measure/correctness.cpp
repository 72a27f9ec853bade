#include "throughput/measure/correctness.hpp"

#include <cstdio>

#include "rng/rng.hpp"
#include "support/byte_reversal.hpp"

namespace {

Status wrong(const char* what, std::uint32_t i, std::uint32_t count, std::uint64_t input, std::uint64_t expected,
             std::uint64_t got) {
    char message[200];
    std::snprintf(message, sizeof message, "%s %u of %u: input 0x%016llX, expected 0x%016llX, got 0x%016llX", what, i,
                  count, static_cast<unsigned long long>(input), static_cast<unsigned long long>(expected),
                  static_cast<unsigned long long>(got));
    return Failure{message};
}

}  // namespace

Status check_pass(const Pass& pass, std::uint64_t* elements, std::uint32_t count, std::uint32_t seed) {
    // From a source to a destination, the source follows the destination; the destination starts
    // out holding other data, so that a pass that leaves it alone is caught.
    std::uint64_t* source = pass.in_place ? elements : elements + count;
    RngState state;
    rng_init(state, seed);
    fill_test_data(state, source, count);
    if (!pass.in_place) {
        rng_init(state, ~seed);
        fill_test_data(state, elements, count);
    }
    pass.run(elements, count);
    rng_init(state, seed);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t input;
        fill_test_data(state, &input, 1);
        const std::uint64_t expected = pass.reverses ? reversed_elements_bytewise(input, pass.element_bits) : input;
        const char* what = pass.element_bits == 64 ? "element" : "64-bit word";
        if (elements[i] != expected) {
            return wrong(what, i, count, input, expected, elements[i]);
        }
        if (!pass.in_place && source[i] != input) {
            return wrong("source word", i, count, input, input, source[i]);
        }
    }
    return ok();
}
