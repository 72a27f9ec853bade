// The compiler's loops as passes, under names that say which compiler built them: this file is
// compiled by the build's compiler (BSWAP_LOOP_PREFIX compiler_, its regions only: its out-of-line
// loops are compiler_bswap64.cpp's) and, where the build found clang++, by clang++ too
// (compiler_clang_, with the out-of-line loops), both at -O3 -march=native, so that one program
// holds both compilers' code of the same source. It includes nothing that needs the build's
// configuration, since clang++ compiles it outside the build's own rules.
#include <cstdint>

#include "throughput/measure/loop_bodies.hpp"
#include "timing/tsc.hpp"

#ifndef BSWAP_LOOP_PREFIX
#error "BSWAP_LOOP_PREFIX names this build's passes"
#endif
#define BSWAP_JOIN_(a, b) a##b
#define BSWAP_JOIN(a, b) BSWAP_JOIN_(a, b)
#define BSWAP_NAME(name) BSWAP_JOIN(BSWAP_LOOP_PREFIX, name)

namespace {

using Loop = void (*)(std::uint64_t*, std::uint32_t);

// A decoder's small calls with the loop inlined where it is called: `calls` runs of it between a
// start and an end reading, and nothing else. The barrier after each run makes the compiler store
// its results and load them again for the next, as a call would, so that two swaps of the same
// data neither cancel out nor merge into one loop.
template <Loop LOOP>
[[gnu::always_inline]] inline std::uint64_t time_calls(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    const std::uint64_t start = read_time_stamp_start();
    for (unsigned c = 0; c < calls; ++c) {
        LOOP(buffer, words);
        asm volatile("" ::: "memory");
    }
    return read_time_stamp_end() - start;
}

}  // namespace

extern "C" {

#if BSWAP_OUT_OF_LINE_LOOPS
void BSWAP_NAME(bswap64)(std::uint64_t* elements, std::uint32_t count) {
    loop_bodies::swap64(elements, count);
}
void BSWAP_NAME(swap16)(std::uint64_t* buffer, std::uint32_t words) {
    loop_bodies::swap16(buffer, words);
}
void BSWAP_NAME(swap32)(std::uint64_t* buffer, std::uint32_t words) {
    loop_bodies::swap32(buffer, words);
}
void BSWAP_NAME(copy16)(std::uint64_t* buffer, std::uint32_t words) {
    loop_bodies::copy16(buffer, words);
}
void BSWAP_NAME(copy32)(std::uint64_t* buffer, std::uint32_t words) {
    loop_bodies::copy32(buffer, words);
}
void BSWAP_NAME(copy64)(std::uint64_t* buffer, std::uint32_t words) {
    loop_bodies::copy64(buffer, words);
}
#endif

std::uint64_t BSWAP_NAME(inlined_bswap64_region)(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    return time_calls<loop_bodies::swap64>(buffer, words, calls);
}
std::uint64_t BSWAP_NAME(inlined_swap16_region)(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    return time_calls<loop_bodies::swap16>(buffer, words, calls);
}
std::uint64_t BSWAP_NAME(inlined_swap32_region)(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    return time_calls<loop_bodies::swap32>(buffer, words, calls);
}
std::uint64_t BSWAP_NAME(inlined_copy16_region)(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    return time_calls<loop_bodies::copy16>(buffer, words, calls);
}
std::uint64_t BSWAP_NAME(inlined_copy32_region)(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    return time_calls<loop_bodies::copy32>(buffer, words, calls);
}
std::uint64_t BSWAP_NAME(inlined_copy64_region)(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    return time_calls<loop_bodies::copy64>(buffer, words, calls);
}

}  // extern "C"
