// Each row's identity in the results file: Google Benchmark writes a row's name, and the suite adds
// beside it, on every entry of the row, its fields, so that no reader has to take a name apart.
#pragma once

#include <string>
#include <vector>

#include "support/outcome.hpp"
#include "throughput/measure/row.hpp"
#include "throughput/measure/row_figures.hpp"

// {"pass": "swap_bytes_avx2", "bytes": 16384, "threads": 4, "phase": "thread_sweep", "buffers":
// "own", "element_bits": 64, "placement": "in_place"}
std::string row_identity_json(const Row& row);

// Google Benchmark's JSON text with each benchmark entry's identity added after its "run_name"
// line, as results_format::ROW_KEY. A failure when an entry names no row of `rows`: the file would
// hold a row that no reader could place.
Outcome<std::string> with_row_identities(const std::string& json, const std::vector<MeasuredRow>& rows);
