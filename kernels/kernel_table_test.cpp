// The kernel table: each entry is the kernel its name says, in its own row and column, find_kernel
// finds exactly it, and it runs exactly where nothing it needs is missing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/kernel_table.hpp"
#include "testing/hex.hpp"

namespace {

// The one code pointer a kernel has, by its column's signature.
void* code_of(const KernelInfo& kernel) {
    if (kernel.swap_bytes != nullptr) {
        return reinterpret_cast<void*>(kernel.swap_bytes);
    }
    if (kernel.swap != nullptr) {
        return reinterpret_cast<void*>(kernel.swap);
    }
    return reinterpret_cast<void*>(kernel.copy);
}

// Catches a swapped or mistyped entry, which would pass every behaviour test under another
// kernel's name (and have the machine-code tests hold the wrong code to its claims): the linker's
// symbol of that name is the entry's function, of its column's signature. Also a name listed twice,
// whose second entry find_kernel never reaches, an elements_per_iteration of 0, which turns a
// per-iteration cost into an infinite per-element one, and an alignment that is not a power of two
// of at least one element, which no pointer the suite allocates meets.
TEST(KernelTable, EachEntryIsTheSymbolOfItsName) {
    for (const KernelInfo* kernel : all_kernels()) {
        const KernelInfo* found = find_kernel(kernel->name);
        ASSERT_NE(found, nullptr) << kernel->name;
        EXPECT_EQ(found, kernel) << kernel->name << " is in the table twice";
        void* symbol = dlsym(RTLD_DEFAULT, kernel->name);
        ASSERT_NE(symbol, nullptr) << kernel->name << ": " << dlerror();
        EXPECT_EQ(code_of(*kernel), symbol) << kernel->name << " points at another function";
        const bool swaps_bytes = kernel->function == BSWAP_SWAP64;
        const bool copies = kernel->placement == Placement::copy;
        EXPECT_EQ(kernel->swap_bytes != nullptr, swaps_bytes) << kernel->name;
        EXPECT_EQ(kernel->swap != nullptr, !swaps_bytes && !copies) << kernel->name;
        EXPECT_EQ(kernel->copy != nullptr, copies) << kernel->name;
        EXPECT_GT(kernel->elements_per_iteration, 0u) << kernel->name;
        EXPECT_TRUE(std::has_single_bit(kernel->pointer_alignment))
            << kernel->name << " alignment " << kernel->pointer_alignment;
    }
}

// Catches a row out of the Level order (the preference reads the table from its end), a level
// without its in-place 64-bit kernel (which every level has: BSWAP_KERNEL names any level through
// it), a kernel told another row or column than its own, its level's features left out of what it
// needs, and a register width that no sampling group has.
TEST(KernelTable, EachRowIsItsLevelAndEachKernelKnowsItsRowAndColumn) {
    int index = 0;
    for (const KernelLevel& row : kernel_levels()) {
        EXPECT_EQ(static_cast<int>(row.level), index++) << row.name;
        EXPECT_EQ(&level_row(row.level), &row) << row.name;
        ASSERT_NE(row.kernel(BSWAP_SWAP64), nullptr) << row.name;
        EXPECT_EQ(row.swap_bytes.name, std::string("swap_bytes_") + row.name);
        EXPECT_TRUE(row.register_bytes == SCALAR_REGISTER_BYTES || row.register_bytes == 16 ||
                    row.register_bytes == 32 || row.register_bytes == 64)
            << row.name << ": " << row.register_bytes;
        for (const KernelColumn& column : KERNEL_COLUMNS) {
            const KernelInfo* kernel = row.kernel(column.function);
            if (kernel == nullptr) {
                continue;
            }
            EXPECT_EQ(kernel, &(row.*column.kernel)) << kernel->name;
            EXPECT_EQ(kernel->level, row.level) << kernel->name;
            EXPECT_EQ(kernel->function, column.function) << kernel->name;
            EXPECT_EQ(kernel->bits, column.bits) << kernel->name;
            EXPECT_EQ(kernel->placement, column.placement) << kernel->name;
            EXPECT_EQ(kernel->required_features, row.required_features | kernel->extra_features) << kernel->name;
        }
    }
}

// The entry point's last resort: every function has a kernel that needs nothing of the CPU and
// takes any pointer. Catches a column whose only kernels need an extension.
TEST(KernelTable, EveryFunctionHasAKernelThatRunsAnywhere) {
    for (const KernelColumn& column : KERNEL_COLUMNS) {
        bool anywhere = false;
        for (const KernelLevel& row : kernel_levels()) {
            const KernelInfo* kernel = row.kernel(column.function);
            anywhere = anywhere || (kernel != nullptr && runnable(*kernel, 0) && kernel->pointer_alignment == 1);
        }
        EXPECT_TRUE(anywhere) << "function " << column.function;
    }
}

// Catches a lookup by prefix (swap_bytes_avx finding avx2 or avx512), one that ignores case or
// trailing characters, and one that reads past the end of a name that is not NUL-terminated.
TEST(KernelTable, FindKernelFindsExactlyTheNamedEntry) {
    for (const KernelInfo* kernel : all_kernels()) {
        const std::string longer = std::string(kernel->name) + "x";
        EXPECT_EQ(find_kernel(std::string_view(longer).substr(0, longer.size() - 1)), kernel)
            << kernel->name << " as the start of \"" << longer << "\"";
        EXPECT_EQ(find_kernel(longer), nullptr) << longer;
    }
    for (const char* unknown :
         {"", "swap_bytes", "swap_bytes_avx", "swap_bytes_SSE2", "sse2", "swap_bytes_sse2 ", "avx2", "copy16"}) {
        EXPECT_EQ(find_kernel(unknown), nullptr) << '"' << unknown << '"';
    }
}

#if defined(__x86_64__)
// What this test machine reports, as a mask: everything up to AVX2 with ymm state, no AVX-512.
constexpr std::uint32_t ZEN3 =
    FEATURE_SSE2 | FEATURE_SSSE3 | FEATURE_MOVBE | FEATURE_AVX | FEATURE_AVX2 | FEATURE_OS_YMM;
#endif

// Catches a kernel that needs too little (AVX2 without the OS saving ymm) or too much, and a
// missing-feature list that leaves a feature out, names the wrong one or misorders them.
TEST(KernelTable, RunnableExactlyWhenNothingIsMissing) {
    struct Case {
        const char* kernel;
        std::uint32_t present;
        const char* missing;
    };
    const Case cases[] = {
#if defined(__x86_64__)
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
        {"swap16_scalar", 0, ""},
        {"copy32_ssse3", FEATURE_SSE2, "ssse3"},
        {"copy64_avx2", ZEN3 & ~FEATURE_AVX2, "avx2"},
        {"copy16_avx512", ZEN3 | FEATURE_AVX512F | FEATURE_AVX512BW | FEATURE_OS_ZMM, "avx512vbmi"},
        {"swap32_avx512", ZEN3 | NEEDS_AVX512BW | FEATURE_AVX512VBMI, ""},
#else
        // The portable kernels need nothing of the CPU.
        {"swap_bytes_portable", 0, ""},
        {"swap16_portable", 0, ""},
        {"copy64_portable", 0, ""},
#endif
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
