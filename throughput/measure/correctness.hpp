// The correctness gate: no figure for a pass that gives a wrong result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "throughput/measure/passes.hpp"

// Fills elements[0..count) from the generator seeded with `seed`, runs the pass once and compares
// the result with a per-byte reversal of the generated input (or with the input itself), made
// again from the seed: no copy of the buffer is needed. Returns what went wrong, or nothing.
std::optional<std::string> check_pass(const Pass& pass, std::uint64_t* elements, std::uint32_t count,
                                      std::uint32_t seed);
