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

// Each row's figures, in the order of `rows`. The limit of a setting comes from every copy sample
// of it: its own row's and those timed beside each other row's samples, each repetition's the
// median over those rows of their least. So a row's vs_limit is never taken against a copy that
// was unlucky while the row was not, nor against a least of many more samples than its own, and
// every row of a setting is related to the same limit, which its own row reports. A setting must
// have the limit's row (with_limit_rows) or rows timed beside it.
std::vector<MeasuredRow> measure_rows(const std::vector<SampledRow>& rows, unsigned repetitions,
                                      double& cycles_per_tick);

// Each thread-sweep row's throughput in each repetition over T times that of its pass's one-thread
// sweep row of the same setting; a shared buffer's over that row's alone (the same bytes in all).
// Left empty for a row without such a row.
void add_efficiency(std::vector<MeasuredRow>& rows);
