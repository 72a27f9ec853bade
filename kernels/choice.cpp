#include "kernels/choice.hpp"

#include <algorithm>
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

// Whether the entry point can run `kernel` here: the processor and OS have what it needs, and it
// takes any pointer it is given.
bool usable(const KernelInfo& kernel, std::uint32_t features) {
    return runnable(kernel, features) && kernel.pointer_alignment <= ENTRY_POINT_ALIGNMENT;
}

// `function`'s kernel of `level`: its own, or where a scalar level has none of that function, the
// scalar kernel of it (bswap64's); nullptr for a level without one.
const KernelInfo* level_kernel(const KernelLevel& level, bswap_function function) {
    if (const KernelInfo* own = level.kernel(function);
        own != nullptr || level.register_bytes != SCALAR_REGISTER_BYTES) {
        return own;
    }
    for (const KernelLevel& row : kernel_levels()) {
        if (row.register_bytes == SCALAR_REGISTER_BYTES && row.kernel(function) != nullptr) {
            return row.kernel(function);
        }
    }
    return nullptr;
}

// The names of whole levels: the scalar kernels of every width, and each vector level.
struct LevelName {
    std::string_view name;
    Level level;
};
#if defined(__x86_64__)
constexpr LevelName LEVEL_NAMES[] = {
    {"scalar", Level::bswap64}, {"ssse3", Level::ssse3}, {"avx2", Level::avx2}, {"avx512", Level::avx512}};
#else
// Elsewhere one level, portable code, which is also what "scalar" asks for.
constexpr LevelName LEVEL_NAMES[] = {{"scalar", Level::portable}};
#endif

// The level of swap64_<suffix>: one of LEVEL_NAMES or of the table's rows; nullptr for none.
const KernelLevel* swap64_level(std::string_view suffix) {
    for (const LevelName& level : LEVEL_NAMES) {
        if (suffix == level.name) {
            return &level_row(level.level);
        }
    }
    for (const KernelLevel& row : kernel_levels()) {
        if (suffix == row.name) {
            return &row;
        }
    }
    return nullptr;
}

// The level `name` names, whatever the case of its letters: a level (LEVEL_NAMES), swap64_<level>
// for swap_bytes_<level>, or any kernel's. nullptr for any other name, spaces around one included.
const KernelLevel* named_level(std::string_view name) {
    // Longer than any name: no copy needed to know it is none.
    char lower[48];
    if (name.size() >= sizeof lower) {
        return nullptr;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        lower[i] = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    }
    const std::string_view value(lower, name.size());
    for (const LevelName& level : LEVEL_NAMES) {
        if (value == level.name) {
            return &level_row(level.level);
        }
    }
    constexpr std::string_view SWAP64 = "swap64_";
    // By hand: starts_with and substr may throw, and the library has no exceptions to throw.
    if (value.size() >= SWAP64.size() && std::string_view(value.data(), SWAP64.size()) == SWAP64) {
        return swap64_level(std::string_view(value.data() + SWAP64.size(), value.size() - SWAP64.size()));
    }
    const KernelInfo* kernel = find_kernel(value);
    return kernel != nullptr ? &level_row(kernel->level) : nullptr;
}

// The kernel `override_name` picks for `function` where the entry point can use its level here
// for every function, else nullptr (nullptr or empty: none).
const KernelInfo* overridden(bswap_function function, std::uint32_t features, const char* override_name) {
    if (override_name == nullptr) {
        return nullptr;
    }
    const OverrideVerdict verdict = judge_override(override_name, features);
    return verdict.level != nullptr ? level_kernel(*verdict.level, function) : nullptr;
}

