// llvm-mca's cycles per element for the loop of each kernel that is measured, read from this very
// binary, so that a measured figure stands beside the prediction for the same machine code.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kernels/kernel_table.hpp"

struct Predictions {
    std::optional<std::string> model;
    std::string note;                      // why there is no model
    std::map<std::string, double> cycles;  // per element, by kernel name
};

// For each kernel once. Says on stderr why a model or a kernel's prediction is missing.
Predictions predict_kernels(const std::vector<const KernelInfo*>& kernels);
