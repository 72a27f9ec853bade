// Each row's identity in the results file: Google Benchmark names a row, and the suite's reporter
// writes beside that name, on every entry of the row, its fields, so that no reader has to take a
// name apart.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "throughput/measure/row.hpp"
#include "throughput/measure/row_figures.hpp"
#include "throughput/measure/sizes.hpp"

// {"pass": "swap_bytes_avx2", "bytes": 16384, "threads": 4, "phase": "thread_sweep", "buffers":
// "own", "element_bits": 64, "placement": "in_place", "size_class": "L1"}: the class is the one
// the row's bytes stand for among `classes` (size_class_of). A small-call row's also has
// "call_bytes", its bytes.
std::string row_identity_json(const Row& row, const SizeClasses& classes);

// Each measured row's identity by the library's run name of it ("pass/bytes/manual_time"). The
// classes are the verdict's (verdict_size_classes) over the one-thread rows' sizes but the small
// calls' and `caches`; a
// thread-sweep row gets the class of its bytes among them, a shared buffer that of the whole buffer.
std::map<std::string, std::string> row_identities(const std::vector<MeasuredRow>& rows,
                                                  const std::vector<CacheLevel>& caches);
