// From sampled rows to rows with their figures: each related to its limit, and a sweep row's
// efficiency to its pass's one-thread sweep row. Rows are matched by what they are, never by
// their place in a list.
#pragma once

#include <vector>

#include "throughput/measure/figures.hpp"
#include "throughput/measure/passes.hpp"
#include "throughput/measure/row.hpp"
#include "throughput/measure/sampler.hpp"

// A row and its figures: what the report replays.
struct MeasuredRow {
    Row row;
    RowFigures figures;
};

// Each row's figures, in the order of `rows`. A row that timed the limit beside its samples is
// related to those; the limit's own row to itself, through the limit's row of its setting, which
// `rows` must hold (with_limit_rows). `cycles_per_tick` is set to the median clock rate over all samples.
std::vector<MeasuredRow> measure_rows(const std::vector<SampledRow>& rows, const Pass& limit, unsigned repetitions,
                                      double& cycles_per_tick);

// Each thread-sweep row's throughput in each repetition over T times that of its pass's one-thread
// sweep row of the same setting; a shared buffer's over that row's alone (the same bytes in all).
// Left empty for a row without such a row.
void add_efficiency(std::vector<MeasuredRow>& rows);
