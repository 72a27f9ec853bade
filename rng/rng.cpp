/*
 * Steps a four-word state that seeding mixes and filling then draws from, so equal seeds give
 * equal data.
 */
#include "rng/rng.hpp"

#include <bit>

std::uint32_t rng_next(RngState& state) {
    // Needs a and b before they are overwritten below; with b = 1 after seeding, 0xDEADBABE -
    // 0x08000000 = 0xD6ADBABE.
    const std::uint32_t e = state.a - std::rotl(state.b, 27);
    state.a = state.b ^ std::rotl(state.c, 17);
    state.b = state.c + state.d;
    state.c = state.d + e;
    state.d = e + state.a;
    return state.d;
}

void rng_init(RngState& state, std::uint32_t seed) {
    state = RngState{RNG_INIT_WORD, seed, seed, seed};
    for (unsigned round = 0; round < RNG_WARMUP_ROUNDS; ++round) {
        rng_next(state);
    }
}

void fill_test_data(RngState& state, std::uint64_t* elements, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        // Separate statements fix which output comes first; operands of a single | could be
        // evaluated in either order.
        const std::uint64_t high = rng_next(state);
        const std::uint64_t low = rng_next(state);
        elements[i] = (high << 32) | low;
    }
}
