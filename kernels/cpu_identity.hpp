// Who made the processor and which core it is (CPUID leaves 0 and 1): the facts beside the feature
// bits that decide whether the widest vectors are worth using. Read once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

enum class CpuVendor { amd, intel, other };

struct CpuIdentity {
    CpuVendor vendor = CpuVendor::other;
    // The 12 characters of CPUID leaf 0, "AuthenticAMD"; empty where it gave none. An array, so that
    // the library's copy has nothing to destroy at exit.
    char vendor_id[13] = {};
    // Display family and model: base family plus extended family where the base is 0xF; the
    // extended model in the high nibble for families 6 and 0xF and above, as both vendors define.
    std::uint32_t family = 0;
    std::uint32_t model = 0;
    // The L2 cache of one core (CPUID leaf 0x80000006, ECX bits 31-16 in KiB, as both vendors
    // define it); 0 where the processor does not say.
    std::size_t l2_bytes = 0;
    // The last-level cache: the highest-level data or unified cache of CPUID's cache parameters
    // (leaf 4 on Intel, 0x8000001D on AMD with TOPOEXT), else on AMD leaf 0x80000006 EDX; 0 where
    // the processor does not say. The whole cache, however many cores share it.
    std::size_t llc_bytes = 0;
};

// From CPUID leaf 0's vendor string (EBX, EDX, ECX) and leaf 1's EAX.
CpuIdentity decode_cpu_identity(std::uint32_t leaf0_ebx, std::uint32_t leaf0_edx, std::uint32_t leaf0_ecx,
                                std::uint32_t leaf1_eax);

// The L2 size in bytes from CPUID leaf 0x80000006's ECX.
std::size_t decode_l2_bytes(std::uint32_t leaf_80000006_ecx);

// The bytes of the cache one subleaf of CPUID leaf 4 or 0x8000001D describes (both vendors lay
// it out alike: ways, partitions, line size and sets, each minus one), and its level; level 0
// for the end of the list (cache type 0), and bytes 0 for an instruction cache.
struct CacheParameters {
    unsigned level = 0;
    std::size_t bytes = 0;
};
CacheParameters decode_cache_parameters(std::uint32_t eax, std::uint32_t ebx, std::uint32_t ecx);

// The last-level cache from a cache-parameters leaf read by `subleaf` (the subleaves in order until
// one of type 0): the data or unified cache of the highest level. 0 where there is none.
template <typename Subleaf>
std::size_t last_level_cache_bytes(Subleaf subleaf) {
    CacheParameters last;
    // Real processors list at most five or six; a bound keeps a bad hypervisor from looping us.
    for (std::uint32_t i = 0; i < 16; ++i) {
        const auto r = subleaf(i);
        const CacheParameters cache = decode_cache_parameters(r.eax, r.ebx, r.ecx);
        if (cache.level == 0) {
            break;
        }
        if (cache.bytes != 0 && cache.level >= last.level) {
            last = cache;
        }
    }
    return last.bytes;
}

// AMD's older report of the L3 (leaf 0x80000006 EDX bits 31-18, in 512 KiB units). A KVM guest on
// a Zen 5 EPYC gave 384 MiB there, the host's, where its leaf 0x8000001D gave the 32 MiB it has:
// only where the cache-parameters leaf is missing.
std::size_t decode_amd_l3_bytes(std::uint32_t leaf_80000006_edx);

// This processor's, read on the first call.
CpuIdentity cpu_identity();

// "AMD family 0x1a model 0x02", "Intel family 0x6 model 0x55", "unknown vendor family 0x18 model 0x00".
// For the suite and the tests: the library itself says nothing of the core.
inline std::string describe(const CpuIdentity& identity) {
    const char* vendor = identity.vendor == CpuVendor::amd     ? "AMD"
                         : identity.vendor == CpuVendor::intel ? "Intel"
                                                               : "unknown vendor";
    char text[64];
    std::snprintf(text, sizeof text, "%s family 0x%x model 0x%02x", vendor, identity.family, identity.model);
    return text;
}
