// Which kernel the library's entry point uses on a processor: the first of a fixed order of
// preference that the processor and OS can run and that takes any 8-byte aligned pointer.
#pragma once

#include <cstdint>
#include <span>

#include "kernels/kernel_table.hpp"

// Every kernel of the table, fastest first, by the suite's measurements.
std::span<const char* const> kernel_preference();

// The kernel the entry point uses where the processor reports `features` (FEATURE_* bits).
const KernelInfo& choose_kernel(std::uint32_t features);
