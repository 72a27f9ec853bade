#include "kernels/kernel_table.hpp"

#include <array>
#include <cstddef>

#include "kernels/portable_kernels.hpp"

namespace {

// A table cell: the symbol, its code, its elements per block loop iteration, and what it needs
// beyond its level (alignment, features). The machine-code test checks each elements-per-iteration
// against its block loop's pointer step.
constexpr KernelInfo kernel(const char* name, KernelFunction code, std::uint32_t per_iteration,
                            std::uint32_t alignment = 1) {
    KernelInfo k;
    k.name = name;
    k.swap_bytes = code;
    k.elements_per_iteration = per_iteration;
    k.pointer_alignment = alignment;
    return k;
}
constexpr KernelInfo kernel(const char* name, SwapFunction code, std::uint32_t per_iteration, std::uint32_t extra = 0) {
    KernelInfo k;
    k.name = name;
    k.swap = code;
    k.elements_per_iteration = per_iteration;
    k.extra_features = extra;
    return k;
}
constexpr KernelInfo kernel(const char* name, CopyFunction code, std::uint32_t per_iteration, std::uint32_t extra = 0) {
    KernelInfo k;
    k.name = name;
    k.copy = code;
    k.elements_per_iteration = per_iteration;
    k.extra_features = extra;
    return k;
}

// Each cell told its row and column.
constexpr void fill_in(KernelLevel& row) {
    const auto fill = [&row](const KernelColumn& column, bool streams) {
        KernelInfo& k = row.*column.kernel;
        k.level = row.level;
        k.function = column.function;
        k.bits = column.bits;
        k.placement = column.placement;
        k.required_features = row.required_features | k.extra_features;
        k.streams = streams;
    };
    for (const KernelColumn& column : KERNEL_COLUMNS) {
        fill(column, false);
    }
    for (const KernelColumn& column : STREAMING_COLUMNS) {
        fill(column, true);
    }
}

// The cell of `function` among `columns` of `row`, or nullptr where it is empty.
template <std::size_t N>
const KernelInfo* cell(const KernelLevel& row, const KernelColumn (&columns)[N], bswap_function function) {
    for (const KernelColumn& column : columns) {
        if (column.function == function) {
            const KernelInfo& k = row.*column.kernel;
            return k.name != nullptr ? &k : nullptr;
        }
    }
    return nullptr;
}

// Built at compile time: a constant table, with nothing to allocate or destroy.
constexpr auto build() {
#if defined(__x86_64__)
    constexpr unsigned GENERAL = SCALAR_REGISTER_BYTES;
    // VBMI for the byte permutes of the unaligned part of the AVX-512 kernels of other widths (Ice
    // Lake, Zen 4 and later have it; the cores with AVX-512 but without it lower their clock for
    // zmm code, where the AVX2 kernels come first anyway).
    constexpr std::uint32_t VBMI = FEATURE_AVX512VBMI;
    // From the least preferred level to the most, by cycles per element in L1 on the machines
    // measured so far (SSE2 is never picked: it needs 16-byte alignment). The other widths'
    // kernels: four elements per scalar iteration, eight vectors per vector one.
    auto rows = std::to_array<KernelLevel>({
        {Level::reference,
         "reference",
         0,
         GENERAL,
         kernel("swap_bytes_reference", swap_bytes_reference, 1),
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         {}},
        {Level::sse2,
         "sse2",
         FEATURE_SSE2,
         16,
         kernel("swap_bytes_sse2", swap_bytes_sse2, 8, 16),
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         {}},
        // The scalar kernels of the other widths are this level's: BSWAP_KERNEL=swap16_scalar picks
        // swap_bytes_bswap64.
        {Level::bswap64,
         "bswap64",
         0,
         GENERAL,
         kernel("swap_bytes_bswap64", swap_bytes_bswap64, 16),
         kernel("swap16_scalar", swap16_scalar, 4),
         kernel("swap32_scalar", swap32_scalar, 4),
         kernel("copy16_scalar", copy16_scalar, 4),
         kernel("copy32_scalar", copy32_scalar, 4),
         kernel("copy64_scalar", copy64_scalar, 4),
         {},
         {},
         {}},
        {Level::movbe,
         "movbe",
         FEATURE_MOVBE,
         GENERAL,
         kernel("swap_bytes_movbe", swap_bytes_movbe, 16),
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         {}},
        {Level::ssse3, "ssse3", FEATURE_SSSE3, 16, kernel("swap_bytes_ssse3", swap_bytes_ssse3, 16),
         kernel("swap16_ssse3", swap16_ssse3, 64), kernel("swap32_ssse3", swap32_ssse3, 32),
         kernel("copy16_ssse3", copy16_ssse3, 64), kernel("copy32_ssse3", copy32_ssse3, 32),
         kernel("copy64_ssse3", copy64_ssse3, 16), kernel("copy16_ssse3_stream", copy16_ssse3_stream, 32),
         kernel("copy32_ssse3_stream", copy32_ssse3_stream, 16), kernel("copy64_ssse3_stream", copy64_ssse3_stream, 8)},
        {Level::avx2, "avx2", NEEDS_AVX2, 32, kernel("swap_bytes_avx2", swap_bytes_avx2, 32),
         kernel("swap16_avx2", swap16_avx2, 128), kernel("swap32_avx2", swap32_avx2, 64),
         kernel("copy16_avx2", copy16_avx2, 128), kernel("copy32_avx2", copy32_avx2, 64),
         kernel("copy64_avx2", copy64_avx2, 32), kernel("copy16_avx2_stream", copy16_avx2_stream, 64),
         kernel("copy32_avx2_stream", copy32_avx2_stream, 32), kernel("copy64_avx2_stream", copy64_avx2_stream, 16)},
        // AVX for its VZEROUPPER.
        {Level::avx512, "avx512", FEATURE_AVX | NEEDS_AVX512BW, 64, kernel("swap_bytes_avx512", swap_bytes_avx512, 64),
         kernel("swap16_avx512", swap16_avx512, 256, VBMI), kernel("swap32_avx512", swap32_avx512, 128, VBMI),
         kernel("copy16_avx512", copy16_avx512, 256, VBMI), kernel("copy32_avx512", copy32_avx512, 128, VBMI),
         kernel("copy64_avx512", copy64_avx512, 64, VBMI),
         // VBMI: a destination that is not element-aligned goes to the permuting copies above.
         kernel("copy16_avx512_stream", copy16_avx512_stream, 128, VBMI),
         kernel("copy32_avx512_stream", copy32_avx512_stream, 64, VBMI),
         kernel("copy64_avx512_stream", copy64_avx512_stream, 32, VBMI)},
    });
#else
    // One element per iteration of the source's loop; the compiler's vector loop, if any, is its own.
    auto rows = std::to_array<KernelLevel>({
        {Level::portable,
         "portable",
         0,
         SCALAR_REGISTER_BYTES,
         kernel("swap_bytes_portable", swap_bytes_portable, 1),
         kernel("swap16_portable", swap16_portable, 1),
         kernel("swap32_portable", swap32_portable, 1),
         kernel("copy16_portable", copy16_portable, 1),
         kernel("copy32_portable", copy32_portable, 1),
         kernel("copy64_portable", copy64_portable, 1),
         {},
         {},
         {}},
    });
#endif
    for (KernelLevel& row : rows) {
        fill_in(row);
    }
    return rows;
}

constexpr auto TABLE = build();

}  // namespace

