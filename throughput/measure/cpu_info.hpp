// What the processor says about itself, for the suite's context block and its choice of baseline.
#pragma once

#include <cstdint>
#include <string>

struct CpuInfo {
    std::string brand;           // CPUID 0x80000002..4, trimmed
    bool invariant_tsc = false;  // CPUID 0x80000007 EDX bit 8: constant rate in all power states
    bool hypervisor = false;     // CPUID 1 ECX bit 31
    bool rdtscp = false;         // CPUID 0x80000001 EDX bit 27
    std::uint32_t features = 0;  // FEATURE_* bits, as the kernels' table reads them
};

CpuInfo read_cpu_info();
