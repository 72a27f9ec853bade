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
