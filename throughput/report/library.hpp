// The suite's use of Google Benchmark: its flags, and the report the library makes of the replayed
// rows, on the console and in the results file.
#pragma once

#include <vector>

#include "support/outcome.hpp"
#include "throughput/measure/plan.hpp"
#include "throughput/measure/row_figures.hpp"
#include "throughput/report/options.hpp"

// The machine's data and unified caches, as the library reads them: the sizes measured follow them.
std::vector<CacheLevel> machine_caches();

// The library's own flags, after the suite has taken out its own; false after the library has
// said what it did not recognise.
bool initialize_library(int argc, char** argv, const SuiteOptions& options);

// The library replays the registered rows into the console table and, when asked, the results
// file, which is written whole or not at all, each entry with its row's identity from `rows`.
Status report(const SuiteOptions& options, const std::vector<MeasuredRow>& rows);
