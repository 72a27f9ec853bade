// Both byte-swap kernels against a per-byte reversal written here, with guard elements around the
// array so that a write past either end shows.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernels/kernels.hpp"
#include "testing/byte_oracle.hpp"
#include "testing/guarded_array.hpp"
#include "testing/hex.hpp"

namespace {

using Kernel = void (*)(std::uint64_t*, std::uint32_t);

struct NamedKernel {
    const char* name;
    Kernel run;
};

// Shown by GoogleTest in test names and messages instead of the struct's raw bytes.
void PrintTo(const NamedKernel& kernel, std::ostream* out) {
    *out << kernel.name;
}

const NamedKernel KERNELS[] = {{"reference", swap_bytes_reference}, {"sse2", swap_bytes_sse2}};

// Each count 0..64 walks every block/tail split (no block, exact blocks, blocks plus 1..7 tail
// elements); the large count has many blocks and a tail of 3.
std::vector<std::uint32_t> counts_to_check() {
    std::vector<std::uint32_t> counts;
    for (std::uint32_t n = 0; n <= 64; ++n) {
        counts.push_back(n);
    }
    counts.push_back(100003);
    return counts;
}

class KernelTest : public ::testing::TestWithParam<NamedKernel> {};

// Catches a wrong shift, mask or shuffle, a tail that starts in the wrong place or is skipped, a
// block counter off by a block, and any write outside the array.
TEST_P(KernelTest, EveryElementIsByteReversedAndNothingOutsideIsWritten) {
    for (std::uint32_t count : counts_to_check()) {
        GuardedArray array(count, 0x5EED0000 + count);
        const std::vector<std::uint64_t> input = array.contents();
        GetParam().run(array.data(), count);
        const std::string context = std::string(GetParam().name) + " count " + std::to_string(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t expected = reversed_bytewise(input[i]);
            ASSERT_EQ(array.data()[i], expected)
                << context << " element " << i << ": input " << hex64(input[i]) << ", expected " << hex64(expected)
                << ", got " << hex64(array.data()[i]);
        }
        array.expect_guards_untouched(context);
    }
}

// Hand-picked values, at each position of a block and in the tail (9 elements: one block and one
// tail element), so a lane-order slip shows on a readable value.
TEST_P(KernelTest, KnownValuesAreReversed) {
    struct Case {
        std::uint64_t input;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {0x0102030405060708, 0x0807060504030201}, {0x0123456789ABCDEF, 0xEFCDAB8967452301},
        {0x0000000000000001, 0x0100000000000000}, {0x00000000FFFFFFFF, 0xFFFFFFFF00000000},
        {0x1122334444332211, 0x1122334444332211},
    };
    for (const Case& c : cases) {
        for (std::uint32_t position = 0; position < 9; ++position) {
            GuardedArray array(9, position);
            array.data()[position] = c.input;
            GetParam().run(array.data(), 9);
            EXPECT_EQ(array.data()[position], c.expected)
                << GetParam().name << " at element " << position << ": input " << hex64(c.input) << ", expected "
                << hex64(c.expected) << ", got " << hex64(array.data()[position]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothKernels, KernelTest, ::testing::ValuesIn(KERNELS),
                         [](const ::testing::TestParamInfo<NamedKernel>& info) { return info.param.name; });

// The benchmark runs the two passes back to back on one buffer; any pair of passes must give the
// original back, and the two kernels must agree byte for byte.
TEST(Kernels, AnyTwoPassesRestoreTheArrayAndBothKernelsAgree) {
    for (std::uint32_t count : counts_to_check()) {
        for (const NamedKernel& first : KERNELS) {
            for (const NamedKernel& second : KERNELS) {
                GuardedArray array(count, 0xB0B0 + count);
                const std::vector<std::uint64_t> original = array.contents();
                first.run(array.data(), count);
                const std::vector<std::uint64_t> once = array.contents();
                second.run(array.data(), count);
                const std::string context =
                    std::string(first.name) + " then " + second.name + ", count " + std::to_string(count);
                for (std::uint32_t i = 0; i < count; ++i) {
                    ASSERT_EQ(array.data()[i], original[i])
                        << context << " element " << i << ": original " << hex64(original[i]) << ", after one pass "
                        << hex64(once[i]) << ", after two " << hex64(array.data()[i]);
                }
                array.expect_guards_untouched(context);
            }
        }
        GuardedArray by_reference(count, count);
        GuardedArray by_sse2(count, count);
        swap_bytes_reference(by_reference.data(), count);
        swap_bytes_sse2(by_sse2.data(), count);
        ASSERT_EQ(std::memcmp(by_reference.data(), by_sse2.data(), count * sizeof(std::uint64_t)), 0)
            << "kernels disagree at count " << count;
    }
}

// The masks are read with aligned 16-byte loads, so a misaligned or wrong constant would fault or
// corrupt every lane.
TEST(Kernels, MasksAreAlignedAndHoldTheirLanePatterns) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(MASK_BYTES_0_2) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(MASK_BYTES_1_3) % 16, 0u);
    for (int lane = 0; lane < 4; ++lane) {
        EXPECT_EQ(MASK_BYTES_0_2[lane], 0x00FF00FFu) << "lane " << lane << ": " << hex32(MASK_BYTES_0_2[lane]);
        EXPECT_EQ(MASK_BYTES_1_3[lane], 0xFF00FF00u) << "lane " << lane << ": " << hex32(MASK_BYTES_1_3[lane]);
    }
}

}  // namespace
