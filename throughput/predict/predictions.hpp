// llvm-mca's cycles per element for the loop of each kernel that is measured, read from this very
// binary, so that a measured figure stands beside the prediction for the same machine code.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kernels/kernel_table.hpp"
#include "throughput/predict/mca.hpp"

struct Predictions {
    std::optional<McaModel> model;
    std::string note;                      // why there is no model, or that it is only the nearest
    std::map<std::string, double> cycles;  // per element, by kernel name
};

// For each kernel once. Says on stderr why a model or a kernel's prediction is missing, and when
// the model is only the nearest.
Predictions predict_kernels(const std::vector<const KernelInfo*>& kernels);
