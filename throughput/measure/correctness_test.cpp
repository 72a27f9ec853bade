// The correctness gate: no figure for a pass that gives a wrong result.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testing/byte_oracle.hpp"
#include "testing/guarded_array.hpp"
#include "testing/hex.hpp"
#include "throughput/measure/correctness.hpp"

namespace {

void reverse_all_but_last(std::uint64_t* elements, std::uint32_t count) {
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        elements[i] = __builtin_bswap64(elements[i]);
    }
}

void reverse_all(std::uint64_t* elements, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        elements[i] = __builtin_bswap64(elements[i]);
    }
}

// The gate must refuse a pass that is wrong in one element only, and a copy that changes data,
// and say where, so no figure is reported for it. It regenerates the input from the seed.
TEST(ThroughputGate, RejectsAWrongPassNamingTheElementInHex) {
    GuardedArray array(16, 16);
    const std::uint64_t input = array.contents()[15];
    const Status broken = check_pass({"broken", reverse_all_but_last, nullptr, true}, array.data(), 16, 16);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "element 15 of 16: input " + hex64(input) + ", expected " +
                                  hex64(reversed_bytewise(input)) + ", got " + hex64(input));

    const Status changed = check_pass({"not a copy", reverse_all, nullptr, false}, array.data(), 16, 16);
    ASSERT_FALSE(changed);
    EXPECT_NE(changed.error().find("element 0 of 16"), std::string::npos) << changed.error();
}

// The gate fills the buffer from the seed itself, so whatever the buffer held, a right pass is
// accepted: catches a gate that runs the pass on what it was handed and compares with data
// generated from the seed.
TEST(ThroughputGate, FillsTheBufferItselfAndAcceptsARightPass) {
    GuardedArray other(16, 99);
    const Status right = check_pass({"right", reverse_all, nullptr, true}, other.data(), 16, 16);
    EXPECT_TRUE(right) << right.error();
}

}  // namespace
