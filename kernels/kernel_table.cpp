#include "kernels/kernel_table.hpp"

const std::vector<KernelInfo>& kernel_table() {
    // The machine-code test checks elements_per_iteration against each block loop's pointer step.
    static const std::vector<KernelInfo> table = {
        {"swap_bytes_reference", swap_bytes_reference, 0, 1, 8},
        {"swap_bytes_sse2", swap_bytes_sse2, FEATURE_SSE2, 8, 16},
        {"swap_bytes_bswap64", swap_bytes_bswap64, 0, 16, 8},
        {"swap_bytes_movbe", swap_bytes_movbe, FEATURE_MOVBE, 16, 8},
        {"swap_bytes_ssse3", swap_bytes_ssse3, FEATURE_SSSE3, 8, 8},
        {"swap_bytes_avx2", swap_bytes_avx2, NEEDS_AVX2, 16, 8},
        // AVX for its VZEROUPPER.
        {"swap_bytes_avx512", swap_bytes_avx512, FEATURE_AVX | NEEDS_AVX512BW, 32, 8},
    };
    return table;
}

const KernelInfo* find_kernel(std::string_view name) {
    for (const KernelInfo& kernel : kernel_table()) {
        if (name == kernel.name) {
            return &kernel;
        }
    }
    return nullptr;
}

bool runnable(const KernelInfo& kernel, std::uint32_t present) {
    return has_features(present, kernel.required_features);
}
