// Which kernel the library's entry point uses on a processor: the first of an order of preference
// that the processor and OS can run and that takes any 8-byte aligned pointer, or the kernel that
// BSWAP_KERNEL names where the entry point can use it there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/cpu_identity.hpp"
#include "kernels/kernel_table.hpp"
#include "support/outcome.hpp"

// The environment variable that picks the entry point's kernel by name, read once.
inline constexpr const char* KERNEL_OVERRIDE_VARIABLE = "BSWAP_KERNEL";

// How zmm code runs on a core, as far as the rule knows it.
enum class ZmmClock { full, lowered, unknown };
ZmmClock zmm_clock(const CpuIdentity& identity);

// Every kernel of the table, in the order the entry point prefers them on this processor.
std::vector<const char*> kernel_preference(const CpuIdentity& identity);

struct KernelChoice {
    const KernelInfo* kernel = nullptr;
    std::string reason;  // why this kernel, for the suite's context
};

// The kernel the entry point uses where the processor reports `features` (FEATURE_* bits) and is
// `identity`, or the one `override_name` names (nullptr or empty: none) if the entry point can use
// it there. A name it cannot use is passed over without a word: a library does not print.
KernelChoice choose_kernel(std::uint32_t features, const CpuIdentity& identity, const char* override_name = nullptr);

// Whether the entry point can use the kernel `name` where the processor reports `features`; if not,
// why: unknown, or missing a feature, or needing an aligned pointer. A kernel of another width or
// placement names its level: BSWAP_KERNEL=copy16_avx2 has every function use its AVX2 kernel.
Status check_override(std::string_view name, std::uint32_t features);

// The kernel of `bits` and `placement` (not the in-place 64-bit ones, which choose_kernel picks) by
// the same rule, or the one of the level that `override_name` names where the processor runs it.
const WidthKernel& choose_width_kernel(unsigned bits, Placement placement, std::uint32_t features,
                                       const CpuIdentity& identity, const char* override_name = nullptr);
