// The features that decide which kernels may run: decoded from hand-made CPUID and XCR0 words, and
// read from this processor.
#include <gtest/gtest.h>

#include <cpuid.h>

#include <cstdint>

#include "kernels/cpu_features.hpp"
#include "testing/hex.hpp"

namespace {

// Catches a wrong CPUID bit, wide-register state believed without OSXSAVE, ymm state taken from one
// of XCR0's bits 1-2, zmm state taken from a partial XCR0 (bits 5-7 without 1-2, or only some of
// 5-7), XCR0 compared whole (state components a newer OS sets, AMX's bits 17-18, must not hide
// ymm and zmm), and the instruction bits tied to the OS state instead of reported as they are.
TEST(CpuFeatures, DecodesEachCpuidBitAndRequiresTheWholeXcr0State) {
    constexpr std::uint32_t OSXSAVE = 1u << 27;
    struct Case {
        CpuidWords words;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {{0, 1u << 26, 0, 0}, FEATURE_SSE2},
        {{1u << 9, 0, 0, 0}, FEATURE_SSSE3},
        {{1u << 22, 0, 0, 0}, FEATURE_MOVBE},
        {{1u << 28, 0, 0, 0}, FEATURE_AVX},
        {{0, 0, 1u << 5, 0}, FEATURE_AVX2},
        {{0, 0, 1u << 16, 0}, FEATURE_AVX512F},
        {{0, 0, 1u << 30, 0}, FEATURE_AVX512BW},
        {{0, 0, 0, 0, 1u << 1}, FEATURE_AVX512VBMI},
        {{0, 0, 0, 0xE7}, 0},  // XCR0 without OSXSAVE is not believed
        {{OSXSAVE, 0, 0, 0x3}, 0},
        {{OSXSAVE, 0, 0, 0x5}, 0},
        {{OSXSAVE, 0, 0, 0x7}, FEATURE_OS_YMM},
        {{OSXSAVE, 0, 0, 0xE3}, 0},
        {{OSXSAVE, 0, 0, 0xE5}, 0},
        {{OSXSAVE, 0, 0, 0x67}, FEATURE_OS_YMM},
        {{OSXSAVE, 0, 0, 0xA7}, FEATURE_OS_YMM},
        {{OSXSAVE, 0, 0, 0xC7}, FEATURE_OS_YMM},
        {{OSXSAVE, 0, 0, 0xE7}, FEATURE_OS_YMM | FEATURE_OS_ZMM},
        {{OSXSAVE, 0, 0, 0x60007}, FEATURE_OS_YMM},
        {{OSXSAVE, 0, 0, 0x600E7}, FEATURE_OS_YMM | FEATURE_OS_ZMM},
        {{OSXSAVE | 1u << 28, 0, 1u << 5 | 1u << 16 | 1u << 30, 0x3},
         FEATURE_AVX | FEATURE_AVX2 | FEATURE_AVX512F | FEATURE_AVX512BW},
        {{0xFFFFFFFFu & ~OSXSAVE, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xE7},
         FEATURE_SSE2 | FEATURE_SSSE3 | FEATURE_MOVBE | FEATURE_AVX | FEATURE_AVX2 | FEATURE_AVX512F |
             FEATURE_AVX512BW},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_cpu_features(c.words), c.expected)
            << "leaf 1 ecx " << hex32(c.words.leaf1_ecx) << " edx " << hex32(c.words.leaf1_edx) << ", leaf 7 ebx "
            << hex32(c.words.leaf7_ebx) << ", xcr0 " << hex64(c.words.xcr0) << ": expected "
            << feature_names(c.expected) << ", got " << feature_names(decode_cpu_features(c.words));
    }
}

// The live reading agrees with the compiler's own detection, which also requires the OS state for
// AVX and AVX-512, and for MOVBE, which clang 14's __builtin_cpu_supports does not know, with CPUID
// leaf 1 as the compiler's <cpuid.h> reads it and names the bit (catches a wrong leaf, register,
// bit or XCR0 read that the hand-made words above cannot). Both sides read CPUID, so they agree
// under an emulator that reports another CPU than the host, whose flags /proc/cpuinfo lists.
TEST(CpuFeatures, AgreesWithTheCompilersDetection) {
    __builtin_cpu_init();
    const std::uint32_t f = cpu_features();
    const auto has = [f](std::uint32_t bits) { return (f & bits) == bits; };
    EXPECT_EQ(has(FEATURE_SSE2), __builtin_cpu_supports("sse2") != 0) << feature_names(f);
    EXPECT_EQ(has(FEATURE_SSSE3), __builtin_cpu_supports("ssse3") != 0) << feature_names(f);
    EXPECT_EQ(has(FEATURE_AVX | FEATURE_OS_YMM), __builtin_cpu_supports("avx") != 0) << feature_names(f);
    EXPECT_EQ(has(FEATURE_AVX2 | FEATURE_OS_YMM), __builtin_cpu_supports("avx2") != 0) << feature_names(f);
    EXPECT_EQ(has(FEATURE_AVX512F | FEATURE_OS_ZMM), __builtin_cpu_supports("avx512f") != 0) << feature_names(f);
    EXPECT_EQ(has(FEATURE_AVX512BW | FEATURE_OS_ZMM), __builtin_cpu_supports("avx512bw") != 0) << feature_names(f);
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    ASSERT_NE(__get_cpuid(1, &eax, &ebx, &ecx, &edx), 0) << "no CPUID leaf 1";
    EXPECT_EQ(has(FEATURE_MOVBE), (ecx & bit_MOVBE) != 0) << "leaf 1 ecx " << hex32(ecx) << ": " << feature_names(f);
}

}  // namespace
