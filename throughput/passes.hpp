// The passes the throughput suite measures, and the correctness gate each must pass first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "throughput/cpu_info.hpp"

using PassFunction = void (*)(std::uint64_t* elements, std::uint32_t count);

extern "C" {
// In-place copies with 16-, 32- and 64-byte aligned vector moves (inplace_copy.S).
void inplace_copy_16(std::uint64_t* elements, std::uint32_t count);
void inplace_copy_32(std::uint64_t* elements, std::uint32_t count);
void inplace_copy_64(std::uint64_t* elements, std::uint32_t count);
}

void compiler_bswap64(std::uint64_t* elements, std::uint32_t count);

struct Pass {
    std::string name;
    PassFunction run;
    bool reverses;       // false: the pass must leave the data as it was
    unsigned alignment;  // bytes the buffer must be aligned to
};

// The in-place copy at the widest vector width this processor and OS can run.
Pass inplace_copy_pass(const CpuInfo& cpu);

// In the order they are reported: every kernel this processor and OS can run, the in-place
// limit, the compiler's loop.
std::vector<Pass> all_passes(const CpuInfo& cpu);

// "swap_bytes_avx512: avx512f, avx512bw, os zmm state" for each kernel that cannot run here,
// joined by "; "; empty when every kernel can.
std::string unsupported_kernels(const CpuInfo& cpu);

// Fills elements[0..count) from the generator seeded with `seed`, runs the pass once and compares
// the result with a per-byte reversal of the generated input (or with the input itself), made
// again from the seed: no copy of the buffer is needed. Returns what went wrong, or nothing.
std::optional<std::string> check_pass(const Pass& pass, std::uint64_t* elements, std::uint32_t count,
                                      std::uint32_t seed);
