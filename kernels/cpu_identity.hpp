// Who made the processor and which core it is (CPUID leaves 0 and 1): the facts beside the feature
// bits that decide whether the widest vectors are worth using. Read once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class CpuVendor { amd, intel, other };

struct CpuIdentity {
    CpuVendor vendor = CpuVendor::other;
    std::string vendor_id;  // the 12 characters of CPUID leaf 0, "AuthenticAMD"; empty where it gave none
    // Display family and model: base family plus extended family where the base is 0xF; the
    // extended model in the high nibble for families 6 and 0xF and above, as both vendors define.
    std::uint32_t family = 0;
    std::uint32_t model = 0;
    // The L2 cache of one core (CPUID leaf 0x80000006, ECX bits 31-16 in KiB, as both vendors
    // define it); 0 where the processor does not say.
    std::size_t l2_bytes = 0;
};

// From CPUID leaf 0's vendor string (EBX, EDX, ECX) and leaf 1's EAX.
CpuIdentity decode_cpu_identity(std::uint32_t leaf0_ebx, std::uint32_t leaf0_edx, std::uint32_t leaf0_ecx,
                                std::uint32_t leaf1_eax);

// The L2 size in bytes from CPUID leaf 0x80000006's ECX.
std::size_t decode_l2_bytes(std::uint32_t leaf_80000006_ecx);

// This processor's, read on the first call.
const CpuIdentity& cpu_identity();

// "AMD family 0x1a model 0x02", "Intel family 0x6 model 0x55", "unknown vendor family 0x18 model 0x00".
std::string describe(const CpuIdentity& identity);
