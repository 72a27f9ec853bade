// Test-data generator: Bob Jenkins' small fast generator (32-bit, rotations 27 and 17) with this
// program's own starting word, and the rule that packs two outputs into one 64-bit element.
#pragma once

#include <cstdint>

struct RngState {
    std::uint32_t a;
    std::uint32_t b;
    std::uint32_t c;
    std::uint32_t d;
};

inline constexpr std::uint32_t RNG_INIT_WORD = 0xDEADBABE;
inline constexpr unsigned RNG_WARMUP_ROUNDS = 20;

// Sets all four words from the seed and discards the first RNG_WARMUP_ROUNDS outputs.
void rng_init(RngState& state, std::uint32_t seed);

// One generator step; returns the new d.
std::uint32_t rng_next(RngState& state);

// Writes elements[0..count) in increasing order, each from two successive outputs: the first
// becomes the high half, the second the low half.
void fill_test_data(RngState& state, std::uint64_t* elements, std::uint32_t count);
