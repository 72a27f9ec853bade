/*
 * Gathers CPUID leaves 1 and 7 and XCR0 into a CpuidWords, decodes that into a mask of FEATURE_*
 * bits and turns masks into text. Decoding is separate from reading and touches no hardware, so
 * hand-made words take the same path as the live ones. The live mask is held in features_read.
 */
#include "kernels/cpu_features.hpp"

#include "kernels/cpuid.hpp"
#include "kernels/once.hpp"

namespace {

// XGETBV faults unless the OS has set CR4.OSXSAVE, so the caller checks CPUID first.
std::uint64_t read_xcr0() {
#if defined(__x86_64__)
    std::uint32_t eax;
    std::uint32_t edx;
    // ecx = 0 selects XCR0; the 64-bit value comes back split, high half in edx.
    asm volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (std::uint64_t{edx} << 32) | eax;
#else
    return 0;  // never called: cpuid() reports no OSXSAVE there
#endif
}

struct NamedFeature {
    std::uint32_t bit;
    const char* name;
};

// Names are printed in table order, so entries stay in ascending bit order.
const NamedFeature FEATURES[] = {
    {FEATURE_SSE2, "sse2"},           {FEATURE_SSSE3, "ssse3"},
    {FEATURE_MOVBE, "movbe"},         {FEATURE_AVX, "avx"},
    {FEATURE_AVX2, "avx2"},           {FEATURE_AVX512F, "avx512f"},
    {FEATURE_AVX512BW, "avx512bw"},   {FEATURE_OS_YMM, "os ymm state"},
    {FEATURE_OS_ZMM, "os zmm state"}, {FEATURE_AVX512VBMI, "avx512vbmi"},
};

constexpr std::uint64_t XCR0_YMM = 0x6;   // SSE and AVX state
constexpr std::uint64_t XCR0_ZMM = 0xE0;  // opmask, zmm0-15 upper halves, zmm16-31

// constinit rules out dynamic initialization, so a call from another file's static initializer
// cannot come before this object's own.
constinit Once<std::uint32_t> features_read;

}  // namespace

std::uint32_t decode_cpu_features(const CpuidWords& words) {
    std::uint32_t features = 0;
    const auto set_if = [&features](bool present, std::uint32_t feature) {
        if (present) {
            features |= feature;
        }
    };
    set_if(cpuid_bit(words.leaf1_edx, 26), FEATURE_SSE2);
    set_if(cpuid_bit(words.leaf1_ecx, 9), FEATURE_SSSE3);
    set_if(cpuid_bit(words.leaf1_ecx, 22), FEATURE_MOVBE);
    set_if(cpuid_bit(words.leaf1_ecx, 28), FEATURE_AVX);
    set_if(cpuid_bit(words.leaf7_ebx, 5), FEATURE_AVX2);
    set_if(cpuid_bit(words.leaf7_ebx, 16), FEATURE_AVX512F);
    set_if(cpuid_bit(words.leaf7_ebx, 30), FEATURE_AVX512BW);
    set_if(cpuid_bit(words.leaf7_ecx, 1), FEATURE_AVX512VBMI);
    const bool osxsave = cpuid_bit(words.leaf1_ecx, 27);
    const std::uint64_t xcr0 = osxsave ? words.xcr0 : 0;
    const bool ymm = (xcr0 & XCR0_YMM) == XCR0_YMM;
    set_if(ymm, FEATURE_OS_YMM);
    // Each mask must be present whole, and zmm also needs ymm: 0xE3 & 0x6 is 0x2, so neither bit
    // is set, while 0xA7 passes ymm but gives 0xA0 for zmm.
    set_if(ymm && (xcr0 & XCR0_ZMM) == XCR0_ZMM, FEATURE_OS_ZMM);
    return features;
}

std::uint32_t cpu_features() {
    return features_read.get([] {
        CpuidWords words;
        const CpuidRegisters leaf1 = cpuid(1);
        words.leaf1_ecx = leaf1.ecx;
        words.leaf1_edx = leaf1.edx;
        const CpuidRegisters leaf7 = cpuid(7);
        words.leaf7_ebx = leaf7.ebx;
        words.leaf7_ecx = leaf7.ecx;
        // Without OSXSAVE the read is skipped and xcr0 keeps its default 0.
        if (cpuid_bit(words.leaf1_ecx, 27)) {
            words.xcr0 = read_xcr0();
        }
        return decode_cpu_features(words);
    });
}

void append_feature_names(Text& text, std::uint32_t mask) {
    bool first = true;
    for (const NamedFeature& feature : FEATURES) {
        if ((mask & feature.bit) != 0) {
            text.append(first ? "" : ", ");
            text.append(feature.name);
            first = false;
        }
    }
}
