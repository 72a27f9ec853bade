// The context's keys, apart from what writes them, so that the flags can refuse a key from the
// command line without depending on measuring, predicting and timing.
#pragma once

#include "throughput/report/results_format.hpp"

// The keys add_context writes and those Google Benchmark writes itself, from the vocabulary: none
// may come from the command line, or a measured fact could be replaced or written twice.
inline constexpr const auto& RESERVED_CONTEXT_KEYS = results_format::RESERVED_CONTEXT_KEYS;
