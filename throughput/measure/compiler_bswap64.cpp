#include "throughput/measure/passes.hpp"

// The loop a user would write instead of hand-written kernels; built for the build machine's best
// instruction set when BSWAP_THROUGHPUT_NATIVE is on. Aligned like the assembly passes, so its
// loop sits at the same place within a cache line however the program is linked.
[[gnu::aligned(64)]] void compiler_bswap64(std::uint64_t* elements, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        elements[i] = __builtin_bswap64(elements[i]);
    }
}
