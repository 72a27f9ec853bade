// The entry point's choice on processors described by hand: the CPUID words of real cores decoded
// into vendor, family and model, the order that follows from them, and BSWAP_KERNEL's override.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernels/choice.hpp"
#include "kernels/cpu_features.hpp"
#include "kernels/cpu_identity.hpp"
#include "kernels/cpuid.hpp"
#include "kernels/kernel_table.hpp"
#include "kernels/text.hpp"
#include "testing/hex.hpp"

// Shown by GoogleTest by its name instead of its number.
static void PrintTo(Level level, std::ostream* out) {
    *out << level_row(level).name;
}

namespace {

constexpr std::uint32_t ALL_FEATURES = (FEATURE_AVX512VBMI << 1) - 1;
constexpr std::uint32_t AVX2_MACHINE = FEATURE_SSE2 | FEATURE_SSSE3 | FEATURE_MOVBE | NEEDS_AVX2;
constexpr std::uint32_t AVX512_MACHINE = AVX2_MACHINE | NEEDS_AVX512BW | FEATURE_AVX512VBMI;

// The functions choose_width_kernel picks for: all but BSWAP_SWAP64, choose_kernel's.
constexpr bswap_function WIDTH_FUNCTIONS[] = {BSWAP_SWAP16, BSWAP_SWAP32, BSWAP_COPY16, BSWAP_COPY32, BSWAP_COPY64};

// CPUID leaf 0's EBX, EDX, ECX spell the vendor, four bytes each.
CpuIdentity identity_of(const char (&vendor)[13], std::uint32_t leaf1_eax) {
    std::uint32_t words[3];
    std::memcpy(words, vendor, 12);
    return decode_cpu_identity(words[0], words[1], words[2], leaf1_eax);
}

const CpuIdentity ZEN3 = identity_of("AuthenticAMD", 0x00A00F11);
const CpuIdentity ZEN4 = identity_of("AuthenticAMD", 0x00A10F11);
const CpuIdentity ZEN5 = identity_of("AuthenticAMD", 0x00B00F21);
const CpuIdentity SKYLAKE_SP = identity_of("GenuineIntel", 0x00050654);
const CpuIdentity ICE_LAKE_SP = identity_of("GenuineIntel", 0x000606A6);
const CpuIdentity SAPPHIRE_RAPIDS = identity_of("GenuineIntel", 0x000806F8);
const CpuIdentity CANNON_LAKE = identity_of("GenuineIntel", 0x00060663);
const CpuIdentity TIGER_LAKE = identity_of("GenuineIntel", 0x000806C1);
const CpuIdentity GRANITE_RAPIDS = identity_of("GenuineIntel", 0x000A06D1);
const CpuIdentity HYGON = identity_of("HygonGenuine", 0x00900F01);

// Catches an extended family added where the base family is not 0xF, an extended model dropped
// for family 6 or 0xF and up or added below, and a vendor string read from the registers in the
// wrong order (EBX, EDX, ECX).
TEST(CpuIdentity, DecodesVendorDisplayFamilyAndModel) {
    struct Case {
        CpuIdentity identity;
        const char* expected;
    };
    const Case cases[] = {
        {ZEN3, "AMD family 0x19 model 0x01"},
        {ZEN4, "AMD family 0x19 model 0x11"},
        {ZEN5, "AMD family 0x1a model 0x02"},
        {SKYLAKE_SP, "Intel family 0x6 model 0x55"},
        {ICE_LAKE_SP, "Intel family 0x6 model 0x6a"},
        {SAPPHIRE_RAPIDS, "Intel family 0x6 model 0x8f"},
        {GRANITE_RAPIDS, "Intel family 0x6 model 0xad"},
        {identity_of("GenuineIntel", 0x00000F29), "Intel family 0xf model 0x02"},  // Pentium 4
        {identity_of("AuthenticAMD", 0x00100F62), "AMD family 0x10 model 0x06"},
        {identity_of("GenuineIntel", 0x00010543), "Intel family 0x5 model 0x04"},  // no extended model below 6
        {identity_of("GenuineIntel", 0x00F00683), "Intel family 0x6 model 0x08"},  // extended family ignored
        {HYGON, "unknown vendor family 0x18 model 0x00"},
        {identity_of("cAMDentiAuth", 0x00A00F11), "unknown vendor family 0x19 model 0x01"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(c.identity), c.expected);
    }
    EXPECT_STREQ(ZEN5.vendor_id, "AuthenticAMD");
    EXPECT_STREQ(decode_cpu_identity(0, 0, 0, 0).vendor_id, "");
}

// Catches the L2 size read from the low half of ECX (the line size and associativity) or in bytes.
TEST(CpuIdentity, DecodesTheL2SizeInKiBFromTheHighHalfOfEcx) {
    EXPECT_EQ(decode_l2_bytes(0x04006140), std::size_t{1} << 20);  // Zen 5: 1 MiB, 64-byte lines
    EXPECT_EQ(decode_l2_bytes(0x02006140), std::size_t{512} << 10);
    EXPECT_EQ(decode_l2_bytes(0x0000FFFF), 0u);
}

// One CPUID cache-parameters leaf, subleaf by subleaf, as a stub of the processor's.
struct CacheLeaf {
    std::vector<CpuidRegisters> subleaves;
    CpuidRegisters operator()(std::uint32_t i) const { return i < subleaves.size() ? subleaves[i] : CpuidRegisters{}; }
};

// Catches a size read from the wrong fields or without their plus-ones, an instruction cache or a
// lower level taken for the last one, a list read past its end (type 0), and AMD's leaf 0x80000006
// L3 read in the wrong unit.
TEST(CpuIdentity, TheLastLevelCacheIsTheHighestDataOrUnifiedCacheOfTheParametersLeaf) {
    constexpr std::size_t MIB = std::size_t{1} << 20;
    const struct {
        const char* machine;
        CacheLeaf leaf;
        std::size_t expected;
    } cases[] = {
        // The Zen 5 guest's leaf 0x8000001D: L1d 48 KiB, L1i 32 KiB, L2 1 MiB, L3 32 MiB (15 sharing).
        {"Zen 5 guest",
         {{{0x00000121, 0x02c0003f, 0x0000003f, 0},
           {0x00000122, 0x01c0003f, 0x0000003f, 0},
           {0x00000143, 0x03c0003f, 0x000003ff, 2},
           {0x00038163, 0x03c0003f, 0x00007fff, 1}}},
         32 * MIB},
        // Leaf 4 of an Intel server core: L1d, L1i, L2 1.25 MiB (20 ways), L3 48 MiB (12 ways, 65536 sets).
        {"Intel server",
         {{{0x1c004121, 0x02c0003f, 0x0000003f, 0},
           {0x1c004122, 0x01c0003f, 0x0000003f, 0},
           {0x1c004143, 0x04c0003f, 0x000003ff, 0},
           {0x1c03c163, 0x02c0003f, 0x0000ffff, 0}}},
         48 * MIB},
        // An instruction cache listed last at the highest level is not the last-level cache.
        {"L2 unified, then an L2 instruction cache",
         {{{0x00000143, 0x03c0003f, 0x000003ff, 0}, {0x00000142, 0x03c0003f, 0x000003ff, 0}}},
         MIB},
        {"nothing listed", {{{0, 0x03c0003f, 0x000003ff, 0}, {0x00000143, 0x03c0003f, 0x000003ff, 0}}}, 0},
        {"no such leaf", {{}}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(last_level_cache_bytes(c.leaf), c.expected) << c.machine;
    }
    EXPECT_EQ(decode_amd_l3_bytes(0x0c009140), 384 * MIB);  // what the same guest's 0x80000006 EDX says
    EXPECT_EQ(decode_amd_l3_bytes(0x00102140), 2 * MIB);
    EXPECT_EQ(decode_amd_l3_bytes(0x0003ffff), 0u);
}

// Why each core gets its order: AVX-512 first where it was measured to win (Zen 5) or nothing is
// known against it (AMD's Zen 4), AVX2 first where zmm code was measured to win nothing and slow the
// code after it (Ice Lake-SP), lowers the clock (Skylake-SP, Cannon Lake) or was not measured (any
// other Intel model, any other vendor). Catches a core put in the wrong class, and a class whose
// verdict puts the wrong kernel first.
TEST(KernelChoice, EachCoreHasItsReasonForItsOrder) {
    const struct {
        const char* machine;
        CpuIdentity identity;
        ZmmRule rule;
        bool zmm_first;
    } cases[] = {
        {"Zen 5", ZEN5, ZmmRule::wins, true},
        {"Zen 4", ZEN4, ZmmRule::no_cost_known, true},
        {"Zen 3 (no AVX-512 of its own)", ZEN3, ZmmRule::no_cost_known, true},
        {"an AMD family after Zen 5's", identity_of("AuthenticAMD", 0x00C00F00), ZmmRule::no_cost_known, true},
        {"AMD before Zen 3", identity_of("AuthenticAMD", 0x00800F12), ZmmRule::unknown, false},
        {"Ice Lake-SP", ICE_LAKE_SP, ZmmRule::slows_later_code, false},
        {"Skylake-SP", SKYLAKE_SP, ZmmRule::lowers_clock, false},
        {"Cannon Lake", CANNON_LAKE, ZmmRule::lowers_clock, false},
        {"Tiger Lake", TIGER_LAKE, ZmmRule::unknown, false},
        {"Sapphire Rapids", SAPPHIRE_RAPIDS, ZmmRule::unknown, false},
        {"Granite Rapids", GRANITE_RAPIDS, ZmmRule::unknown, false},
        {"Hygon", HYGON, ZmmRule::unknown, false},
        {"nothing reported", CpuIdentity{}, ZmmRule::unknown, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zmm_rule(c.identity), c.rule) << c.machine << ": " << describe(c.identity);
        EXPECT_EQ(zmm_first(c.identity), c.zmm_first) << c.machine << ": " << describe(c.identity);
        EXPECT_EQ(level_preference(c.identity).front()->level, c.zmm_first ? Level::avx512 : Level::avx2) << c.machine;
    }
}

// No Intel core puts AVX-512 first: the one measured lost with it, and the rest are not measured.
// Catches a model or family of Intel's left in a zmm-first list.
TEST(KernelChoice, NoIntelCorePutsAvx512First) {
    for (std::uint32_t family = 0; family <= 0x20; ++family) {
        for (std::uint32_t model = 0; model <= 0xff; ++model) {
            const CpuIdentity identity{CpuVendor::intel, "GenuineIntel", family, model, std::size_t{2} << 20};
            ASSERT_FALSE(zmm_first(identity)) << describe(identity);
            ASSERT_STREQ(choose_kernel(AVX512_MACHINE, identity).kernel->name, "swap_bytes_avx2") << describe(identity);
        }
    }
}

// The rule applied to the CPU's features: the first kernel of the core's order that the CPU and OS
// can run. Catches AVX-512 taken on a core that would slow the caller's other code, AVX2 kept on one
// where AVX-512 is faster, a choice that needs a feature the CPU or the OS lacks, and SSE2 picked for
// its speed although callers need not meet its alignment.
TEST(KernelChoice, EachProcessorGetsTheFirstUsableKernelOfItsOrder) {
    struct Case {
        const char* machine;
        std::uint32_t features;
        CpuIdentity identity;
        const char* expected;
    };
    const Case cases[] = {
        {"Zen 3", AVX2_MACHINE, ZEN3, "swap_bytes_avx2"},
        {"Zen 4", AVX512_MACHINE, ZEN4, "swap_bytes_avx512"},
        {"Zen 5", AVX512_MACHINE, ZEN5, "swap_bytes_avx512"},
        {"Zen 5, the OS saving ymm only", AVX2_MACHINE | FEATURE_AVX512F | FEATURE_AVX512BW, ZEN5, "swap_bytes_avx2"},
        {"Skylake-SP", AVX512_MACHINE, SKYLAKE_SP, "swap_bytes_avx2"},
        {"Ice Lake-SP", AVX512_MACHINE, ICE_LAKE_SP, "swap_bytes_avx2"},
        {"Ice Lake-SP, AVX-512 without AVX2", FEATURE_SSSE3 | FEATURE_AVX | NEEDS_AVX512BW, ICE_LAKE_SP,
         "swap_bytes_avx512"},
        {"Sapphire Rapids", AVX512_MACHINE, SAPPHIRE_RAPIDS, "swap_bytes_avx2"},
        {"Granite Rapids", AVX512_MACHINE, GRANITE_RAPIDS, "swap_bytes_avx2"},
        {"an unknown core", AVX512_MACHINE, HYGON, "swap_bytes_avx2"},
        {"AVX-512 without AVX2, clock lowered", FEATURE_SSSE3 | FEATURE_AVX | NEEDS_AVX512BW, SKYLAKE_SP,
         "swap_bytes_avx512"},
        {"AVX2 without the OS saving ymm", FEATURE_SSSE3 | FEATURE_AVX | FEATURE_AVX2, ZEN3, "swap_bytes_ssse3"},
        {"AVX-512F without BW", FEATURE_SSSE3 | FEATURE_AVX | FEATURE_AVX512F | FEATURE_OS_ZMM, ZEN5,
         "swap_bytes_ssse3"},
        {"MOVBE and SSE2", FEATURE_SSE2 | FEATURE_MOVBE, ZEN3, "swap_bytes_movbe"},
        {"SSE2 only", FEATURE_SSE2, ZEN3, "swap_bytes_bswap64"},
        {"nothing reported", 0, CpuIdentity{}, "swap_bytes_bswap64"},
    };
    for (const Case& c : cases) {
        const KernelChoice choice = choose_kernel(c.features, c.identity);
        EXPECT_STREQ(choice.kernel->name, c.expected) << c.machine << ": " << describe(c.identity) << ", features "
                                                      << feature_names(c.features) << " (" << hex32(c.features) << ")";
    }
}

// The reason recorded in the results says which way the rule went, and why, on which core.
TEST(KernelChoice, TheReasonNamesTheRuleAndTheCore) {
    const struct {
        CpuIdentity identity;
        const char* override_name;
        const char* reason;
    } cases[] = {
        {ZEN5, nullptr, "zmm code wins on AMD family 0x1a model 0x02: the widest kernel first"},
        {ZEN4, nullptr, "no clock penalty known for zmm code on AMD family 0x19 model 0x11: the widest kernel first"},
        {ICE_LAKE_SP, nullptr,
         "zmm code wins nothing and slows the vector code after it on Intel family 0x6 model 0x6a: AVX2 first"},
        {SKYLAKE_SP, nullptr, "zmm code lowers the core's clock on Intel family 0x6 model 0x55: AVX2 first"},
        {SAPPHIRE_RAPIDS, nullptr, "not known whether zmm code wins on Intel family 0x6 model 0x8f: AVX2 first"},
        {HYGON, nullptr, "not known whether zmm code wins on unknown vendor family 0x18 model 0x00: AVX2 first"},
        {ZEN5, "swap_bytes_movbe", "BSWAP_KERNEL=swap_bytes_movbe"},
        {ICE_LAKE_SP, "copy16_avx512", "BSWAP_KERNEL=copy16_avx512"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_kernel(AVX512_MACHINE, c.identity, c.override_name).reason, c.reason);
    }
}

// Catches a level added to the table but not ranked (the entry point would never use it), a level
// ranked twice, an order other than the measured one (the widest first per zmm_rule, then SSSE3,
// MOVBE, BSWAP r64, SSE2, the reference), and, over every combination of features on a core of
// each kind, a choice that needs more than the features present or more than 8-byte alignment.
TEST(KernelChoice, EveryKernelIsRankedAndNoChoiceNeedsWhatIsMissing) {
    const std::vector<Level> narrow = {Level::ssse3, Level::movbe, Level::bswap64, Level::sse2, Level::reference};
    for (const CpuIdentity& identity : {ZEN5, ZEN4, ICE_LAKE_SP, SKYLAKE_SP, HYGON}) {
        std::vector<Level> expected = zmm_first(identity) ? std::vector<Level>{Level::avx512, Level::avx2}
                                                          : std::vector<Level>{Level::avx2, Level::avx512};
        expected.insert(expected.end(), narrow.begin(), narrow.end());
        std::vector<Level> ranked;
        for (const KernelLevel* level : level_preference(identity)) {
            ranked.push_back(level->level);
        }
        EXPECT_EQ(ranked, expected) << describe(identity);
        for (std::uint32_t features = 0; features <= ALL_FEATURES; ++features) {
            const KernelInfo& kernel = *choose_kernel(features, identity).kernel;
            EXPECT_TRUE(runnable(kernel, features))
                << kernel.name << " with " << feature_names(features) << " on " << describe(identity);
            EXPECT_EQ(kernel.pointer_alignment, 1u) << kernel.name;
        }
    }
}

// BSWAP_KERNEL: a kernel the entry point can use here is taken whatever the rule says; a name that
// is unknown, or a kernel this CPU cannot run or whose alignment callers need not meet, leaves the
// rule's choice. Catches an override that crashes on a missing kernel, runs an instruction the CPU
// lacks, or lets SSE2 loose on 8-byte aligned pointers.
TEST(KernelChoice, AnOverrideIsTakenOnlyWhereTheEntryPointCanUseIt) {
    struct Case {
        const char* name;
        std::uint32_t features;
        const char* expected;
        const char* problem;  // what the suite says when it refuses the name
    };
    const Case cases[] = {
        {"swap_bytes_reference", AVX512_MACHINE, "swap_bytes_reference", ""},
        {"swap_bytes_avx2", AVX512_MACHINE, "swap_bytes_avx2", ""},
        {"swap_bytes_avx512", AVX512_MACHINE, "swap_bytes_avx512", ""},
        {"", AVX512_MACHINE, "swap_bytes_avx512", ""},
        {"swap_bytes_avx512", AVX2_MACHINE, "swap_bytes_avx2",
         "swap_bytes_avx512 cannot run on this CPU: it lacks avx512f, avx512bw, os zmm state"},
        {"swap_bytes_sse2", AVX512_MACHINE, "swap_bytes_avx512",
         "swap_bytes_sse2 needs 16-byte aligned elements, and the entry point takes a pointer of any alignment"},
        // Another width's kernel names its level.
        {"copy16_ssse3", AVX512_MACHINE, "swap_bytes_ssse3", ""},
        {"swap32_scalar", AVX512_MACHINE, "swap_bytes_bswap64", ""},
        {"copy64_avx512", AVX2_MACHINE, "swap_bytes_avx2",
         "swap_bytes_avx512 cannot run on this CPU: it lacks avx512f, avx512bw, os zmm state"},
        // A level's name, and any case of letters; but nothing around the name.
        {"avx2", AVX512_MACHINE, "swap_bytes_avx2", ""},
        {"SWAP_BYTES_AVX2", AVX512_MACHINE, "swap_bytes_avx2", ""},
        {" avx2", AVX512_MACHINE, "swap_bytes_avx512",
         "no kernel or level has that name (the levels: scalar, ssse3, avx2, avx512; the kernels: "
         "swap_bytes_reference, swap_bytes_sse2, swap_bytes_bswap64, swap_bytes_movbe, swap_bytes_ssse3, "
         "swap_bytes_avx2, swap_bytes_avx512, or one of another width or placement, such as copy16_avx2 or "
         "swap64_avx2; any case)"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(choose_kernel(c.features, ZEN5, c.name).kernel->name, c.expected)
            << "BSWAP_KERNEL=" << c.name << " with " << feature_names(c.features);
        if (c.problem != nullptr && *c.name != '\0') {
            const Status usable = check_override(c.name, c.features);
            EXPECT_EQ(usable ? "" : usable.error(), c.problem) << "BSWAP_KERNEL=" << c.name;
        }
    }
    EXPECT_STREQ(choose_kernel(AVX512_MACHINE, ZEN5, nullptr).kernel->name, "swap_bytes_avx512");
    // Where the rule puts AVX2 first, a name of the AVX-512 level still wins over it.
    for (const CpuIdentity& identity : {ICE_LAKE_SP, SKYLAKE_SP, HYGON}) {
        for (const char* name : {"swap_bytes_avx512", "copy64_avx512", "swap16_avx512"}) {
            EXPECT_STREQ(choose_kernel(AVX512_MACHINE, identity, name).kernel->name, "swap_bytes_avx512")
                << "BSWAP_KERNEL=" << name << " on " << describe(identity);
        }
        EXPECT_STREQ(choose_kernel(AVX512_MACHINE, identity, "swap_bytes_sse2").kernel->name, "swap_bytes_avx2")
            << describe(identity);
    }
}

// Every other width and placement follows the same rule and override, by level. Catches a family
// that keeps one fixed order (AVX2 first on a core where AVX-512 wins, AVX-512 on one where it loses
// or lowers the clock), picks a level the CPU lacks, falls off the end without SSSE3, or ignores an
// override of another family's name.
TEST(KernelChoice, EveryWidthAndPlacementFollowsTheRuleAndTheOverrideByLevel) {
    const struct {
        const char* machine;
        std::uint32_t features;
        CpuIdentity identity;
        const char* override_name;
        const char* level;
    } cases[] = {
        {"Zen 5", AVX512_MACHINE, ZEN5, nullptr, "avx512"},
        {"Zen 4", AVX512_MACHINE, ZEN4, nullptr, "avx512"},
        {"Ice Lake-SP", AVX512_MACHINE, ICE_LAKE_SP, nullptr, "avx2"},
        {"Sapphire Rapids", AVX512_MACHINE, SAPPHIRE_RAPIDS, nullptr, "avx2"},
        {"Skylake-SP", AVX512_MACHINE, SKYLAKE_SP, nullptr, "avx2"},
        {"Hygon with AVX-512", AVX512_MACHINE, HYGON, nullptr, "avx2"},
        {"Zen 5, OS without zmm state", AVX2_MACHINE, ZEN5, nullptr, "avx2"},
        {"AVX-512 without VBMI", AVX512_MACHINE & ~FEATURE_AVX512VBMI, ICE_LAKE_SP, nullptr, "avx2"},
        {"SSSE3 only", FEATURE_SSE2 | FEATURE_SSSE3, ZEN3, nullptr, "ssse3"},
        {"SSE2 only", FEATURE_SSE2, ZEN3, nullptr, "bswap64"},
        {"Zen 5, BSWAP_KERNEL=swap_bytes_avx2", AVX512_MACHINE, ZEN5, "swap_bytes_avx2", "avx2"},
        {"Zen 5, BSWAP_KERNEL=swap_bytes_movbe", AVX512_MACHINE, ZEN5, "swap_bytes_movbe", "bswap64"},
        {"Zen 5, BSWAP_KERNEL=swap_bytes_reference", AVX512_MACHINE, ZEN5, "swap_bytes_reference", "bswap64"},
        {"SSE2 only, BSWAP_KERNEL=swap_bytes_movbe", FEATURE_SSE2, ZEN3, "swap_bytes_movbe", "bswap64"},
        {"Zen 5, BSWAP_KERNEL=swap16_scalar", AVX512_MACHINE, ZEN5, "swap16_scalar", "bswap64"},
        {"Zen 5, BSWAP_KERNEL=empty", AVX512_MACHINE, ZEN5, "", "avx512"},
        {"AVX-512 without VBMI, BSWAP_KERNEL=copy16_avx512", AVX512_MACHINE & ~FEATURE_AVX512VBMI, ZEN5,
         "copy16_avx512", "avx2"},
        {"Zen 5, BSWAP_KERNEL=copy32_ssse3", AVX512_MACHINE, ZEN5, "copy32_ssse3", "ssse3"},
        {"Zen 3, BSWAP_KERNEL=swap16_avx512", AVX2_MACHINE, ZEN3, "swap16_avx512", "avx2"},
        {"Zen 5, BSWAP_KERNEL=swap_bytes_sse2", AVX512_MACHINE, ZEN5, "swap_bytes_sse2", "avx512"},
        {"Zen 5, BSWAP_KERNEL=nonsense", AVX512_MACHINE, ZEN5, "nonsense", "avx512"},
        {"Ice Lake-SP, BSWAP_KERNEL=swap_bytes_avx512", AVX512_MACHINE, ICE_LAKE_SP, "swap_bytes_avx512", "avx512"},
        {"Ice Lake-SP, BSWAP_KERNEL=copy16_avx512", AVX512_MACHINE, ICE_LAKE_SP, "copy16_avx512", "avx512"},
        {"Ice Lake-SP, BSWAP_KERNEL=nonsense", AVX512_MACHINE, ICE_LAKE_SP, "nonsense", "avx2"},
    };
    for (const auto& c : cases) {
        for (const bswap_function function : WIDTH_FUNCTIONS) {
            const KernelInfo& k = choose_width_kernel(function, c.features, c.identity, c.override_name);
            EXPECT_EQ(k.function, function) << c.machine;
            EXPECT_STREQ(level_row(k.level).name, c.level) << c.machine << ": " << k.name;
            EXPECT_TRUE(runnable(k, c.features)) << c.machine << ": " << k.name;
        }
    }
}

// Without an override, over every combination of features on a core of each kind: the first of
// AVX-512 and AVX2 in zmm_rule's order, then SSSE3, then scalar code, that the CPU runs. Catches an
// order of the other functions that strays from the rule in a case no table above lists.
TEST(KernelChoice, EveryWidthAndPlacementTakesTheFirstLevelItRunsOfTheRulesOrder) {
    for (const CpuIdentity& identity : {ZEN5, ICE_LAKE_SP, HYGON}) {
        const std::vector<Level> order =
            zmm_first(identity) ? std::vector<Level>{Level::avx512, Level::avx2, Level::ssse3, Level::bswap64}
                                : std::vector<Level>{Level::avx2, Level::avx512, Level::ssse3, Level::bswap64};
        for (std::uint32_t features = 0; features <= ALL_FEATURES; ++features) {
            for (const bswap_function function : WIDTH_FUNCTIONS) {
                const KernelInfo* expected = nullptr;
                for (const Level level : order) {
                    const KernelInfo* k = level_row(level).kernel(function);
                    if (expected == nullptr && runnable(*k, features)) {
                        expected = k;
                    }
                }
                EXPECT_EQ(choose_width_kernel(function, features, identity).name, expected->name)
                    << feature_names(features) << " on " << describe(identity);
            }
        }
    }
}

// Past the core's L2 a Zen 5's copies take the AVX2 kernel, and nothing else changes: in place,
// on other cores, with an override, or where AVX2 cannot run. Catches the rule applied to every
// AMD core, to in-place swaps, at L2's size itself (a boundary taken as beyond), or over an
// override the user asked for.
TEST(KernelChoice, AZen5sCopiesPastItsL2TakeTheAvx2Kernel) {
    const auto with_l2 = [](CpuIdentity identity, std::size_t bytes) {
        identity.l2_bytes = bytes;
        return identity;
    };
    constexpr std::size_t L2 = std::size_t{1} << 20;
    const struct {
        const char* machine;
        std::uint32_t features;
        CpuIdentity identity;
        const char* override_name;
        Placement placement;
        const char* in_l2;  // the level for data of L2's size
        const char* past;   // and one byte more
    } cases[] = {
        {"Zen 5, a copy", AVX512_MACHINE, with_l2(ZEN5, L2), nullptr, Placement::copy, "avx512", "avx2"},
        {"Zen 5, in place", AVX512_MACHINE, with_l2(ZEN5, L2), nullptr, Placement::in_place, "avx512", "avx512"},
        {"Zen 5, no L2 size", AVX512_MACHINE, with_l2(ZEN5, 0), nullptr, Placement::copy, "avx512", "avx512"},
        {"Zen 4, a copy", AVX512_MACHINE, with_l2(ZEN4, L2), nullptr, Placement::copy, "avx512", "avx512"},
        {"Ice Lake-SP, a copy", AVX512_MACHINE, with_l2(ICE_LAKE_SP, L2), nullptr, Placement::copy, "avx2", "avx2"},
        {"Ice Lake-SP, in place", AVX512_MACHINE, with_l2(ICE_LAKE_SP, L2), nullptr, Placement::in_place, "avx2",
         "avx2"},
        {"Ice Lake-SP, BSWAP_KERNEL=copy16_avx512", AVX512_MACHINE, with_l2(ICE_LAKE_SP, L2), "copy16_avx512",
         Placement::copy, "avx512", "avx512"},
        {"Zen 5, OS without zmm state", AVX2_MACHINE, with_l2(ZEN5, L2), nullptr, Placement::copy, "avx2", "avx2"},
        {"Zen 5, BSWAP_KERNEL=copy16_avx512", AVX512_MACHINE, with_l2(ZEN5, L2), "copy16_avx512", Placement::copy,
         "avx512", "avx512"},
        {"Zen 5, BSWAP_KERNEL=nonsense", AVX512_MACHINE, with_l2(ZEN5, L2), "nonsense", Placement::copy, "avx512",
         "avx2"},
    };
    for (const auto& c : cases) {
        for (const bswap_function function : WIDTH_FUNCTIONS) {
            const WidthChoice choice = choose_width_kernels(function, c.features, c.identity, c.override_name);
            if (choice.kernel->placement != c.placement) {
                continue;
            }
            EXPECT_STREQ(level_row(choice.for_bytes(L2).level).name, c.in_l2) << c.machine << ", " << function;
            EXPECT_STREQ(level_row(choice.for_bytes(L2 + 1).level).name, c.past) << c.machine << ", " << function;
            EXPECT_EQ(choice.for_bytes(L2 + 1).function, function) << c.machine;
        }
    }
}

// A copy of more than a quarter of the last-level cache streams its stores with the kernel of the
// level it would take there, and nothing else streams: catches the tier applied in place, to a
// scalar level, over an override, where the LLC is not known, at the threshold itself, or with the
// zmm streaming kernel where a Zen 5's copies past its L2 take AVX2.
TEST(KernelChoice, CopiesPastAQuarterOfTheLastLevelCacheStream) {
    constexpr std::size_t MIB = std::size_t{1} << 20;
    const auto with_caches = [](CpuIdentity identity, std::size_t llc) {
        identity.l2_bytes = MIB;
        identity.llc_bytes = llc;
        return identity;
    };
    const struct {
        const char* machine;
        std::uint32_t features;
        CpuIdentity identity;
        const char* override_name;
        Placement placement;
        const char* past;  // the kernel past the threshold, "" for the level's own copy
        const char* level;
    } cases[] = {
        {"Zen 5, a copy", AVX512_MACHINE, with_caches(ZEN5, 32 * MIB), nullptr, Placement::copy, "stream", "avx2"},
        {"Zen 5, in place", AVX512_MACHINE, with_caches(ZEN5, 32 * MIB), nullptr, Placement::in_place, "", "avx512"},
        {"Zen 5, no LLC size", AVX512_MACHINE, with_caches(ZEN5, 0), nullptr, Placement::copy, "", "avx2"},
        {"Zen 4, a copy", AVX512_MACHINE, with_caches(ZEN4, 32 * MIB), nullptr, Placement::copy, "stream", "avx512"},
        {"Ice Lake-SP, a copy", AVX512_MACHINE, with_caches(ICE_LAKE_SP, 48 * MIB), nullptr, Placement::copy, "stream",
         "avx2"},
        {"SSSE3 only", FEATURE_SSE2 | FEATURE_SSSE3, with_caches(ZEN3, 32 * MIB), nullptr, Placement::copy, "stream",
         "ssse3"},
        {"scalar only", 0, with_caches(ZEN3, 32 * MIB), nullptr, Placement::copy, "", "bswap64"},
        {"Zen 5, BSWAP_KERNEL=copy16_avx2", AVX512_MACHINE, with_caches(ZEN5, 32 * MIB), "copy16_avx2", Placement::copy,
         "", "avx2"},
        {"Zen 5, BSWAP_KERNEL=copy16_avx2_stream", AVX512_MACHINE, with_caches(ZEN5, 32 * MIB), "copy16_avx2_stream",
         Placement::copy, "", "avx2"},
    };
    for (const auto& c : cases) {
        const std::size_t threshold = c.identity.llc_bytes != 0 ? c.identity.llc_bytes / 4 : 64 * MIB;
        for (const bswap_function function : WIDTH_FUNCTIONS) {
            const WidthChoice choice = choose_width_kernels(function, c.features, c.identity, c.override_name);
            if (choice.kernel->placement != c.placement) {
                continue;
            }
            // The bound the entry points keep for their first kernel: where the first tier ends.
            EXPECT_EQ(&choice.for_bytes(choice.kernel_bytes()), choice.kernel) << c.machine << ", " << function;
            if (choice.kernel_bytes() != SIZE_MAX) {
                EXPECT_NE(&choice.for_bytes(choice.kernel_bytes() + 1), choice.kernel) << c.machine << ", " << function;
            }
            const KernelInfo& at = choice.for_bytes(threshold);
            const KernelInfo& past = choice.for_bytes(threshold + 1);
            EXPECT_FALSE(at.streams) << c.machine << ", " << function << ": " << at.name;
            EXPECT_EQ(past.streams, std::string(c.past) == "stream")
                << c.machine << ", " << function << ": " << past.name;
            EXPECT_STREQ(level_row(past.level).name, c.level) << c.machine << ", " << function;
            EXPECT_EQ(past.function, function) << c.machine;
            EXPECT_TRUE(runnable(past, c.features)) << c.machine << ", " << past.name;
        }
    }
}

// A value names one level for every function, or is refused for every one: never the named level
// for bswap_swap64 and the rule's for the others (or the other way round), as a name would give
// whose level one function's kernel cannot use here. Catches a per-function verdict (MOVBE's
// kernel refused while the other functions went scalar; the AVX-512 swap taken without the VBMI
// the other widths' kernels need), an alias or a level name not taken, and a name with spaces,
// another word or no end taken.
TEST(KernelChoice, ANameIsHonouredForEveryFunctionOrForNone) {
    constexpr std::uint32_t NO_MOVBE = AVX2_MACHINE & ~FEATURE_MOVBE;
    constexpr std::uint32_t NO_VBMI = AVX512_MACHINE & ~FEATURE_AVX512VBMI;
    const std::string long_name(100, 'a');
    const struct {
        std::string name;
        std::uint32_t features;
        const char* swap64;  // bswap_swap64's kernel; nullptr: refused, every function on the rule's
        const char* others;  // the other functions' level
        const char* problem;
    } cases[] = {
        {"swap_bytes_movbe", AVX2_MACHINE, "swap_bytes_movbe", "bswap64", ""},
        {"swap_bytes_movbe", NO_MOVBE, nullptr, nullptr, "swap_bytes_movbe cannot run on this CPU: it lacks movbe"},
        {"swap64_movbe", NO_MOVBE, nullptr, nullptr, "swap_bytes_movbe cannot run on this CPU: it lacks movbe"},
        {"avx512", AVX512_MACHINE, "swap_bytes_avx512", "avx512", ""},
        {"AVX512", NO_VBMI, nullptr, nullptr, "swap16_avx512 cannot run on this CPU: it lacks avx512vbmi"},
        {"swap_bytes_avx512", NO_VBMI, nullptr, nullptr, "swap16_avx512 cannot run on this CPU: it lacks avx512vbmi"},
        {"Scalar", AVX512_MACHINE, "swap_bytes_bswap64", "bswap64", ""},
        {"swap64_scalar", AVX512_MACHINE, "swap_bytes_bswap64", "bswap64", ""},
        {"swap64_bswap64", AVX512_MACHINE, "swap_bytes_bswap64", "bswap64", ""},
        {"SWAP64_SSSE3", AVX512_MACHINE, "swap_bytes_ssse3", "ssse3", ""},
        {"swap64_avx2", AVX512_MACHINE, "swap_bytes_avx2", "avx2", ""},
        {"swap64_reference", AVX512_MACHINE, "swap_bytes_reference", "bswap64", ""},
        {"copy16_avx2_stream", AVX512_MACHINE, "swap_bytes_avx2", "avx2", ""},
        {"ssse3", FEATURE_SSE2, nullptr, nullptr, "swap_bytes_ssse3 cannot run on this CPU: it lacks ssse3"},
        {"swap_bytes_sse2", AVX512_MACHINE, nullptr, nullptr,
         "swap_bytes_sse2 needs 16-byte aligned elements, and the entry point takes a pointer of any alignment"},
        {"avx2 ", AVX512_MACHINE, nullptr, nullptr, nullptr},
        {"avx2\n", AVX512_MACHINE, nullptr, nullptr, nullptr},
        {"\tscalar", AVX512_MACHINE, nullptr, nullptr, nullptr},
        {"swap64_", AVX512_MACHINE, nullptr, nullptr, nullptr},
        {"swap64_swap_bytes_avx2", AVX512_MACHINE, nullptr, nullptr, nullptr},
        {"swap16_avx2x", AVX512_MACHINE, nullptr, nullptr, nullptr},
        {"sse2", AVX512_MACHINE, nullptr, nullptr, nullptr},
        {long_name, AVX512_MACHINE, nullptr, nullptr, nullptr},
    };
    for (const CpuIdentity& identity : {ZEN5, ICE_LAKE_SP}) {
        for (const auto& c : cases) {
            const std::string context =
                "BSWAP_KERNEL=\"" + c.name + "\" on " + describe(identity) + " with " + feature_names(c.features);
            const OverrideVerdict verdict = judge_override(c.name, c.features);
            EXPECT_EQ(verdict.level != nullptr, c.swap64 != nullptr) << context;
            const Status usable = check_override(c.name, c.features);
            if (c.problem != nullptr) {
                EXPECT_EQ(usable ? "" : usable.error(), c.problem) << context;
            } else {
                EXPECT_TRUE(!usable && usable.error().starts_with("no kernel or level has that name")) << context;
            }
            const char* swap64 = c.swap64 != nullptr ? c.swap64 : choose_kernel(c.features, identity).kernel->name;
            EXPECT_STREQ(choose_kernel(c.features, identity, c.name.c_str()).kernel->name, swap64) << context;
            for (const bswap_function function : WIDTH_FUNCTIONS) {
                const WidthChoice chosen = choose_width_kernels(function, c.features, identity, c.name.c_str());
                const WidthChoice rule = choose_width_kernels(function, c.features, identity);
                for (const std::size_t bytes : {std::size_t{0}, SIZE_MAX}) {
                    if (c.others != nullptr) {
                        EXPECT_STREQ(level_row(chosen.for_bytes(bytes).level).name, c.others)
                            << context << ", function " << function << ", " << bytes << " bytes";
                    } else {
                        EXPECT_EQ(&chosen.for_bytes(bytes), &rule.for_bytes(bytes))
                            << context << ", function " << function << ", " << bytes << " bytes";
                    }
                }
            }
        }
    }
}

// `inner` quoted, and "..." after it where the value was cut short.
std::string shown_as(const std::string& inner, bool cut) {
    std::string shown = "\"";
    shown.append(inner);
    shown.append(cut ? "\"..." : "\"");
    return shown;
}

std::string repeated(const char* piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text.append(piece);
    }
    return text;
}

// The value as the refusal shows it: quoted, control bytes and bytes past ASCII escaped, a quote
// and a backslash escaped, and no more than the first 64 bytes. Catches a value that moves the
// terminal's cursor or clears its screen, or one of any length copied in whole.
TEST(KernelChoice, TheRefusalQuotesEscapesAndBoundsTheValue) {
    const struct {
        std::string value;
        std::string shown;
    } cases[] = {
        {"", "\"\""},
        {" avx2 ", "\" avx2 \""},
        {"avx2\r\n", "\"avx2\\x0d\\x0a\""},
        {"\x1b[2Javx2", "\"\\x1b[2Javx2\""},
        {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
        {"caf\xc3\xa9\x7f", "\"caf\\xc3\\xa9\\x7f\""},
        {std::string(64, 'x'), shown_as(std::string(64, 'x'), false)},
        {std::string(65, 'x'), shown_as(std::string(64, 'x'), true)},
        {std::string(100000, '\n'), shown_as(repeated("\\x0a", 64), true)},
    };
    for (const auto& c : cases) {
        Text text;
        append_quoted(text, c.value);
        EXPECT_EQ(text.view(), c.shown) << "a value of " << c.value.size() << " bytes";
        const std::string line = override_refusal(c.value, AVX512_MACHINE);
        EXPECT_TRUE(line.starts_with("BSWAP_KERNEL=" + c.shown)) << line;
    }
}

}  // namespace
