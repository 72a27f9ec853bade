// The suite's command line. Its own flags are taken out of argv before Google Benchmark sees the
// rest; the library's flags that the suite passes on are checked first, so a bad value is named
// before anything runs.
#pragma once

#include <optional>
#include <string>

#include "support/outcome.hpp"

struct SuiteOptions {
    unsigned repetitions = 10;
    double min_time = 0.005;      // timed seconds per repetition of a pass and size, at least
    bool min_time_given = false;  // --benchmark_min_time was given: the run is not fitted to its time
    std::string out_path;         // --benchmark_out
    std::string out_format = "json";
    bool pin = true;
    std::optional<int> pin_cpu;  // none: the processor the suite starts on
    bool list_tests = false;
    // Every kernel of the other widths and placements at every size, not at the verdict's sizes only.
    bool whole_matrix = false;
    // Taken from the library, which would otherwise feed the results file what the console shows.
    bool display_aggregates_only = false;
    bool report_aggregates_only = false;
};

inline constexpr unsigned MAX_REPETITIONS = 1000;
inline constexpr double MAX_MIN_TIME = 10.0;

// Parses and removes the flags the suite handles itself, checks the rest it knows. Fails with the
// one-line message for a bad flag, or for an environment that would set one behind the suite.
Status parse_options(int& argc, char** argv, SuiteOptions& options);

// The lines that --help adds to Google Benchmark's.
const char* suite_help();