// The rule: the first kernel of `function` in the order of preference that the entry point can use.
const KernelInfo& preferred(bswap_function function, std::uint32_t features, const CpuIdentity& identity) {
    for (std::size_t i = 0; i < kernel_levels().size(); ++i) {
        const KernelLevel& level = preferred_level(identity, i);
        if (const KernelInfo* kernel = level.kernel(function); kernel != nullptr && usable(*kernel, features)) {
            return *kernel;
        }
    }
    // Each function has a scalar kernel that needs no extension and takes any pointer (the table
    // test checks it), so this is never reached: the first level that has one.
    for (const KernelLevel& row : kernel_levels()) {
        if (const KernelInfo* kernel = row.kernel(function)) {
            return *kernel;
        }
    }
    return kernel_levels().front().swap_bytes;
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

const KernelLevel& preferred_level(const CpuIdentity& identity, std::size_t index) {
    // The table lists the levels from the least preferred to the most, by their measured speed
    // (kernel_table.cpp); zmm_rule alone moves the AVX-512 level, swapping it with the AVX2 one.
    const std::span<const KernelLevel> levels = kernel_levels();
    const KernelLevel& row = levels[levels.size() - 1 - index];
    if (zmm_first(identity)) {
        return row;
    }
    const auto widest = [levels](unsigned bytes) -> const KernelLevel* {
        for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
            if (level->register_bytes == bytes) {
                return &*level;
            }
        }
        return nullptr;
    };
    const KernelLevel* zmm = widest(64);
    const KernelLevel* ymm = widest(32);
    if (zmm != nullptr && ymm != nullptr) {
        return &row == zmm ? *ymm : &row == ymm ? *zmm : row;
    }
    return row;
}

const KernelInfo& choose_swap_bytes_kernel(std::uint32_t features, const CpuIdentity& identity,
                                           const char* override_name) {
    if (const KernelInfo* kernel = overridden(BSWAP_SWAP64, features, override_name)) {
        return *kernel;
    }
    return preferred(BSWAP_SWAP64, features, identity);
}

OverrideVerdict judge_override(std::string_view name, std::uint32_t features) {
    OverrideVerdict verdict;
    verdict.features = features;
    if (name.empty()) {
        return verdict;
    }
    const KernelLevel* level = named_level(name);
    if (level == nullptr) {
        verdict.problem = OverrideProblem::unknown;
        return verdict;
    }
    // Every function's kernel, or none: a level some function cannot use here is refused for all.
    for (const KernelColumn& column : KERNEL_COLUMNS) {
        const KernelInfo* kernel = level_kernel(*level, column.function);
        verdict.kernel = kernel != nullptr ? kernel : &level->swap_bytes;
        if (kernel == nullptr) {
            verdict.problem = OverrideProblem::incomplete;
            return verdict;
        }
        if (!runnable(*kernel, features)) {
            verdict.problem = OverrideProblem::missing_features;
            return verdict;
        }
        if (kernel->pointer_alignment > ENTRY_POINT_ALIGNMENT) {
            verdict.problem = OverrideProblem::alignment;
            return verdict;
        }
    }
    verdict.kernel = nullptr;
    verdict.level = level;
    return verdict;
}

void append_override_problem(Text& text, const OverrideVerdict& verdict) {
    switch (verdict.problem) {
        case OverrideProblem::none:
            return;
        case OverrideProblem::unknown:
            text.append("no kernel or level has that name (the levels: scalar, ssse3, avx2, avx512; the kernels: ");
            for (const KernelLevel& level : kernel_levels()) {
                text.append(level.swap_bytes.name);
                text.append(", ");
            }
            text.append("or one of another width or placement, such as copy16_avx2 or swap64_avx2; any case)");
            return;
        case OverrideProblem::missing_features:
            text.append(verdict.kernel->name);
            text.append(" cannot run on this CPU: it lacks ");
            append_feature_names(text, verdict.kernel->required_features & ~verdict.features);
            return;
        case OverrideProblem::alignment:
            text.append(verdict.kernel->name);
            text.append(" needs ");
            text.append_number(verdict.kernel->pointer_alignment);
            text.append("-byte aligned elements, and the entry point takes a pointer of any alignment");
            return;
        case OverrideProblem::incomplete:
            text.append(verdict.kernel->name);
            text.append("'s level has no kernel of some of the library's functions");
            return;
    }
}

