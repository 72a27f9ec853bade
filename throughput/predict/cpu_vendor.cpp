#include "throughput/predict/cpu_vendor.hpp"

#include <cstdint>

std::string cpu_vendor_from(const CpuidRegisters& leaf0) {
    std::string vendor;
    for (const std::uint32_t word : {leaf0.ebx, leaf0.edx, leaf0.ecx}) {
        for (unsigned byte = 0; byte < 4; ++byte) {
            const char c = static_cast<char>((word >> (8 * byte)) & 0xffu);
            if (c != '\0') {
                vendor += c;
            }
        }
    }
    return vendor;
}

std::string cpu_vendor() {
    return cpu_vendor_from(cpuid(0));
}
