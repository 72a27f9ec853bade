// The instruction-set extensions the kernels use, as reported by CPUID, and whether the OS saves
// the wider vector registers (XCR0). Read once per process.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/text.hpp"

// One bit per feature. The CPUID bits are reported as they are; FEATURE_OS_YMM and FEATURE_OS_ZMM
// say whether the OS saves the ymm and zmm state, without which the VEX and EVEX kernels must not run.
constexpr std::uint32_t FEATURE_SSE2 = 1u << 0;
constexpr std::uint32_t FEATURE_SSSE3 = 1u << 1;
constexpr std::uint32_t FEATURE_MOVBE = 1u << 2;
constexpr std::uint32_t FEATURE_AVX = 1u << 3;
constexpr std::uint32_t FEATURE_AVX2 = 1u << 4;
constexpr std::uint32_t FEATURE_AVX512F = 1u << 5;
constexpr std::uint32_t FEATURE_AVX512BW = 1u << 6;
constexpr std::uint32_t FEATURE_OS_YMM = 1u << 7;      // OSXSAVE and XCR0 bits 1-2 (SSE, AVX state)
constexpr std::uint32_t FEATURE_OS_ZMM = 1u << 8;      // and XCR0 bits 5-7 (opmask, upper zmm, zmm16-31)
constexpr std::uint32_t FEATURE_AVX512VBMI = 1u << 9;  // byte permutes across the whole vector

// What each use of a wide register set needs: the instructions and the OS saving the state.
constexpr std::uint32_t NEEDS_AVX2 = FEATURE_AVX | FEATURE_AVX2 | FEATURE_OS_YMM;
constexpr std::uint32_t NEEDS_AVX512F = FEATURE_AVX512F | FEATURE_OS_ZMM;
constexpr std::uint32_t NEEDS_AVX512BW = FEATURE_AVX512F | FEATURE_AVX512BW | FEATURE_OS_ZMM;

// Whether every feature of `needed` is in `present`.
constexpr bool has_features(std::uint32_t present, std::uint32_t needed) {
    return (needed & ~present) == 0;
}

// The registers the features are decoded from. xcr0 counts only when CPUID says OSXSAVE.
struct CpuidWords {
    std::uint32_t leaf1_ecx = 0;
    std::uint32_t leaf1_edx = 0;
    std::uint32_t leaf7_ebx = 0;  // leaf 7, subleaf 0
    std::uint64_t xcr0 = 0;
    std::uint32_t leaf7_ecx = 0;
};

// The FEATURE_* bits that the given registers report.
std::uint32_t decode_cpu_features(const CpuidWords& words);

// This processor's FEATURE_* bits, read with CPUID and XGETBV on the first call.
std::uint32_t cpu_features();

// Names of the features in mask, in bit order, separated by ", " ("avx2, os ymm state").
void append_feature_names(Text& text, std::uint32_t mask);

// The same as a string, for the suite and the tests (the library itself allocates nothing).
inline std::string feature_names(std::uint32_t mask) {
    Text text;
    append_feature_names(text, mask);
    return std::string(text.view());
}

// Names of the features in needed that present lacks; empty when none is missing.
inline std::string missing_features(std::uint32_t needed, std::uint32_t present) {
    return feature_names(needed & ~present);
}
