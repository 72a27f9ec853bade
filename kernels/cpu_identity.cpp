/*
 * Turns raw CPUID registers into a vendor, family, model and cache sizes. The decode functions
 * work only on the register values passed in, so recorded values from another processor decode the
 * same way. cpu_identity does the reading: it decodes the vendor first, because that decides which
 * leaf read_llc_bytes asks, and keeps the result in identity_read.
 */
#include "kernels/cpu_identity.hpp"

#include <cstring>

#include "kernels/cpuid.hpp"
#include "kernels/once.hpp"

CpuIdentity decode_cpu_identity(std::uint32_t leaf0_ebx, std::uint32_t leaf0_edx, std::uint32_t leaf0_ecx,
                                std::uint32_t leaf1_eax) {
    char vendor[13] = {};
    // The text runs EBX, EDX, ECX, not in register order; the 13th byte stays zero and ends the
    // string for strcmp.
    std::memcpy(vendor, &leaf0_ebx, 4);
    std::memcpy(vendor + 4, &leaf0_edx, 4);
    std::memcpy(vendor + 8, &leaf0_ecx, 4);
    CpuIdentity identity;
    std::memcpy(identity.vendor_id, vendor, sizeof vendor);
    if (std::strcmp(vendor, "AuthenticAMD") == 0) {
        identity.vendor = CpuVendor::amd;
    } else if (std::strcmp(vendor, "GenuineIntel") == 0) {
        identity.vendor = CpuVendor::intel;
    }
    const std::uint32_t base_family = (leaf1_eax >> 8) & 0xF;
    const std::uint32_t base_model = (leaf1_eax >> 4) & 0xF;
    // For example, EAX 0x00B40F40 gives family 0xF + 0x0B = 0x1A and model 0x44.
    identity.family = base_family == 0xF ? base_family + ((leaf1_eax >> 20) & 0xFF) : base_family;
    identity.model =
        base_family == 0x6 || base_family == 0xF ? (((leaf1_eax >> 16) & 0xF) << 4) | base_model : base_model;
    return identity;
}

std::size_t decode_l2_bytes(std::uint32_t leaf_80000006_ecx) {
    return std::size_t{leaf_80000006_ecx >> 16} << 10;
}

CacheParameters decode_cache_parameters(std::uint32_t eax, std::uint32_t ebx, std::uint32_t ecx) {
    const std::uint32_t type = eax & 0x1F;  // 1 data, 2 instruction, 3 unified
    if (type == 0) {
        return {};
    }
    CacheParameters cache;
    cache.level = (eax >> 5) & 0x7;
    // An instruction cache keeps its level with 0 bytes, so last_level_cache_bytes passes over it
    // and reads on.
    if (type != 2) {
        const std::size_t ways = (ebx >> 22) + 1;
        const std::size_t partitions = ((ebx >> 12) & 0x3FF) + 1;
        const std::size_t line = (ebx & 0xFFF) + 1;
        // Widened before the add, so that an ECX of all ones cannot wrap to 0 sets. EBX 0x03C0003F
        // with ECX 0x7FFF is 16 ways * 1 * 64 bytes * 32768 sets = 32 MiB.
        const std::size_t sets = std::size_t{ecx} + 1;
        cache.bytes = ways * partitions * line * sets;
    }
    return cache;
}

std::size_t decode_amd_l3_bytes(std::uint32_t leaf_80000006_edx) {
    // The 14-bit field shifted by 19 can need 33 bits, hence size_t before the shift.
    return std::size_t{leaf_80000006_edx >> 18} << 19;
}

namespace {

std::size_t read_llc_bytes(const CpuIdentity& identity) {
    constexpr unsigned TOPOEXT = 22;  // CPUID 0x80000001 ECX: leaf 0x8000001D is there
    if (identity.vendor == CpuVendor::amd) {
        if (cpuid_bit(cpuid(0x80000001).ecx, TOPOEXT)) {
            return last_level_cache_bytes([](std::uint32_t i) { return cpuid(0x8000001D, i); });
        }
        return decode_amd_l3_bytes(cpuid(0x80000006).edx);
    }
    // Vendors other than AMD and Intel are asked here too; a leaf past their maximum reads as
    // zeros, which ends the list at 0 bytes.
    return last_level_cache_bytes([](std::uint32_t i) { return cpuid(4, i); });
}

constinit Once<CpuIdentity> identity_read;

}  // namespace

CpuIdentity cpu_identity() {
    return identity_read.get([] {
        const CpuidRegisters leaf0 = cpuid(0);
        CpuIdentity read = decode_cpu_identity(leaf0.ebx, leaf0.edx, leaf0.ecx, cpuid(1).eax);
        read.l2_bytes = decode_l2_bytes(cpuid(0x80000006).ecx);
        read.llc_bytes = read_llc_bytes(read);
        return read;
    });
}
