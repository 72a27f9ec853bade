// The correctness gate: no figure for a pass that gives a wrong result.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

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

// At a byte offset of 1: the 16-bit elements from byte 1 on, one fewer than the words hold.
void swap16_at_offset_right(std::uint64_t* words, std::uint32_t count) {
    auto* b = reinterpret_cast<unsigned char*>(words) + 1;
    for (std::size_t i = 0; i + 1 < std::size_t{count} * 4; ++i) {
        std::swap(b[2 * i], b[2 * i + 1]);
    }
}
// Swaps the elements as if they started on the buffer's first byte.
void swap16_at_offset_ignored(std::uint64_t* words, std::uint32_t count) {
    swap16_right(words, count);
}
// Right, and then writes the byte before the data.
void swap16_before_the_data(std::uint64_t* words, std::uint32_t count) {
    swap16_at_offset_right(words, count);
    reinterpret_cast<unsigned char*>(words)[0] ^= 1;
}
// Right, and then writes the last byte of the buffer, past the data.
void swap16_past_the_data(std::uint64_t* words, std::uint32_t count) {
    swap16_at_offset_right(words, count);
    reinterpret_cast<unsigned char*>(words)[std::size_t{count} * 8 - 1] ^= 1;
}

Pass pass(const char* name, KernelFunction run, unsigned bits, bool in_place, unsigned offset = 0) {
    Pass p{name, run, nullptr, true};
    p.element_bits = bits;
    p.in_place = in_place;
    p.byte_offset = offset;
    return p;
}

TEST(ThroughputGate, ChecksEachWidthAndPlacementOnItsOwnTerms) {
    const struct {
        Pass pass;
        const char* problem;  // nullptr: accepted
    } cases[] = {
        {pass("swap16", swap16_right, 16, true), nullptr},
        {pass("swap16 as 32", swap16_as_32, 16, true), "64-bit word 0 of 16"},
        {pass("copy64", copy64_right, 64, false), nullptr},
        {pass("copy64 into its source", copy64_in_the_source, 64, false), "source word 0 of 16"},
        {pass("copy64 that writes nothing", copy64_nothing, 64, false), "element 0 of 16"},
        {pass("swap16 at an offset", swap16_at_offset_right, 16, true, 1), nullptr},
        {pass("swap16 that ignores the offset", swap16_at_offset_ignored, 16, true, 1), "byte offset) 0 of 16"},
        {pass("swap16 that writes the byte before", swap16_before_the_data, 16, true, 1), "byte offset) 0 of 16"},
        {pass("swap16 that writes past the data", swap16_past_the_data, 16, true, 1), "byte offset) 15 of 16"},
        // The suite's own passes at an offset, through the library's entry points.
        {pass("bswap_swap16_unaligned", entry_swap16_unaligned_pass, 16, true, UNALIGNED_OFFSET), nullptr},
        {pass("bswap_swap32_unaligned", entry_swap32_unaligned_pass, 32, true, UNALIGNED_OFFSET), nullptr},
        {pass("bswap_swap64_unaligned", entry_swap64_unaligned_pass, 64, true, UNALIGNED_OFFSET), nullptr},
        {pass("bswap_copy16_unaligned", entry_copy16_unaligned_pass, 16, false, UNALIGNED_OFFSET), nullptr},
        {pass("bswap_copy32_unaligned", entry_copy32_unaligned_pass, 32, false, UNALIGNED_OFFSET), nullptr},
        {pass("bswap_copy64_unaligned", entry_copy64_unaligned_pass, 64, false, UNALIGNED_OFFSET), nullptr},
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
