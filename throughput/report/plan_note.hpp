// What the run says on stderr about its plan before it samples.
#pragma once

#include <string>

#include "throughput/measure/plan.hpp"

// "80 rows and 150 thread-sweep rows", "80 rows" or "150 thread-sweep rows".
std::string rows_text(const Plan& one_thread, const Plan& sweep);

// The rows, repetitions and time sampling takes; first, where the minimum time would need more
// samples than a repetition takes, how many rows are timed for less.
void note_plans(const Plan& one_thread, const Plan& sweep, double min_time, unsigned repetitions);

// Says that the default run was fitted to `seconds` of sampling by cutting the samples of `rows`.
void note_fitted(std::size_t rows, double seconds, double min_time);
