// Each row's sampled repetitions handed to Google Benchmark's runner, one repetition per call of
// the row's body, so that the library's statistics, console table and JSON report them.
#pragma once

#include <string>
#include <vector>

#include "throughput/measure/figures.hpp"
#include "throughput/measure/row_figures.hpp"
#include "throughput/predict/predictions.hpp"

// The label a row gets when its median vs_limit is below the limit's by more than the margin.
inline constexpr const char* BEATS_LIMIT_LABEL = "beats inplace_copy by more than 3%: a figure is wrong";

// A row's label: what is said of it as a whole, "; " between findings, empty when nothing is:
// beating the limit, "2 clusters: 62% at 0.270, 38% at 0.551 cycles/element", and "typical sample
// 1.34x the figure: the host shared the core or its caches".
std::string row_label(const RowFigures& figures, double elements);

// The minimum time per repetition the suite gives the library (--benchmark_min_time), and the least
// time a replayed repetition reports, so that the library never calls a body twice for one
// repetition: only a figure under a nanosecond, which no pass has, is raised to it.
inline constexpr double REPLAY_MIN_TIME = 1e-9;

// "--benchmark_min_time=0.000000001": REPLAY_MIN_TIME as the flag that gives it to the library.
std::string replay_min_time_flag();

// Registers every shown row with one iteration per repetition; `rows` must outlive the run.
void register_replays(const std::vector<MeasuredRow>& rows, const Predictions& predictions, double tick_mhz,
                      bool track_processor);
