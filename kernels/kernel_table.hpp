// Every byte-swap kernel, in report order, with what it needs to run and the facts a caller needs to
// turn a static per-iteration cost into a per-element one. The one place a kernel is found by name.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kernels/cpu_features.hpp"
#include "kernels/kernels.hpp"

struct KernelInfo {
    const char* name;  // the symbol, e.g. "swap_bytes_sse2"
    KernelFunction function;
    std::uint32_t required_features;       // FEATURE_* bits
    std::uint32_t elements_per_iteration;  // handled by one iteration of the block loop
    std::uint32_t pointer_alignment;       // bytes the elements pointer must be aligned to
};

// reference, sse2, bswap64, movbe, ssse3, avx2, avx512.
const std::vector<KernelInfo>& kernel_table();

// The table's entry named `name`, or nullptr.
const KernelInfo* find_kernel(std::string_view name);

// Whether every feature the kernel needs is in present (e.g. cpu_features()).
bool runnable(const KernelInfo& kernel, std::uint32_t present);

// The kernels of the other element widths and placements, four levels each: the library's
// bswap_swap16, bswap_swap32 and the three bswap_copy functions run one of them.
enum class Placement { in_place, copy };
struct WidthKernel {
    const char* name;  // the symbol, e.g. "copy16_avx2"
    unsigned bits;     // of an element: 16, 32 or 64
    Placement placement;
    const char* level;  // "scalar", "ssse3", "avx2" or "avx512"
    std::uint32_t required_features;
    std::uint32_t elements_per_iteration;  // handled by one iteration of the block loop
    SwapFunction swap;                     // in place, else nullptr
    CopyFunction copy;                     // from a source, else nullptr
};

// swap16, swap32, copy16, copy32, copy64; each scalar, ssse3, avx2, avx512.
const std::vector<WidthKernel>& width_kernel_table();
const WidthKernel* find_width_kernel(std::string_view name);
bool runnable(const WidthKernel& kernel, std::uint32_t present);

// The level of any kernel of either table by its name ("swap_bytes_avx2" and "copy16_avx2":
// "avx2"), the in-place 64-bit scalar ones "scalar"; nullptr for a name neither table has.
const char* kernel_level(std::string_view name);
