#include "kernels/choice.hpp"

#include <array>

namespace {

// The entry point promises what every kernel but SSE2 takes: any 8-byte aligned pointer.
constexpr std::uint32_t ENTRY_POINT_ALIGNMENT = 8;

// From the suite's verdict on a Zen 3 guest: AVX2 runs at the in-place copy's speed at every size,
// from L1 (0.25 cycles per element) to DRAM, where every kernel comes within a few percent of the
// limit anyway. AVX-512 comes second: it cannot beat the limit that AVX2 already reaches there, and
// on some Intel cores zmm code lowers the clock of the whole core, slowing the caller's other code.
// Then by cycles per element in L1: SSSE3 0.50, MOVBE 0.67, BSWAP r64 0.76, SSE2 1.56 (never picked:
// it needs 16-byte alignment), the reference 2.01.
constexpr std::array<const char*, 7> PREFERENCE = {
    "swap_bytes_avx2",    "swap_bytes_avx512", "swap_bytes_ssse3",     "swap_bytes_movbe",
    "swap_bytes_bswap64", "swap_bytes_sse2",   "swap_bytes_reference",
};

}  // namespace

std::span<const char* const> kernel_preference() {
    return PREFERENCE;
}

const KernelInfo& choose_kernel(std::uint32_t features) {
    for (const char* name : PREFERENCE) {
        const KernelInfo* kernel = find_kernel(name);
        if (kernel != nullptr && runnable(*kernel, features) && kernel->pointer_alignment <= ENTRY_POINT_ALIGNMENT) {
            return *kernel;
        }
    }
    // The reference needs no extension and takes any 8-byte aligned pointer.
    return *find_kernel("swap_bytes_reference");
}
