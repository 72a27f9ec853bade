// The one CPUID reader: the kernels' feature check and the suite's machine facts both read here.
#pragma once

#include <cstdint>

struct CpuidRegisters {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// Zeros for a leaf above the processor's maximum, so callers need no range checks.
CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf = 0);

inline bool cpuid_bit(std::uint64_t word, unsigned n) {
    return ((word >> n) & 1u) != 0;
}
