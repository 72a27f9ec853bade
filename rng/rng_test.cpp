// Pinned golden values for the test-data generator: every buffer the benchmark swaps comes from it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bench/report.hpp"
#include "rng/rng.hpp"
#include "testing/hex.hpp"

namespace {

std::string describe(const RngState& s) {
    return "a=" + hex32(s.a) + " b=" + hex32(s.b) + " c=" + hex32(s.c) + " d=" + hex32(s.d);
}

bool same(const RngState& x, const RngState& y) {
    return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d;
}

std::vector<std::uint64_t> fill(std::uint32_t seed, std::uint32_t count) {
    RngState state;
    rng_init(state, seed);
    std::vector<std::uint64_t> elements(count);
    fill_test_data(state, elements.data(), count);
    return elements;
}

// One step from the freshly seeded words: catches a swapped rotation, a wrong starting word, or a
// step that reads a word it has already updated (seed 1 exercises both rotations).
TEST(RngNext, FirstStepFromSeededWordsMatchesPinnedState) {
    struct Case {
        std::uint32_t seed;
        RngState after;
    };
    const Case cases[] = {
        {0x00000000, {0x00000000, 0x00000000, 0xDEADBABE, 0xDEADBABE}},
        {0x00000001, {0x00020001, 0x00000002, 0xD6ADBABF, 0xD6AFBABF}},
        {0x12345678, {0xBEC47210, 0x2468ACF0, 0x30506E83, 0xDCE08A1B}},
    };
    for (const Case& c : cases) {
        RngState state{RNG_INIT_WORD, c.seed, c.seed, c.seed};
        const std::uint32_t output = rng_next(state);
        EXPECT_TRUE(same(state, c.after))
            << "seed " << hex32(c.seed) << ": expected " << describe(c.after) << ", got " << describe(state);
        EXPECT_EQ(output, c.after.d) << "seed " << hex32(c.seed) << ": expected output " << hex32(c.after.d) << ", got "
                                     << hex32(output);
    }
}

// State after seeding and the first elements: catches 19 or 21 warm-up steps, and the two outputs
// of an element stored in the wrong halves.
TEST(RngInit, StateAfterWarmUpAndFirstElementsMatchPinnedValues) {
    struct Case {
        std::uint32_t seed;
        RngState state;
        std::uint64_t elements[4];
    };
    const Case cases[] = {
        {0x00000000,
         {0x83B24615, 0x7AAF14E5, 0x0AA6AD3D, 0xD3E310C8},
         {0x78B1CF1654C69D32, 0x9FAFD479E9D0347A, 0x644879A2D81F2DA7, 0x3F4383F8CBB0C020}},
        {0x00000001,
         {0xBF5D3AF5, 0xA02EA677, 0xAD1F3908, 0x743AF91D},
         {0xD49BC20B061A09C0, 0x9D3FC64CA0FDFB60, 0x3B1CEB9540ED0426, 0x66B35CD2ACE8BA48}},
        {0x12345678,
         {0xCD54A55E, 0xBA796486, 0xED26D59C, 0xA5052E7F},
         {0xA8C19905B80DDBC2, 0x965A5B69186080BA, 0xCED7D8D9777FD099, 0x4895FA9F8E393D1F}},
    };
    for (const Case& c : cases) {
        RngState state;
        rng_init(state, c.seed);
        EXPECT_TRUE(same(state, c.state))
            << "seed " << hex32(c.seed) << ": expected " << describe(c.state) << ", got " << describe(state);
        std::uint64_t elements[4];
        fill_test_data(state, elements, 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(elements[i], c.elements[i]) << "seed " << hex32(c.seed) << " element " << i << ": expected "
                                                  << hex64(c.elements[i]) << ", got " << hex64(elements[i]);
        }
    }
}

// The byte layout the kernels see: the second output in bytes 0-3, least significant first.
TEST(FillTestData, ElementBytesInMemoryAreLittleEndianWithFirstOutputHigh) {
    const std::vector<std::uint64_t> elements = fill(0, 1);
    const unsigned char expected[8] = {0x32, 0x9D, 0xC6, 0x54, 0x16, 0xCF, 0xB1, 0x78};
    unsigned char actual[8];
    std::memcpy(actual, elements.data(), sizeof actual);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(actual[i], expected[i]) << "byte " << i << " of element 0 for seed 0 (" << hex64(elements[0]) << ")";
    }
}

// The benchmark's whole buffer: catches drift that shows only after millions of steps, such as a
// word wider than 32 bits that fails to wrap.
TEST(FillTestData, WholeBufferLastElementAndSumMatchPinnedValues) {
    const std::vector<std::uint64_t> seed0 = fill(0, ELEMENT_COUNT);
    std::uint64_t sum = 0;
    for (std::uint64_t element : seed0) {
        sum += element;
    }
    EXPECT_EQ(seed0.back(), 0x1A1F6E92AF1F4BEDu) << "got " << hex64(seed0.back());
    EXPECT_EQ(sum, 0x32549DEB15FEAAECu) << "got " << hex64(sum);

    const std::uint64_t last = fill(0x12345678, ELEMENT_COUNT).back();
    EXPECT_EQ(last, 0x5EEE3A44512E9BDEu) << "got " << hex64(last);
}

// A fill of n elements is the first n of a longer one: catches a fill whose output depends on
// count, and a zero-count fill that writes or advances anything.
TEST(FillTestData, ShorterFillIsPrefixOfLongerFill) {
    const std::vector<std::uint64_t> longer = fill(0xCAFEF00D, 64);
    for (std::uint32_t n : {0u, 1u, 7u, 33u}) {
        RngState state;
        rng_init(state, 0xCAFEF00D);
        std::vector<std::uint64_t> shorter(n + 1, 0xAAAAAAAAAAAAAAAAu);
        fill_test_data(state, shorter.data(), n);
        for (std::uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(shorter[i], longer[i])
                << "n=" << n << " element " << i << ": expected " << hex64(longer[i]) << ", got " << hex64(shorter[i]);
        }
        EXPECT_EQ(shorter[n], 0xAAAAAAAAAAAAAAAAu) << "n=" << n << ": element past the end was written";
        // The state has moved exactly 2n steps: the next element continues the longer fill.
        std::uint64_t next;
        fill_test_data(state, &next, 1);
        EXPECT_EQ(next, longer[n]) << "n=" << n << ": expected " << hex64(longer[n]) << ", got " << hex64(next);
    }
}

}  // namespace
