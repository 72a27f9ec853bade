// Every byte-swap kernel, one row per level (an instruction set and the registers it uses), each row
// holding its kernel for each of the library's functions. The one place a kernel is found, by its
// level or by its name; the entry point, the suite and every test read this table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bswap/bswap.h"
#include "kernels/cpu_features.hpp"
#include "kernels/kernels.hpp"

// The levels, in the table's order. Elsewhere than on x86-64 the table holds one row, the portable
// C++ kernels (portable_kernels.hpp).
#if defined(__x86_64__)
enum class Level { reference, sse2, bswap64, movbe, ssse3, avx2, avx512 };
#else
enum class Level { portable };
#endif

// Where a kernel's result goes: over its input, or to a destination apart from the source.
enum class Placement { in_place, copy };

// A level's code for one function of the library: its symbol, and the facts a caller needs to turn
// a static per-iteration cost into a per-element one.
struct KernelInfo {
    const char* name = nullptr;  // the symbol, e.g. "copy16_avx2"
    // The code, by the function's signature: the other two are nullptr.
    KernelFunction swap_bytes = nullptr;       // in place, 64 bits
    SwapFunction swap = nullptr;               // in place, 16 or 32 bits
    CopyFunction copy = nullptr;               // from a source, any width
    std::uint32_t elements_per_iteration = 0;  // handled by one iteration of the block loop
    std::uint32_t pointer_alignment = 1;       // bytes the elements pointer must be aligned to
    std::uint32_t extra_features = 0;          // FEATURE_* bits it needs beyond its level's

    // Set from its row and column when the table is built.
    Level level{};  // the first level: reference on x86-64
    bswap_function function = BSWAP_SWAP64;
    unsigned bits = 64;  // of an element
    Placement placement = Placement::in_place;
    std::uint32_t required_features = 0;  // its level's and its own
    bool streams = false;                 // a copy with non-temporal stores (STREAMING_COLUMNS)
};

// The register width of the levels that use only general registers. The suite samples their rows
// with the xmm code (level_vector_bytes in throughput/measure/passes.hpp).
inline constexpr unsigned SCALAR_REGISTER_BYTES = 8;

struct KernelLevel {
    Level level;
    const char* name;                 // "avx2"
    std::uint32_t required_features;  // FEATURE_* bits every kernel of the level needs
    unsigned register_bytes;          // its widest register: 64, 32, 16, or SCALAR_REGISTER_BYTES
    // One kernel per function of the library; a name of nullptr where the level has none.
    KernelInfo swap_bytes;  // in place, 64 bits: bswap_swap_bytes and bswap_swap64; every level has one
    KernelInfo swap16;
    KernelInfo swap32;
    KernelInfo copy16;
    KernelInfo copy32;
    KernelInfo copy64;
    // The copies again with non-temporal stores, for data past the last-level cache
    // (streaming_copy.S); a name of nullptr where the level has none.
    KernelInfo copy16_stream;
    KernelInfo copy32_stream;
    KernelInfo copy64_stream;

    // Its kernel for `function`, or nullptr where it has none.
    const KernelInfo* kernel(bswap_function function) const;
    // Its streaming copy for `function`, or nullptr where it has none.
    const KernelInfo* streaming_kernel(bswap_function function) const;
};

// The table's columns, in the order the suite reports each level's kernels: the in-place 64-bit
// kernel, then the library's other functions in bswap_function's order.
struct KernelColumn {
    bswap_function function;
    unsigned bits;
    Placement placement;
    KernelInfo KernelLevel::*kernel;
};
inline constexpr KernelColumn KERNEL_COLUMNS[] = {
    {BSWAP_SWAP64, 64, Placement::in_place, &KernelLevel::swap_bytes},
    {BSWAP_SWAP16, 16, Placement::in_place, &KernelLevel::swap16},
    {BSWAP_SWAP32, 32, Placement::in_place, &KernelLevel::swap32},
    {BSWAP_COPY16, 16, Placement::copy, &KernelLevel::copy16},
    {BSWAP_COPY32, 32, Placement::copy, &KernelLevel::copy32},
    {BSWAP_COPY64, 64, Placement::copy, &KernelLevel::copy64},
};
// The streaming copies' cells: a second kernel of the three copies, not another function of the
// library, so KERNEL_COLUMNS leaves them out and all_kernels() lists them after a row's others.
inline constexpr KernelColumn STREAMING_COLUMNS[] = {
    {BSWAP_COPY16, 16, Placement::copy, &KernelLevel::copy16_stream},
    {BSWAP_COPY32, 32, Placement::copy, &KernelLevel::copy32_stream},
    {BSWAP_COPY64, 64, Placement::copy, &KernelLevel::copy64_stream},
};

// reference, sse2, bswap64, movbe, ssse3, avx2, avx512: the suite's report order and, read from
// the end, the entry point's order of preference (choice.cpp's level_preference).
std::span<const KernelLevel> kernel_levels();

// The row of `level`.
const KernelLevel& level_row(Level level);

// Every kernel of the table, row by row, each row's in KERNEL_COLUMNS' order and then its streaming
// copies in STREAMING_COLUMNS' order. For the suite and the tests (the library allocates nothing).
inline std::vector<const KernelInfo*> all_kernels() {
    std::vector<const KernelInfo*> kernels;
    for (const KernelLevel& row : kernel_levels()) {
        for (const KernelColumn& column : KERNEL_COLUMNS) {
            if (const KernelInfo* k = row.kernel(column.function)) {
                kernels.push_back(k);
            }
        }
        for (const KernelColumn& column : STREAMING_COLUMNS) {
            if (const KernelInfo* k = row.streaming_kernel(column.function)) {
                kernels.push_back(k);
            }
        }
    }
    return kernels;
}

// The kernel named `name`, of any row and column, or nullptr.
const KernelInfo* find_kernel(std::string_view name);

// Whether every feature the kernel needs is in present (e.g. cpu_features()).
bool runnable(const KernelInfo& kernel, std::uint32_t present);
