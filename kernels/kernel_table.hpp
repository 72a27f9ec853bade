// Every byte-swap kernel, in report order, with what it needs to run and the facts a caller needs to
// turn a static per-iteration cost into a per-element one.
#pragma once

#include <cstdint>
#include <vector>

#include "kernels/cpu_features.hpp"

using KernelFunction = void (*)(std::uint64_t* elements, std::uint32_t count);

struct KernelInfo {
    const char* name;  // the symbol, e.g. "swap_bytes_sse2"
    KernelFunction function;
    std::uint32_t needs;                   // FEATURE_* bits
    std::uint32_t elements_per_iteration;  // handled by one iteration of the block loop
    std::uint32_t alignment;               // bytes the elements pointer must be aligned to
};

// reference, sse2, bswap64, movbe, ssse3, avx2, avx512.
const std::vector<KernelInfo>& kernel_table();

// Whether every feature the kernel needs is in present (e.g. cpu_features()).
bool runnable(const KernelInfo& kernel, std::uint32_t present);
