// The kernel table: each entry is the kernel its name says, find_kernel finds exactly it, and it
// runs exactly where nothing it needs is missing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/kernel_table.hpp"
#include "testing/hex.hpp"

namespace {

// Catches a swapped or mistyped entry, which would pass every behaviour test under another
// kernel's name (and have the machine-code tests hold the wrong code to its claims): the linker's
// symbol of that name is the entry's function. Also a name listed twice, whose second entry
// find_kernel never reaches, an elements_per_iteration of 0, which turns a per-iteration cost
// into an infinite per-element one, and an alignment that is not a power of two of at least one
// element, which no pointer the suite allocates meets.
TEST(KernelTable, EachEntryIsTheSymbolOfItsName) {
    for (const KernelInfo& kernel : kernel_table()) {
        const KernelInfo* found = find_kernel(kernel.name);
        ASSERT_NE(found, nullptr) << kernel.name;
        EXPECT_EQ(found, &kernel) << kernel.name << " is in the table twice";
        void* symbol = dlsym(RTLD_DEFAULT, kernel.name);
        ASSERT_NE(symbol, nullptr) << kernel.name << ": " << dlerror();
        EXPECT_EQ(reinterpret_cast<void*>(found->function), symbol) << kernel.name << " points at another function";
        EXPECT_GT(kernel.elements_per_iteration, 0u) << kernel.name;
        EXPECT_TRUE(std::has_single_bit(kernel.pointer_alignment))
            << kernel.name << " alignment " << kernel.pointer_alignment;
    }
}

// Catches a lookup by prefix (swap_bytes_avx finding avx2 or avx512), one that ignores case or
// trailing characters, and one that reads past the end of a name that is not NUL-terminated.
TEST(KernelTable, FindKernelFindsExactlyTheNamedEntry) {
    for (const KernelInfo& kernel : kernel_table()) {
        const std::string longer = std::string(kernel.name) + "x";
        EXPECT_EQ(find_kernel(std::string_view(longer).substr(0, longer.size() - 1)), &kernel)
            << kernel.name << " as the start of \"" << longer << "\"";
        EXPECT_EQ(find_kernel(longer), nullptr) << longer;
    }
    for (const char* unknown : {"", "swap_bytes", "swap_bytes_avx", "swap_bytes_SSE2", "sse2", "swap_bytes_sse2 "}) {
        EXPECT_EQ(find_kernel(unknown), nullptr) << '"' << unknown << '"';
    }
}

// What this test machine reports, as a mask: everything up to AVX2 with ymm state, no AVX-512.
constexpr std::uint32_t ZEN3 =
    FEATURE_SSE2 | FEATURE_SSSE3 | FEATURE_MOVBE | FEATURE_AVX | FEATURE_AVX2 | FEATURE_OS_YMM;

// Catches a kernel that needs too little (AVX2 without the OS saving ymm) or too much, and a
// missing-feature list that leaves a feature out, names the wrong one or misorders them.
TEST(KernelTable, RunnableExactlyWhenNothingIsMissing) {
    struct Case {
        const char* kernel;
        std::uint32_t present;
        const char* missing;
    };
    const Case cases[] = {
        {"swap_bytes_reference", 0, ""},
        {"swap_bytes_sse2", 0, "sse2"},
        {"swap_bytes_bswap64", 0, ""},
        {"swap_bytes_movbe", ZEN3 & ~FEATURE_MOVBE, "movbe"},
        {"swap_bytes_ssse3", FEATURE_SSE2, "ssse3"},
        {"swap_bytes_avx2", ZEN3 & ~FEATURE_OS_YMM, "os ymm state"},
        {"swap_bytes_avx2", FEATURE_SSE2 | FEATURE_OS_YMM, "avx, avx2"},
        {"swap_bytes_avx2", ZEN3, ""},
        {"swap_bytes_avx512", ZEN3, "avx512f, avx512bw, os zmm state"},
        {"swap_bytes_avx512", ZEN3 | FEATURE_AVX512F | FEATURE_AVX512BW, "os zmm state"},
        {"swap_bytes_avx512", ZEN3 | FEATURE_AVX512F | FEATURE_AVX512BW | FEATURE_OS_ZMM, ""},
    };
    for (const Case& c : cases) {
        const KernelInfo* kernel = find_kernel(c.kernel);
        ASSERT_NE(kernel, nullptr) << c.kernel;
        EXPECT_EQ(missing_features(kernel->required_features, c.present), c.missing)
            << c.kernel << " with present " << hex32(c.present) << ", needs " << hex32(kernel->required_features);
        EXPECT_EQ(runnable(*kernel, c.present), std::string(c.missing).empty())
            << c.kernel << " with present " << hex32(c.present) << ", needs " << hex32(kernel->required_features);
    }
}

}  // namespace
