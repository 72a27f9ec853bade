// Which rows the suite measures: every pass on every size (sizes.hpp), the other widths' and
// placements' rows, the thread sweep's, and the limit's row of every setting among them.
#pragma once

#include <vector>

#include "throughput/measure/passes.hpp"
#include "throughput/measure/row.hpp"
#include "throughput/measure/sizes.hpp"

// Whether a row is the limit's: its pass a copy, which leaves the data as it was (the passes that
// swap bytes have Pass::reverses_bytes).
inline bool is_limit_row(const Row& row) {
    return !row.pass->reverses_bytes;
}

// Every pass on every size of buffer_sizes(caches), size by size.
std::vector<Row> all_rows(const std::vector<Pass>& passes, const std::vector<CacheLevel>& caches);

// The rows of the other widths and placements (width_passes, and the out-of-place limit): the
// entry points and the limit at every size up to the first one beyond the caches; the kernels and
// the compiler's loops at the sizes that stand for the core's own cache levels (all but the last); with
// `whole_matrix`, all of them at every size.
std::vector<Row> width_rows(const std::vector<Pass>& passes, const Pass& outofplace_limit,
                            const std::vector<CacheLevel>& caches, bool whole_matrix);

// The thread sweep: every pass at each of thread_counts(cpus) on each of sweep_sizes(caches).
std::vector<Row> sweep_rows(const std::vector<Pass>& passes, unsigned cpus, const std::vector<CacheLevel>& caches);

// The rows and, after them, the limit's row (not shown) at every setting that lacks one.
std::vector<Row> with_limit_rows(std::vector<Row> rows, const Pass& limit, const Pass* outofplace_limit = nullptr);