const KernelInfo* KernelLevel::kernel(bswap_function function) const {
    return cell(*this, KERNEL_COLUMNS, function);
}

const KernelInfo* KernelLevel::streaming_kernel(bswap_function function) const {
    return cell(*this, STREAMING_COLUMNS, function);
}

std::span<const KernelLevel> kernel_levels() {
    return TABLE;
}

const KernelLevel& level_row(Level level) {
    for (const KernelLevel& row : kernel_levels()) {
        if (row.level == level) {
            return row;
        }
    }
    // Every Level has its row: the table test checks it.
    return kernel_levels().front();
}

const KernelInfo* find_kernel(std::string_view name) {
    // Exactly that name, whatever follows it in memory.
    for (const KernelLevel& row : kernel_levels()) {
        for (const KernelColumn& column : KERNEL_COLUMNS) {
            if (const KernelInfo* k = row.kernel(column.function); k != nullptr && name == k->name) {
                return k;
            }
        }
        for (const KernelColumn& column : STREAMING_COLUMNS) {
            if (const KernelInfo* k = row.streaming_kernel(column.function); k != nullptr && name == k->name) {
                return k;
            }
        }
    }
    return nullptr;
}

bool runnable(const KernelInfo& kernel, std::uint32_t present) {
    return has_features(present, kernel.required_features);
}
