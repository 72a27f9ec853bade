#include "kernels/cpuid.hpp"

#include <cpuid.h>

CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
    CpuidRegisters r;
    unsigned eax, ebx, ecx, edx;
    // __get_cpuid_count returns 0 for a leaf above the processor's maximum.
    if (__get_cpuid_count(leaf, subleaf, &eax, &ebx, &ecx, &edx) != 0) {
        r = {eax, ebx, ecx, edx};
    }
    return r;
}
