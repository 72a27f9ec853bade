// Which kernel the library's entry point uses on a processor: the first of an order of preference
// that the processor and OS can run and that takes any 8-byte aligned pointer, or the kernel that
// BSWAP_KERNEL names where the entry point can use it there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/cpu_identity.hpp"
#include "kernels/kernel_table.hpp"
#include "support/outcome.hpp"

// The environment variable that picks the entry point's kernel by name, read once.
inline constexpr const char* KERNEL_OVERRIDE_VARIABLE = "BSWAP_KERNEL";

// Why the AVX-512 kernels come before the AVX2 ones on a core, or after them.
enum class ZmmRule {
    wins,              // measured faster than AVX2 on this core: the widest kernel first
    no_cost_known,     // not measured, and zmm code has no known clock penalty there: the widest first
    slows_later_code,  // measured no faster, and it slows the caller's vector code after it: AVX2 first
    lowers_clock,      // it lowers the clock of the whole core: AVX2 first
    unknown,           // not measured: AVX2 first, the safe order
};
ZmmRule zmm_rule(const CpuIdentity& identity);

// Whether the AVX-512 kernels come before the AVX2 ones on this core (zmm_rule's verdict).
bool zmm_first(const CpuIdentity& identity);

// Every level of the table, in the order the entry point prefers them on this processor: the table
// read from its end, except that where zmm_first is false the AVX2 level comes before the AVX-512
// one. Each function takes the first of them whose kernel of it the processor and OS can run and
// that takes any pointer.
std::vector<const KernelLevel*> level_preference(const CpuIdentity& identity);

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
// placement names its level: BSWAP_KERNEL=copy16_avx2 has every function use its AVX2 kernel, and a
// name of a scalar level (reference, bswap64, movbe) has the other functions use the scalar kernels.
Status check_override(std::string_view name, std::uint32_t features);

// The kernel of `function` (not BSWAP_SWAP64's in-place one, which choose_kernel picks) by the same
// rule, or the one of the level that `override_name` names where the processor runs it.
const KernelInfo& choose_width_kernel(bswap_function function, std::uint32_t features, const CpuIdentity& identity,
                                      const char* override_name = nullptr);

// A family's kernels by the size of the data: `kernel` up to `beyond_bytes` bytes of destination,
// `beyond` past them, and `streaming` past `streaming_bytes` (never fewer than beyond_bytes).
// beyond_bytes 0: no `beyond` tier; streaming_bytes 0: no streaming tier.
struct WidthChoice {
    const KernelInfo* kernel = nullptr;
    const KernelInfo* beyond = nullptr;
    std::size_t beyond_bytes = 0;
    const KernelInfo* streaming = nullptr;
    std::size_t streaming_bytes = 0;
    // The bytes up to which `kernel` serves: the first tier's bound, SIZE_MAX where there is none.
    std::size_t kernel_bytes() const {
        const std::size_t beyond_from = beyond_bytes != 0 ? beyond_bytes : SIZE_MAX;
        const std::size_t streaming_from = streaming_bytes != 0 ? streaming_bytes : SIZE_MAX;
        return beyond_from < streaming_from ? beyond_from : streaming_from;
    }
    const KernelInfo& for_bytes(std::size_t bytes) const {
        if (streaming_bytes != 0 && bytes > streaming_bytes) {
            return *streaming;
        }
        return beyond_bytes != 0 && bytes > beyond_bytes ? *beyond : *kernel;
    }
};

// The destination bytes past which a copy streams its stores, from the last-level cache's size: 0
// (never) where it is not known. See the figures in choice.cpp.
std::size_t streaming_copy_bytes(const CpuIdentity& identity);

// choose_width_kernel's kernel, and where a copy's zmm stores lose to ymm ones past the core's L2
// (zmm_copies_slow_beyond_l2), the AVX2 kernel for data larger than identity.l2_bytes; then, for a
// copy of more than streaming_copy_bytes, the streaming kernel of the level that size would take
// (none for a scalar level). In place nothing streams. An override that names a level the CPU runs
// holds at every size.
WidthChoice choose_width_kernels(bswap_function function, std::uint32_t features, const CpuIdentity& identity,
                                 const char* override_name = nullptr);

// Whether a copy with zmm stores is slower than one with ymm stores once its data is past the
// core's L2, on this core.
bool zmm_copies_slow_beyond_l2(const CpuIdentity& identity);
