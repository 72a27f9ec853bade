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

// Passes of the other widths and placements, on the suite's layout: the destination, then the
// source. A 16-bit swap done as a 32-bit one, a copy that writes its source, and a copy that leaves
// the destination alone must each be refused; the right passes accepted.
void swap16_right(std::uint64_t* words, std::uint32_t count) {
    auto* e = reinterpret_cast<std::uint16_t*>(words);
    for (std::uint32_t i = 0; i < count * 4; ++i) {
        e[i] = static_cast<std::uint16_t>((e[i] >> 8) | (e[i] << 8));
    }
}
void swap16_as_32(std::uint64_t* words, std::uint32_t count) {
    auto* e = reinterpret_cast<std::uint32_t*>(words);
    for (std::uint32_t i = 0; i < count * 2; ++i) {
        e[i] = __builtin_bswap32(e[i]);
    }
}
void copy64_right(std::uint64_t* buffer, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        buffer[i] = __builtin_bswap64(buffer[count + i]);
    }
}
void copy64_in_the_source(std::uint64_t* buffer, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        buffer[i] = __builtin_bswap64(buffer[count + i]);
        buffer[count + i] = buffer[i];
    }
}
void copy64_nothing(std::uint64_t*, std::uint32_t) {}

TEST(ThroughputGate, ChecksEachWidthAndPlacementOnItsOwnTerms) {
    const auto pass = [](const char* name, KernelFunction run, unsigned bits, bool in_place) {
        Pass p{name, run, nullptr, true};
        p.element_bits = bits;
        p.in_place = in_place;
        return p;
    };
    const struct {
        Pass pass;
        const char* problem;  // nullptr: accepted
    } cases[] = {
        {pass("swap16", swap16_right, 16, true), nullptr},
        {pass("swap16 as 32", swap16_as_32, 16, true), "64-bit word 0 of 16"},
        {pass("copy64", copy64_right, 64, false), nullptr},
        {pass("copy64 into its source", copy64_in_the_source, 64, false), "source word 0 of 16"},
        {pass("copy64 that writes nothing", copy64_nothing, 64, false), "element 0 of 16"},
    };
    for (const auto& c : cases) {
        GuardedArray array(32, 7);
        const Status checked = check_pass(c.pass, array.data(), 16, 16);
        if (c.problem == nullptr) {
            EXPECT_TRUE(checked) << c.pass.name << ": " << checked.error();
        } else {
            ASSERT_FALSE(checked) << c.pass.name;
            EXPECT_NE(checked.error().find(c.problem), std::string::npos) << c.pass.name << ": " << checked.error();
        }
    }
}

}  // namespace
