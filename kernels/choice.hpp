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
#include "kernels/text.hpp"
#include "support/outcome.hpp"

// The environment variable that picks the entry point's kernel by name, read once, on the first
// call of any of the library's functions.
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

// The level `index` places down the order in which the entry point prefers them on this processor
// (index below kernel_levels().size()): the table read from its end, except that where zmm_first is
// false the AVX2 level comes before the AVX-512 one. Each function takes the first of them whose
// kernel of it the processor and OS can run and that takes any pointer.
const KernelLevel& preferred_level(const CpuIdentity& identity, std::size_t index);

// The whole order, for the suite and the tests.
inline std::vector<const KernelLevel*> level_preference(const CpuIdentity& identity) {
    std::vector<const KernelLevel*> order;
    for (std::size_t i = 0; i < kernel_levels().size(); ++i) {
        order.push_back(&preferred_level(identity, i));
    }
    return order;
}

// Why the entry point refuses a value of BSWAP_KERNEL, or none.
enum class OverrideProblem {
    none,
    unknown,           // no kernel or level has that name
    missing_features,  // a kernel of the level needs what this CPU or OS lacks
    alignment,         // a kernel of the level needs aligned elements
    incomplete,        // the level has no kernel of some function
};

// What a value of BSWAP_KERNEL picks: one level for every function, or (where any of the level's
// kernels cannot serve its function here) nothing for any, never some functions on the named
// level and others on the rule's. A name of a scalar level (reference, bswap64, movbe) has the
// other functions use the scalar kernels (bswap64's row).
struct OverrideVerdict {
    const KernelLevel* level = nullptr;  // nullptr: refused, or no value
    OverrideProblem problem = OverrideProblem::none;
    const KernelInfo* kernel = nullptr;  // the kernel that stops it (missing_features, alignment)
    std::uint32_t features = 0;          // the processor's, for the features it lacks
};

// `name` where the processor reports `features`: a kernel's name ("copy16_avx2"), a level's
// ("scalar", "ssse3", "avx2", "avx512"), or swap64_<level> for swap_bytes_<level> (swap64_scalar:
// swap_bytes_bswap64); in any case of letters, and nothing else around it. Empty: no value.
OverrideVerdict judge_override(std::string_view name, std::uint32_t features);

// Why the verdict refuses its value, e.g. "swap_bytes_avx512 cannot run on this CPU: it lacks avx512f".
void append_override_problem(Text& text, const OverrideVerdict& verdict);

// BSWAP_KERNEL="<value>": <why>, the value quoted and bounded (append_quoted): how the library and
// the suite alike start the line that refuses a value.
void append_override_refusal(Text& text, std::string_view value, const OverrideVerdict& verdict);

// Whether the entry point can use `name` where the processor reports `features`; if not, why.
inline Status check_override(std::string_view name, std::uint32_t features) {
    const OverrideVerdict verdict = judge_override(name, features);
    if (verdict.level != nullptr) {
        return ok();
    }
    Text why;
    append_override_problem(why, verdict);
    return Failure{std::string(why.view())};
}

// The suite's refusal of a value the entry point refuses: the library's own words.
inline std::string override_refusal(std::string_view value, std::uint32_t features) {
    Text line;
    append_override_refusal(line, value, judge_override(value, features));
    return std::string(line.view());
}

// bswap_swap_bytes' kernel where the processor reports `features` (FEATURE_* bits) and is
// `identity`: the level `override_name` names where judge_override accepts it (nullptr or empty:
// none), else the rule's.
const KernelInfo& choose_swap_bytes_kernel(std::uint32_t features, const CpuIdentity& identity,
                                           const char* override_name = nullptr);

// Why the rule orders the levels as it does on this core, for the suite's context.
inline std::string rule_text(const CpuIdentity& identity) {
    const std::string core = describe(identity);
    switch (zmm_rule(identity)) {
        case ZmmRule::wins:
            return "zmm code wins on " + core + ": the widest kernel first";
        case ZmmRule::no_cost_known:
            return "no clock penalty known for zmm code on " + core + ": the widest kernel first";
        case ZmmRule::slows_later_code:
            return "zmm code wins nothing and slows the vector code after it on " + core + ": AVX2 first";
        case ZmmRule::lowers_clock:
            return "zmm code lowers the core's clock on " + core + ": AVX2 first";
        case ZmmRule::unknown:
            break;
    }
    return "not known whether zmm code wins on " + core + ": AVX2 first";
}

struct KernelChoice {
    const KernelInfo* kernel = nullptr;
    std::string reason;  // why this kernel, for the suite's context
};

// choose_swap_bytes_kernel's kernel with the reason for it, for the suite and the tests.
inline KernelChoice choose_kernel(std::uint32_t features, const CpuIdentity& identity,
                                  const char* override_name = nullptr) {
    const KernelInfo& kernel = choose_swap_bytes_kernel(features, identity, override_name);
    if (override_name != nullptr && judge_override(override_name, features).level != nullptr) {
        return {&kernel, std::string(KERNEL_OVERRIDE_VARIABLE) + "=" + override_name};
    }
    return {&kernel, rule_text(identity)};
}

// The kernel of `function` (not BSWAP_SWAP64's in-place one, which choose_swap_bytes_kernel picks)
// by the same rule, or the one of the level that `override_name` names where judge_override
// accepts it.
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