void append_override_refusal(Text& text, std::string_view value, const OverrideVerdict& verdict) {
    text.append(KERNEL_OVERRIDE_VARIABLE);
    text.append('=');
    append_quoted(text, value);
    text.append(": ");
    append_override_problem(text, verdict);
}

const KernelInfo& choose_width_kernel(bswap_function function, std::uint32_t features, const CpuIdentity& identity,
                                      const char* override_name) {
    if (const KernelInfo* kernel = overridden(function, features, override_name)) {
        return *kernel;
    }
    return preferred(function, features, identity);
}

bool zmm_copies_slow_beyond_l2(const CpuIdentity& identity) {
    // Zen 5 (AMD family 0x1a): from a source to another buffer, the AVX-512 kernels took 1.4-1.6x
    // the out-of-place limit's time at 16 MiB and 1.14-1.16x at 64 MiB, where the AVX2 ones took
    // 0.93-1.03x; at 1 and 4 MiB the AVX2 ones were 1-4% faster, and within L2 the two were alike
    // (in L1 AVX-512 is 1.5x faster). In place the two were alike past L2. Not known elsewhere.
    return identity.vendor == CpuVendor::amd && identity.family == 0x1a;
}

std::size_t streaming_copy_bytes(const CpuIdentity& identity) {
    // Past a quarter of the last-level cache, where source and destination together fill half of
    // it, a copy whose stores go through the caches reads every destination line for ownership and
    // evicts the source to make room; streaming stores skip both. On the Zen 5 guest (L3 32 MiB,
    // shared with the host's other guests), 64-bit copies from one 4096-byte aligned buffer to
    // another in bytes per tick, medians of 15 interleaved timings, two runs: at 6 MiB the cached
    // AVX2 copy 6.7-7.9 against 4.3-4.6 streaming; at 8 MiB 3.0-4.3 against 4.4-4.6; at 12 MiB
    // 1.4-2.2 against 2.9-4.0; at 64 MiB 1.2 against 2.1-2.3 (ymm streaming stores; zmm ones
    // 1.8-1.9). glibc's memcpy there streams only past its x86_non_temporal_threshold, 270 MiB, 3/4
    // of the 384 MiB L3 it reads from the hypervisor's leaf 0x80000006.
    return identity.llc_bytes / 4;
}

WidthChoice choose_width_kernels(bswap_function function, std::uint32_t features, const CpuIdentity& identity,
                                 const char* override_name) {
    WidthChoice choice;
    choice.kernel = &choose_width_kernel(function, features, identity, override_name);
    choice.beyond = choice.kernel;
    if (overridden(function, features, override_name) != nullptr || choice.kernel->placement != Placement::copy) {
        return choice;
    }
#if defined(__x86_64__)
    if (choice.kernel->level == Level::avx512 && zmm_copies_slow_beyond_l2(identity) && identity.l2_bytes != 0) {
        const KernelInfo* ymm = level_row(Level::avx2).kernel(function);
        if (ymm != nullptr && runnable(*ymm, features)) {
            choice.beyond = ymm;
            choice.beyond_bytes = identity.l2_bytes;
        }
    }
#endif
    // In place a streaming store saves nothing: the line was read anyway. The 64-bit swap in place
    // through the copy kernels took 1.14-1.24x as long with streaming stores at 64 MiB on the Zen 5.
    const KernelInfo* streaming = level_row(choice.beyond->level).streaming_kernel(function);
    const std::size_t from = std::max(streaming_copy_bytes(identity), choice.beyond_bytes);
    if (streaming != nullptr && runnable(*streaming, features) && streaming_copy_bytes(identity) != 0) {
        choice.streaming = streaming;
        choice.streaming_bytes = from;
    }
    return choice;
}
