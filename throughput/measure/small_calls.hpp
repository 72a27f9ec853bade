// The small-call rows: a decoder calls the library on a header's fields or a 256-byte record too,
// so the suite times such calls, each region many calls on one buffer within the L1, and reports
// them per call as well as per element. Their peers are the compiler's loop inlined in the loop of
// calls, as a user who writes the loop gets it, and Highway's dispatch.
#pragma once

#include <cstddef>
#include <vector>

#include "throughput/measure/figures.hpp"
#include "throughput/measure/passes.hpp"
#include "throughput/measure/row.hpp"

// The sizes of one call, in bytes; buffer_sizes starts at SMALL_CALLS_BELOW, so a one-thread row
// smaller than that is a small-call row.
inline constexpr std::size_t SMALL_CALL_SIZES[] = {16, 64, 256, 1024, 2048};
inline constexpr std::size_t SMALL_CALLS_BELOW = 4096;

bool is_small_call_row(const Row& row);

// Whether a pass takes small-call rows: the library's entry points on aligned data, the compiler's
// loops inlined in their regions, and Highway's passes.
bool takes_small_calls(const Pass& pass);

// Every pass of `passes` that takes small-call rows at each of SMALL_CALL_SIZES, size by size.
std::vector<Row> small_call_rows(const std::vector<const Pass*>& passes);

// A small-call row's figures per call: one call is one pass of its regions.
struct PerCall {
    double ticks = 0;
    double cycles = 0;
};
PerCall per_call(const Figures& repetition);
