#include "kernels/kernel_table.hpp"

const std::vector<KernelInfo>& kernel_table() {
    // The machine-code test checks elements_per_iteration against each block loop's pointer step.
    static const std::vector<KernelInfo> table = {
        {"swap_bytes_reference", swap_bytes_reference, 0, 1, 1},
        {"swap_bytes_sse2", swap_bytes_sse2, FEATURE_SSE2, 8, 16},
        {"swap_bytes_bswap64", swap_bytes_bswap64, 0, 16, 1},
        {"swap_bytes_movbe", swap_bytes_movbe, FEATURE_MOVBE, 16, 1},
        {"swap_bytes_ssse3", swap_bytes_ssse3, FEATURE_SSSE3, 8, 1},
        {"swap_bytes_avx2", swap_bytes_avx2, NEEDS_AVX2, 16, 1},
        // AVX for its VZEROUPPER.
        {"swap_bytes_avx512", swap_bytes_avx512, FEATURE_AVX | NEEDS_AVX512BW, 32, 1},
    };
    return table;
}

namespace {

// The entry of `table` named `name`, or nullptr: exactly that name, whatever follows it in memory.
template <typename Table>
auto find_by_name(const Table& table, std::string_view name) -> decltype(&table.front()) {
    for (const auto& kernel : table) {
        if (name == kernel.name) {
            return &kernel;
        }
    }
    return nullptr;
}

}  // namespace

const KernelInfo* find_kernel(std::string_view name) {
    return find_by_name(kernel_table(), name);
}

bool runnable(const KernelInfo& kernel, std::uint32_t present) {
    return has_features(present, kernel.required_features);
}

const std::vector<WidthKernel>& width_kernel_table() {
    constexpr Placement in = Placement::in_place;
    constexpr Placement out = Placement::copy;
    constexpr std::uint32_t ssse3 = FEATURE_SSSE3;
    constexpr std::uint32_t avx2 = NEEDS_AVX2;
    // AVX for its VZEROUPPER; VBMI for the byte permutes of its unaligned part (Ice Lake, Zen 4 and
    // later have it; the cores with AVX-512 but without it lower their clock for zmm code, where
    // the AVX2 kernels come first anyway).
    constexpr std::uint32_t avx512 = FEATURE_AVX | NEEDS_AVX512BW | FEATURE_AVX512VBMI;
    // Elements per block loop iteration: four per scalar iteration, four vectors per vector one.
    static const std::vector<WidthKernel> table = {
        {"swap16_scalar", 16, in, "scalar", 0, 4, swap16_scalar, nullptr},
        {"swap16_ssse3", 16, in, "ssse3", ssse3, 32, swap16_ssse3, nullptr},
        {"swap16_avx2", 16, in, "avx2", avx2, 64, swap16_avx2, nullptr},
        {"swap16_avx512", 16, in, "avx512", avx512, 128, swap16_avx512, nullptr},
        {"swap32_scalar", 32, in, "scalar", 0, 4, swap32_scalar, nullptr},
        {"swap32_ssse3", 32, in, "ssse3", ssse3, 16, swap32_ssse3, nullptr},
        {"swap32_avx2", 32, in, "avx2", avx2, 32, swap32_avx2, nullptr},
        {"swap32_avx512", 32, in, "avx512", avx512, 64, swap32_avx512, nullptr},
        {"copy16_scalar", 16, out, "scalar", 0, 4, nullptr, copy16_scalar},
        {"copy16_ssse3", 16, out, "ssse3", ssse3, 32, nullptr, copy16_ssse3},
        {"copy16_avx2", 16, out, "avx2", avx2, 64, nullptr, copy16_avx2},
        {"copy16_avx512", 16, out, "avx512", avx512, 128, nullptr, copy16_avx512},
        {"copy32_scalar", 32, out, "scalar", 0, 4, nullptr, copy32_scalar},
        {"copy32_ssse3", 32, out, "ssse3", ssse3, 16, nullptr, copy32_ssse3},
        {"copy32_avx2", 32, out, "avx2", avx2, 32, nullptr, copy32_avx2},
        {"copy32_avx512", 32, out, "avx512", avx512, 64, nullptr, copy32_avx512},
        {"copy64_scalar", 64, out, "scalar", 0, 4, nullptr, copy64_scalar},
        {"copy64_ssse3", 64, out, "ssse3", ssse3, 8, nullptr, copy64_ssse3},
        {"copy64_avx2", 64, out, "avx2", avx2, 16, nullptr, copy64_avx2},
        {"copy64_avx512", 64, out, "avx512", avx512, 32, nullptr, copy64_avx512},
    };
    return table;
}

const WidthKernel* find_width_kernel(std::string_view name) {
    return find_by_name(width_kernel_table(), name);
}

bool runnable(const WidthKernel& kernel, std::uint32_t present) {
    return has_features(present, kernel.required_features);
}

const char* kernel_level(std::string_view name) {
    if (const WidthKernel* kernel = find_width_kernel(name)) {
        return kernel->level;
    }
    if (find_kernel(name) == nullptr) {
        return nullptr;
    }
    // The in-place 64-bit kernels are named swap_bytes_<level>; their three scalar ones are all
    // the other families' scalar level.
    constexpr const char* levels[] = {"sse2", "ssse3", "avx2", "avx512"};
    for (const char* level : levels) {
        if (name.substr(std::string_view("swap_bytes_").size()) == level) {
            return level;
        }
    }
    return "scalar";
}
