/*
 * Queries CPUID for a few feature bits and the brand string, which it trims of blanks.
 */
#include "throughput/measure/cpu_info.hpp"

#include <cstring>

#include "kernels/cpu_features.hpp"
#include "kernels/cpuid.hpp"

CpuInfo read_cpu_info() {
    CpuInfo info;
    info.hypervisor = cpuid_bit(cpuid(1).ecx, 31);
    info.rdtscp = cpuid_bit(cpuid(0x80000001).edx, 27);
    info.invariant_tsc = cpuid_bit(cpuid(0x80000007).edx, 8);
    info.features = cpu_features();

    // Three leaves of 16 bytes fill 48; the 49th byte stays zero and ends the string.
    char brand[49] = {};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const CpuidRegisters r = cpuid(0x80000002 + i);
        std::memcpy(brand + 16 * i, &r, 16);
    }
    info.brand = brand;
    const auto first = info.brand.find_first_not_of(' ');
    const auto last = info.brand.find_last_not_of(' ');
    // npos means the brand is empty or all blanks.
    info.brand = first == std::string::npos ? "unknown" : info.brand.substr(first, last - first + 1);
    return info;
}
