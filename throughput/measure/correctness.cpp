#include "throughput/measure/correctness.hpp"

#include <cstdio>
#include <cstring>
#include <vector>

#include "rng/rng.hpp"
#include "support/byte_reversal.hpp"

namespace {

// One element's failure in hex: what it is, its index of `count`, and the input, expected and
// actual values (six parameters: the message's own fields, each printed).
Status wrong(const char* what, std::uint32_t i, std::uint32_t count, std::uint64_t input, std::uint64_t expected,
             std::uint64_t got) {
    char message[200];
    std::snprintf(message, sizeof message, "%s %u of %u: input 0x%016llX, expected 0x%016llX, got 0x%016llX", what, i,
                  count, static_cast<unsigned long long>(input), static_cast<unsigned long long>(expected),
                  static_cast<unsigned long long>(got));
    return Failure{message};
}

// A pass on data at an offset into its buffer (Pass::byte_offset), byte by byte against the same
// per-byte reversal: the bytes before and after the data must keep what they held.
Status check_offset_pass(const Pass& pass, std::uint64_t* buffer, std::uint32_t words, std::uint32_t seed) {
    const std::size_t bytes = std::size_t{words} * 8;
    const std::size_t width = pass.element_bits / 8;
    // One element fewer than the buffer holds, which leaves room for the offset: 16 words of
    // 16-bit elements give 126 bytes, so at offset 1 bytes 0 and 127 lie outside the data.
    const std::size_t data = (bytes / width - 1) * width;
    std::vector<std::uint64_t> input(words);
    RngState state;
    rng_init(state, seed);
    fill_test_data(state, input.data(), words);
    std::uint64_t* source = pass.in_place ? buffer : buffer + words;
    std::memcpy(source, input.data(), bytes);
    if (!pass.in_place) {
        rng_init(state, ~seed);
        fill_test_data(state, buffer, words);
    }
    // Copied before the run, so bytes outside the data are expected to keep their present values;
    // the loop below overwrites only the data's.
    std::vector<std::uint64_t> expected(buffer, buffer + words);
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    auto* want = reinterpret_cast<unsigned char*>(expected.data());
    for (std::size_t i = 0; i < data; ++i) {
        const std::size_t k = i % width;
        // i - k is where the element starts. With width 2 and offset 1, byte 1 takes input byte 2
        // and byte 2 takes input byte 1.
        want[pass.byte_offset + i] = in[pass.byte_offset + i - k + width - 1 - k];
    }
    pass.run(buffer, words);
    for (std::uint32_t i = 0; i < words; ++i) {
        if (buffer[i] != expected[i]) {
            return wrong("64-bit word (data at a byte offset)", i, words, input[i], expected[i], buffer[i]);
        }
        if (!pass.in_place && source[i] != input[i]) {
            return wrong("source word", i, words, input[i], input[i], source[i]);
        }
    }
    return ok();
}

}  // namespace

Status check_pass(const Pass& pass, std::uint64_t* elements, std::uint32_t count, std::uint32_t seed) {
    // From a source to a destination, the source follows the destination; the destination starts
    // out holding other data, so that a pass that leaves it alone is caught.
    if (pass.byte_offset != 0) {
        return check_offset_pass(pass, elements, count, seed);
    }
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
        const std::uint64_t expected =
            pass.reverses_bytes ? reversed_elements_bytewise(input, pass.element_bits) : input;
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
