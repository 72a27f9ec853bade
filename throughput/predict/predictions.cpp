#include "throughput/predict/predictions.hpp"

#include <cstdio>

#include "throughput/predict/mca.hpp"

Predictions predict_kernels(const std::vector<const KernelInfo*>& kernels) {
    Predictions out;
    out.model = mca_model(&out.note);
    if (!out.model) {
        std::fprintf(stderr, "bswap-throughput: no llvm-mca predictions: %s\n", out.note.c_str());
        return out;
    }
    for (const KernelInfo* kernel : kernels) {
        if (out.cycles.count(kernel->name) != 0) {
            continue;
        }
        std::string why;
        if (const auto cycles = predict_cycles_per_iteration("/proc/self/exe", kernel->name, *out.model, &why)) {
            out.cycles[kernel->name] = *cycles / kernel->elements_per_iteration;
        } else {
            std::fprintf(stderr, "bswap-throughput: no llvm-mca prediction for %s: %s\n", kernel->name, why.c_str());
        }
    }
    return out;
}
