// The correctness gate: no figure for a pass that gives a wrong result.
#pragma once

#include <cstdint>

#include "support/outcome.hpp"
#include "throughput/measure/passes.hpp"

// Fills elements[0..count) from the generator seeded with `seed`, runs the pass once and compares
// the result with a per-byte reversal of the generated input (or with the input itself), made
// again from the seed: no copy of the buffer is needed. Fails with the first element that is wrong.
// A pass on data at a byte offset (Pass::byte_offset) is checked byte by byte, the bytes around
// its data included, and fails with the first 64-bit word that is wrong.
Status check_pass(const Pass& pass, std::uint64_t* elements, std::uint32_t count, std::uint32_t seed);
