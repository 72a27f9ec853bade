// The passes the throughput suite measures: every kernel this processor and OS can run, the
// library's entry point, the in-place limit and the compiler's own loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernels/kernel_table.hpp"
#include "throughput/measure/cpu_info.hpp"

extern "C" {
// In-place copies with 16-, 32- and 64-byte aligned vector moves (inplace_copy.S).
void inplace_copy_16(std::uint64_t* elements, std::uint32_t count);
void inplace_copy_32(std::uint64_t* elements, std::uint32_t count);
void inplace_copy_64(std::uint64_t* elements, std::uint32_t count);
}

void compiler_bswap64(std::uint64_t* elements, std::uint32_t count);

// The library's entry point as a program calls it (bswap/bswap.h): the kernel it picked, behind its
// indirect call and its loop over chunks.
inline constexpr const char* ENTRY_POINT_PASS = "bswap_swap_bytes";
void entry_point_pass(std::uint64_t* elements, std::uint32_t count);

struct Pass {
    std::string name;
    KernelFunction run;
    const KernelInfo* kernel;  // its kernel table entry; nullptr for the entry point, the limit and the compiler's loop
    bool reverses;             // false: the pass must leave the data as it was
};

// The widest vector move this processor and OS can run, in bytes: the limit's width.
unsigned inplace_copy_vector_bytes(std::uint32_t features);

// The in-place copy at that width.
Pass inplace_copy_pass(const CpuInfo& cpu);

// In the order they are reported: every kernel this processor and OS can run, the entry point,
// the in-place limit, the compiler's loop.
std::vector<Pass> all_passes(const CpuInfo& cpu);

// "swap_bytes_avx512: avx512f, avx512bw, os zmm state" for each kernel that cannot run here,
// joined by "; "; empty when every kernel can.
std::string unsupported_kernels(const CpuInfo& cpu);
