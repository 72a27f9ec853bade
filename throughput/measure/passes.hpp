// The passes the throughput suite measures: every kernel this processor and OS can run, the
// library's entry point, the in-place limit and the compiler's own loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/kernel_table.hpp"
#include "throughput/measure/cpu_info.hpp"
#include "throughput/report/results_format.hpp"

extern "C" {
// In-place copies with 16-, 32- and 64-byte aligned vector moves, 2, 4 or 8 vectors per iteration
// (inplace_copy.S).
void inplace_copy_16x2(std::uint64_t* elements, std::uint32_t count);
void inplace_copy_16x4(std::uint64_t* elements, std::uint32_t count);
void inplace_copy_16x8(std::uint64_t* elements, std::uint32_t count);
void inplace_copy_32x2(std::uint64_t* elements, std::uint32_t count);
void inplace_copy_32x4(std::uint64_t* elements, std::uint32_t count);
void inplace_copy_32x8(std::uint64_t* elements, std::uint32_t count);
void inplace_copy_64x2(std::uint64_t* elements, std::uint32_t count);
void inplace_copy_64x4(std::uint64_t* elements, std::uint32_t count);
void inplace_copy_64x8(std::uint64_t* elements, std::uint32_t count);
// The PSHUFB kernels' loop with a mask that keeps every byte in place.
void inplace_copy_16x8_pshufb(std::uint64_t* elements, std::uint32_t count);
void inplace_copy_32x8_pshufb(std::uint64_t* elements, std::uint32_t count);
void inplace_copy_64x8_pshufb(std::uint64_t* elements, std::uint32_t count);
}

// The compiler's loops over the elements, as a user would write them, with plain symbols so that
// the suite can read back which vector registers the compiler gave them.
// Passes of the other widths and placements, each called as pass(buffer, words) as every pass is:
// in place the data is the buffer's `words` 64-bit words; from a source to a destination, the
// buffer holds the destination and then the source, `words` each.
extern "C" {
void compiler_bswap64(std::uint64_t* elements, std::uint32_t count);
void compiler_swap16(std::uint64_t* buffer, std::uint32_t words);
void compiler_swap32(std::uint64_t* buffer, std::uint32_t words);
void compiler_copy16(std::uint64_t* buffer, std::uint32_t words);
void compiler_copy32(std::uint64_t* buffer, std::uint32_t words);
void compiler_copy64(std::uint64_t* buffer, std::uint32_t words);
// The widest vector register, in bytes, that the build's flags let the compiler's loops use: what
// the suite assumes of them where it cannot read their machine code.
extern const unsigned compiler_loops_widest_allowed;
}
// The library's entry points as a program calls them.
void entry_swap16_pass(std::uint64_t* buffer, std::uint32_t words);
void entry_swap32_pass(std::uint64_t* buffer, std::uint32_t words);
void entry_copy16_pass(std::uint64_t* buffer, std::uint32_t words);
void entry_copy32_pass(std::uint64_t* buffer, std::uint32_t words);
void entry_copy64_pass(std::uint64_t* buffer, std::uint32_t words);
// The same (and bswap_swap64) on data at UNALIGNED_OFFSET bytes into the buffer (the source at as
// many into its half), one element fewer: no element starts on a vector boundary, the worst case
// of an unaligned pointer. Named after their entry point with UNALIGNED_SUFFIX.
inline constexpr unsigned UNALIGNED_OFFSET = results_format::affix::UNALIGNED_OFFSET;
// Where an unaligned pass's data starts in `words`.
inline unsigned char* at_offset(std::uint64_t* words) {
    return reinterpret_cast<unsigned char*>(words) + UNALIGNED_OFFSET;
}
inline constexpr const char* UNALIGNED_SUFFIX = results_format::affix::UNALIGNED_SUFFIX;
void entry_swap16_unaligned_pass(std::uint64_t* buffer, std::uint32_t words);
void entry_swap32_unaligned_pass(std::uint64_t* buffer, std::uint32_t words);
void entry_swap64_unaligned_pass(std::uint64_t* buffer, std::uint32_t words);
void entry_copy16_unaligned_pass(std::uint64_t* buffer, std::uint32_t words);
void entry_copy32_unaligned_pass(std::uint64_t* buffer, std::uint32_t words);
void entry_copy64_unaligned_pass(std::uint64_t* buffer, std::uint32_t words);
extern "C" {
// The least a copy from one buffer to another costs: four aligned vectors per iteration.
void outofplace_copy_16x4(std::uint64_t* buffer, std::uint32_t words);
void outofplace_copy_32x4(std::uint64_t* buffer, std::uint32_t words);
void outofplace_copy_64x4(std::uint64_t* buffer, std::uint32_t words);
// The same with streaming stores and an SFENCE (streaming_passes.S).
void outofplace_copy_16x4_stream(std::uint64_t* buffer, std::uint32_t words);
void outofplace_copy_32x4_stream(std::uint64_t* buffer, std::uint32_t words);
void outofplace_copy_64x4_stream(std::uint64_t* buffer, std::uint32_t words);
}

