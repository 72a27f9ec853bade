#include "throughput/measure/passes.hpp"

// The loop a user would write instead of hand-written kernels; built for the build machine's best
// instruction set when BSWAP_THROUGHPUT_NATIVE is on. Its placement is left to the compiler and
// linker, as a user's would be; g++'s loop runs at about 0.27 or 0.55 cycles per element depending
// on where it lands in a cache line (0.55 on a 64-byte boundary, here).
void compiler_bswap64(std::uint64_t* elements, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        elements[i] = __builtin_bswap64(elements[i]);
    }
}
