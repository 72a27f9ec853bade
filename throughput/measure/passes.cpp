#include "throughput/measure/passes.hpp"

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
        }
    }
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
