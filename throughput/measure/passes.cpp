#include "throughput/measure/passes.hpp"

#include "bswap/bswap.h"

#if BSWAP_EXTRA_WORK_PERCENT > 0
#include <array>
#include <utility>

namespace {

// A build for showing that a comparison finds a small change in real code: every kernel's pass does
// this many percent more work, swapping a leading stretch of its array twice more, which leaves the
// result as it was. The limit stays as it is.
constexpr std::size_t MAX_KERNELS = 16;
std::array<KernelFunction, MAX_KERNELS> plain_kernels{};

template <std::size_t I>
void with_extra_work(std::uint64_t* elements, std::uint32_t count) {
    const auto extra = static_cast<std::uint32_t>(std::uint64_t{count} * BSWAP_EXTRA_WORK_PERCENT / 200);
    plain_kernels[I](elements, count);
    plain_kernels[I](elements, extra);
    plain_kernels[I](elements, extra);
}

template <std::size_t... I>
constexpr std::array<KernelFunction, MAX_KERNELS> extra_work_passes(std::index_sequence<I...>) {
    return {with_extra_work<I>...};
}

KernelFunction with_extra_work_of(std::size_t i, KernelFunction kernel) {
    static constexpr auto passes = extra_work_passes(std::make_index_sequence<MAX_KERNELS>());
    plain_kernels.at(i) = kernel;
    return passes[i];
}

}  // namespace
#endif

void entry_point_pass(std::uint64_t* elements, std::uint32_t count) {
    bswap_swap_bytes(elements, count);
}

unsigned inplace_copy_vector_bytes(std::uint32_t features) {
    if (has_features(features, NEEDS_AVX512F)) {
        return 64;
    }
    return has_features(features, NEEDS_AVX2) ? 32 : 16;
}

Pass inplace_copy_pass(const CpuInfo& cpu) {
    switch (inplace_copy_vector_bytes(cpu.features)) {
        case 64:
            return {"inplace_copy", inplace_copy_64, nullptr, false};
        case 32:
            return {"inplace_copy", inplace_copy_32, nullptr, false};
        default:
            return {"inplace_copy", inplace_copy_16, nullptr, false};
    }
}

std::vector<Pass> all_passes(const CpuInfo& cpu) {
    std::vector<Pass> passes;
    for (const KernelInfo& kernel : kernel_table()) {
        if (runnable(kernel, cpu.features)) {
            passes.push_back({kernel.name, kernel.function, &kernel, true});
#if BSWAP_EXTRA_WORK_PERCENT > 0
            passes.back().run = with_extra_work_of(passes.size() - 1, kernel.function);
#endif
        }
    }
    // Not given the extra work of a sensitivity build: it shows which kernel a program gets.
    passes.push_back({ENTRY_POINT_PASS, entry_point_pass, nullptr, true});
    passes.push_back(inplace_copy_pass(cpu));
    passes.push_back({"compiler_bswap64", compiler_bswap64, nullptr, true});
    return passes;
}

std::string unsupported_kernels(const CpuInfo& cpu) {
    std::string text;
    for (const KernelInfo& kernel : kernel_table()) {
        if (!runnable(kernel, cpu.features)) {
            text += (text.empty() ? "" : "; ") + std::string(kernel.name) + ": " +
                    missing_features(kernel.required_features, cpu.features);
        }
    }
    return text;
}