// The library's entry point as a program calls it (bswap/bswap.h): the kernel it picked, behind its
// indirect call and its loop over chunks.
inline constexpr const char* ENTRY_POINT_PASS = "bswap_swap_bytes";
void entry_point_pass(std::uint64_t* elements, std::uint32_t count);

// `calls` passes over the buffer between a start and an end reading, the raw ticks: a pass whose loop
// over the elements is compiled into its loop of calls, as a user's inlined loop would be
// (small_calls.hpp).
using RegionFunction = std::uint64_t (*)(std::uint64_t* buffer, std::uint32_t words, unsigned calls);

struct Pass {
    std::string name;
    KernelFunction run;
    // Its in-place 64-bit kernel in the table; nullptr for every other pass (the entry point, the limit, the
    // compiler's loop, the other widths' kernels)
    const KernelInfo* kernel;
    bool reverses_bytes;  // false: the pass must leave the data as it was (a copy: the limit)
    unsigned element_bits = 64;
    // false: from the source after the destination in its buffer to the destination (width_passes.S)
    bool in_place = true;
    const KernelInfo* width_kernel = nullptr;  // for a kernel of another width or placement
    // The data starts this many bytes into the buffer (and the source into its half) and holds one
    // element fewer than the words do.
    unsigned byte_offset = 0;
    // The widest vector register the pass uses, in bytes (16 for scalar code too): on some cores zmm
    // code slows the narrower code that runs soon after it, so rows are sampled apart by it.
    unsigned vector_bytes = 16;
    // For the library's entry points, which function it is (a bswap_function): the kernel it runs,
    // and so its registers, can depend on the size of the data. -1 for every other pass.
    int entry_function = -1;
    // Runs instead of the pass's own warming passes right before each of its regions, for as long
    // as a region lasts: a row that times the pass in the state this code leaves the core in.
    KernelFunction before = nullptr;
    // Times its own regions instead of the suite's loop of calls (nullptr: the suite's); `run` is
    // then one call of the same loop, for the warming passes and the correctness gate.
    RegionFunction region = nullptr;
};

// The widest vector register `pass` uses on `bytes` of data, in bytes: 16, 32 or 64.
unsigned pass_vector_bytes(const Pass& pass, std::size_t bytes);

// The widest vector register in the machine code of the compiled function `symbol` in this
// program, or where it cannot be read, the widest the compiler's flags allow.
unsigned compiled_vector_bytes(const char* symbol);

// The vector bytes of a kernel level: its register width, the scalar levels' counted as 16 (they are
// sampled with the xmm code).
unsigned level_vector_bytes(Level level);

// The widest vector register in an objdump listing, in bytes (16 where it names no ymm or zmm
// register).
unsigned widest_vector_in(std::string_view listing);

// The AVX2 kernel timed right after zmm code ran on the same core (a zmm copy, for as long as one
// of its regions lasts): beside swap_bytes_avx2's own row, what a program that runs AVX-512 code
// elsewhere pays in its ymm code. Only on a CPU that runs both.
inline constexpr const char* AFTER_ZMM_PASS = "swap_bytes_avx2_after_zmm";

// One in-place copy: its symbol, vector width, vectors per iteration and what it needs to run.
struct CopyVariant {
    const char* name;  // "inplace_copy_64x2"
    KernelFunction run;
    unsigned vector_bytes;
    unsigned vectors_per_iteration;
    std::uint32_t needs;  // FEATURE_* bits
    bool shuffles;        // each vector goes through an identity PSHUFB between its load and store
};

// Every copy of inplace_copy.S: the plain ones narrowest first, then the shuffling ones.
const std::vector<CopyVariant>& copy_variants();

// The widest vector move this processor and OS can run, in bytes.
unsigned inplace_copy_vector_bytes(std::uint32_t features);

// The limit where no faster copy was chosen for a size: the widest, four vectors per iteration.
Pass inplace_copy_pass(const CpuInfo& cpu);

// Every copy this processor and OS can run, each a pass named by its symbol, from which the suite
// picks the limit at each size: the default first, then the rest of its width (2, then 8 moves per
// iteration, then the shuffling copy), then each narrower width the same way.
std::vector<Pass> copy_candidates(const CpuInfo& cpu);

// The limit of every copy from a source to a destination where no faster copy was chosen for a
// size: the widest out-of-place copy here.
Pass outofplace_copy_pass(const CpuInfo& cpu);
// Every out-of-place copy this processor and OS can run, widest first, each with cached and then
// with streaming stores, and last the C library's memcpy, from which the suite picks that limit at
// each size: the fastest copy this platform has, whichever it is.
std::vector<Pass> outofplace_copy_candidates(const CpuInfo& cpu);

// For each other width and placement, in the library's order (swap16, swap32, copy16, copy32,
// copy64): every kernel this processor and OS can run, the entry point, the compiler's loop.
std::vector<Pass> width_passes(const CpuInfo& cpu);

// In the order they are reported: every kernel this processor and OS can run, the entry point,
// the in-place limit, the compiler's loop.
std::vector<Pass> all_passes(const CpuInfo& cpu);

// "swap_bytes_avx512: avx512f, avx512bw, os zmm state" for each kernel that cannot run here,
// joined by "; "; empty when every kernel can.
std::string unsupported_kernels(const CpuInfo& cpu);
