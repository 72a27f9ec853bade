#include "kernels/cpuid.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
    CpuidRegisters r;
#if defined(__x86_64__)
    unsigned eax, ebx, ecx, edx;
    // __get_cpuid_count returns 0 for a leaf above the processor's maximum.
    if (__get_cpuid_count(leaf, subleaf, &eax, &ebx, &ecx, &edx) != 0) {
        r = {eax, ebx, ecx, edx};
    }
#else
    // No CPUID on other CPUs: every leaf reads as above the maximum, so no feature and no known core.
    static_cast<void>(leaf);
    static_cast<void>(subleaf);
#endif
    return r;
}
