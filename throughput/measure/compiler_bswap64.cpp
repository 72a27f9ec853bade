#include "throughput/measure/loop_bodies.hpp"
#include "throughput/measure/passes.hpp"

// The loop a user would write instead of hand-written kernels; built for the build machine's best
// instruction set when BSWAP_THROUGHPUT_NATIVE is on. Its placement is left to the compiler and
// linker, as a user's would be; g++'s loop runs at about 0.27 or 0.55 cycles per element depending
// on where it lands in a cache line (0.55 on a 64-byte boundary, here).
extern "C" {

#if defined(__AVX512F__)
const unsigned compiler_loops_widest_allowed = 64;
#elif defined(__AVX__)
const unsigned compiler_loops_widest_allowed = 32;
#else
const unsigned compiler_loops_widest_allowed = 16;
#endif

void compiler_bswap64(std::uint64_t* elements, std::uint32_t count) {
    loop_bodies::swap64(elements, count);
}

// The same loops for the other widths and placements, over the elements of a pass's 64-bit words;
// from a source to a destination, the source after the destination.
void compiler_swap16(std::uint64_t* buffer, std::uint32_t words) {
    loop_bodies::swap16(buffer, words);
}

void compiler_swap32(std::uint64_t* buffer, std::uint32_t words) {
    loop_bodies::swap32(buffer, words);
}

void compiler_copy16(std::uint64_t* buffer, std::uint32_t words) {
    loop_bodies::copy16(buffer, words);
}

void compiler_copy32(std::uint64_t* buffer, std::uint32_t words) {
    loop_bodies::copy32(buffer, words);
}

void compiler_copy64(std::uint64_t* buffer, std::uint32_t words) {
    loop_bodies::copy64(buffer, words);
}

}  // extern "C"
