#include "throughput/passes.hpp"

#include <cstdio>
#include <cstring>

#include "kernels/kernel_table.hpp"
#include "rng/rng.hpp"

namespace {

std::uint64_t reversed_bytewise(std::uint64_t value) {
    unsigned char in[8];
    unsigned char out[8];
    std::memcpy(in, &value, 8);
    for (int k = 0; k < 8; ++k) {
        out[7 - k] = in[k];
    }
    std::uint64_t result;
    std::memcpy(&result, out, 8);
    return result;
}

}  // namespace

Pass inplace_copy_pass(const CpuInfo& cpu) {
    if (cpu.avx512f) {
        return {"inplace_copy", inplace_copy_64, false, 64};
    }
    if (cpu.avx2) {
        return {"inplace_copy", inplace_copy_32, false, 32};
    }
    return {"inplace_copy", inplace_copy_16, false, 16};
}

std::vector<Pass> all_passes(const CpuInfo& cpu) {
    std::vector<Pass> passes;
    for (const KernelInfo& kernel : kernel_table()) {
        if (runnable(kernel, cpu.features)) {
            passes.push_back({kernel.name, kernel.function, true, kernel.alignment});
        }
    }
    passes.push_back(inplace_copy_pass(cpu));
    passes.push_back({"compiler_bswap64", compiler_bswap64, true, 8});
    return passes;
}

std::string unsupported_kernels(const CpuInfo& cpu) {
    std::string text;
    for (const KernelInfo& kernel : kernel_table()) {
        if (!runnable(kernel, cpu.features)) {
            text += (text.empty() ? "" : "; ") + std::string(kernel.name) + ": " +
                    missing_features(kernel.needs, cpu.features);
        }
    }
    return text;
}

std::optional<std::string> check_pass(const Pass& pass, std::uint64_t* elements, std::uint32_t count,
                                      std::uint32_t seed) {
    RngState state;
    rng_init(state, seed);
    fill_test_data(state, elements, count);
    pass.run(elements, count);
    rng_init(state, seed);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t input;
        fill_test_data(state, &input, 1);
        const std::uint64_t expected = pass.reverses ? reversed_bytewise(input) : input;
        if (elements[i] != expected) {
            char message[160];
            std::snprintf(message, sizeof message,
                          "element %u of %u: input 0x%016llX, expected 0x%016llX, got 0x%016llX", i, count,
                          static_cast<unsigned long long>(input), static_cast<unsigned long long>(expected),
                          static_cast<unsigned long long>(elements[i]));
            return message;
        }
    }
    return std::nullopt;
}
