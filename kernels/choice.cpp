#include "kernels/choice.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

namespace {

// The entry point promises what every kernel but SSE2 takes: a pointer of any byte alignment.
constexpr std::uint32_t ENTRY_POINT_ALIGNMENT = 1;

// AVX-512 comes before AVX2 only where it has been measured to win, or, on AMD, where nothing is
// known against it. Elsewhere AVX2 comes first: where zmm code lowers the core's clock or slows the
// code after it, the rest of the caller's program on that core would pay for a byte swap that AVX2
// does as fast or faster. Measured so far, each kernel alone in its own pinned process:
//
// - AMD Zen 5 (family 0x1a), a KVM guest on an EPYC host, model 0x02: with full-width 512-bit
//   datapaths AVX-512 ran 1.5x AVX2 in L1 and 1.4x in L2 (0.13 and 0.14 cycles per element against
//   0.19). Past L2 its copies lose to ymm ones: zmm_copies_slow_beyond_l2.
// - AMD Zen 4 (family 0x19), and families after Zen 5's: not measured yet. No clock penalty for zmm
//   code is known on AMD, so the widest kernel stays first until a measurement says otherwise.
// - Intel Ice Lake-SP (family 6, model 0x6a), a Xeon guest: AVX2 won at every size. The 64-bit
//   in-place swap took 83.0 ticks per call with AVX2 against 101.1 with AVX-512 at 4 KiB (1.22x),
//   and AVX2 was 1.12x faster at 16 KiB, 1.13x at 32 KiB, 1.03x at 256 KiB; the 16- and 32-bit
//   swaps 1.23x and 1.16x at 16 KiB. Its stores are no faster from zmm: a ymm in-place copy alone
//   moved 50 bytes per cycle at 16 KiB, the zmm copy 35. And zmm code slowed the ymm and xmm code
//   that ran soon after it on that core by 1.6-1.8x in L1, so a caller of the AVX-512 kernel would
//   also slow its own vector code after each call.
// - Intel Skylake-SP/X, Cascade Lake and Cooper Lake (model 0x55), and Cannon Lake (0x66): zmm
//   code drops the core to a lower frequency licence.
// - Every other Intel model (client Ice Lake, Tiger Lake, Rocket Lake, Alder Lake with AVX-512
//   exposed, Sapphire, Emerald and Granite Rapids, ...) is not measured. Ice Lake-SP lost with zmm
//   code although it was thought to run light zmm code at its normal clock, so these get the safe
//   order until a measurement of each says otherwise.
// - Any other vendor is not known: AVX2 first.
constexpr std::uint32_t INTEL_ZMM_SLOWS_LATER_CODE[] = {0x6a};
constexpr std::uint32_t INTEL_ZMM_LOWERS_CLOCK[] = {0x55, 0x66};

bool listed(std::span<const std::uint32_t> models, std::uint32_t model) {
    return std::find(models.begin(), models.end(), model) != models.end();
}

// After the vector kernels, by cycles per element in L1 on the machines measured so far: SSSE3,
// MOVBE, BSWAP r64, SSE2 (never picked: it needs 16-byte alignment), the reference.
constexpr std::array<const char*, 5> NARROW_ORDER = {"swap_bytes_ssse3", "swap_bytes_movbe", "swap_bytes_bswap64",
                                                     "swap_bytes_sse2", "swap_bytes_reference"};

std::string rule_text(const CpuIdentity& identity) {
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

// The in-place 64-bit kernel that a name stands for: its own, or the one of the level that a kernel
// of another width or placement has (the scalar level: BSWAP r64).
std::string sixty_four_bit_name(std::string_view name) {
    if (find_kernel(name) != nullptr || find_width_kernel(name) == nullptr) {
        return std::string(name);
    }
    const std::string_view level = kernel_level(name);
    return "swap_bytes_" + std::string(level == "scalar" ? "bswap64" : level);
}

// One test of what the entry point can use, the one whose reasons the suite prints.
const KernelInfo* usable(std::string_view name, std::uint32_t features) {
    return check_override(name, features) ? find_kernel(sixty_four_bit_name(name)) : nullptr;
}

const WidthKernel* of_level(unsigned bits, Placement placement, std::string_view level, std::uint32_t features) {
    for (const WidthKernel& kernel : width_kernel_table()) {
        if (kernel.bits == bits && kernel.placement == placement && level == kernel.level) {
            return runnable(kernel, features) ? &kernel : nullptr;
        }
    }
    return nullptr;
}

}  // namespace

ZmmRule zmm_rule(const CpuIdentity& identity) {
    if (identity.vendor == CpuVendor::amd) {
        if (identity.family == 0x1a) {
            return ZmmRule::wins;
        }
        if (identity.family >= 0x19) {
            return ZmmRule::no_cost_known;
        }
    }
    if (identity.vendor == CpuVendor::intel && identity.family == 0x6) {
        if (listed(INTEL_ZMM_SLOWS_LATER_CODE, identity.model)) {
            return ZmmRule::slows_later_code;
        }
        if (listed(INTEL_ZMM_LOWERS_CLOCK, identity.model)) {
            return ZmmRule::lowers_clock;
        }
    }
    return ZmmRule::unknown;
}

bool zmm_first(const CpuIdentity& identity) {
    const ZmmRule rule = zmm_rule(identity);
    return rule == ZmmRule::wins || rule == ZmmRule::no_cost_known;
}

std::vector<const char*> kernel_preference(const CpuIdentity& identity) {
    std::vector<const char*> order;
    if (zmm_first(identity)) {
        order = {"swap_bytes_avx512", "swap_bytes_avx2"};
    } else {
        order = {"swap_bytes_avx2", "swap_bytes_avx512"};
    }
    order.insert(order.end(), NARROW_ORDER.begin(), NARROW_ORDER.end());
    return order;
}

KernelChoice choose_kernel(std::uint32_t features, const CpuIdentity& identity, const char* override_name) {
    if (override_name != nullptr && *override_name != '\0') {
        if (const KernelInfo* kernel = usable(override_name, features)) {
            return {kernel, std::string(KERNEL_OVERRIDE_VARIABLE) + "=" + override_name};
        }
    }
    for (const char* name : kernel_preference(identity)) {
        if (const KernelInfo* kernel = usable(name, features)) {
            return {kernel, rule_text(identity)};
        }
    }
    // The reference needs no extension and takes any 8-byte aligned pointer.
    return {find_kernel("swap_bytes_reference"), rule_text(identity)};
}

Status check_override(std::string_view name, std::uint32_t features) {
    const KernelInfo* kernel = find_kernel(sixty_four_bit_name(name));
    if (kernel == nullptr) {
        std::string known;
        for (const KernelInfo& k : kernel_table()) {
            known += (known.empty() ? "" : ", ") + std::string(k.name);
        }
        return Failure{"no kernel is named " + std::string(name) + " (the kernels: " + known +
                       ", or one of another width or placement, such as copy16_avx2)"};
    }
    if (!runnable(*kernel, features)) {
        return Failure{kernel->name + std::string(" cannot run on this CPU: it lacks ") +
                       missing_features(kernel->required_features, features)};
    }
    if (kernel->pointer_alignment > ENTRY_POINT_ALIGNMENT) {
        // Formatted by hand: std::to_string leaves a GNU-unique table among the library's symbols,
        // which no link step can make local.
        char bytes[12];
        std::snprintf(bytes, sizeof bytes, "%u", kernel->pointer_alignment);
        return Failure{kernel->name + std::string(" needs ") + bytes +
                       "-byte aligned elements, and the entry point takes a pointer of any alignment"};
    }
    return ok();
}

const WidthKernel& choose_width_kernel(unsigned bits, Placement placement, std::uint32_t features,
                                       const CpuIdentity& identity, const char* override_name) {
    if (override_name != nullptr) {
        if (const char* level = kernel_level(override_name)) {
            if (const WidthKernel* kernel = of_level(bits, placement, level, features)) {
                return *kernel;
            }
        }
    }
    const bool widest_first = zmm_first(identity);
    for (const char* level : {widest_first ? "avx512" : "avx2", widest_first ? "avx2" : "avx512", "ssse3", "scalar"}) {
        if (const WidthKernel* kernel = of_level(bits, placement, level, features)) {
            return *kernel;
        }
    }
    // Every family has a scalar kernel, which needs no extension.
    return *of_level(bits, placement, "scalar", 0);
}

bool zmm_copies_slow_beyond_l2(const CpuIdentity& identity) {
    // Zen 5 (AMD family 0x1a): from a source to another buffer, the AVX-512 kernels took 1.4-1.6x
    // the out-of-place limit's time at 16 MiB and 1.14-1.16x at 64 MiB, where the AVX2 ones took
    // 0.93-1.03x; at 1 and 4 MiB the AVX2 ones were 1-4% faster, and within L2 the two were alike
    // (in L1 AVX-512 is 1.5x faster). In place the two were alike past L2. Not known elsewhere.
    return identity.vendor == CpuVendor::amd && identity.family == 0x1a;
}

WidthChoice choose_width_kernels(unsigned bits, Placement placement, std::uint32_t features,
                                 const CpuIdentity& identity, const char* override_name) {
    WidthChoice choice;
    choice.kernel = &choose_width_kernel(bits, placement, features, identity, override_name);
    choice.beyond = choice.kernel;
    const char* overridden = override_name != nullptr ? kernel_level(override_name) : nullptr;
    if (overridden != nullptr && of_level(bits, placement, overridden, features) != nullptr) {
        return choice;
    }
    if (placement == Placement::copy && std::string_view(choice.kernel->level) == "avx512" &&
        zmm_copies_slow_beyond_l2(identity) && identity.l2_bytes != 0) {
        if (const WidthKernel* ymm = of_level(bits, placement, "avx2", features)) {
            choice.beyond = ymm;
            choice.beyond_bytes = identity.l2_bytes;
        }
    }
    return choice;
}
