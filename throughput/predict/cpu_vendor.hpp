// The processor's vendor as CPUID leaf 0 names it ("AuthenticAMD", "GenuineIntel"): where LLVM does
// not know the processor, the nearest llvm-mca model is one of the same vendor.
#pragma once

#include <string>

#include "kernels/cpuid.hpp"

// The 12 characters of EBX, EDX and ECX, in that order; empty where CPUID gave none.
std::string cpu_vendor_from(const CpuidRegisters& leaf0);

// This processor's.
std::string cpu_vendor();
