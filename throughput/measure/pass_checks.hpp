// The correctness gate: no figure for a pass that gives a wrong result on the buffer it is timed on.
#pragma once

#include <vector>

#include "support/outcome.hpp"
#include "throughput/measure/passes.hpp"
#include "throughput/measure/row.hpp"
#include "throughput/measure/row_buffers.hpp"

// Each pass checked on the buffer it is timed on, the limit and every copy in `copies` on every
// buffer, and every copy in `outofplace_copies` on the buffers of the out-of-place limit's rows.
Status check_passes(const std::vector<Row>& rows, const Buffers& buffers, const Pass& limit,
                    const std::vector<Pass>& copies, const std::vector<Pass>& outofplace_copies = {});
// Each sweep row's pass checked on every thread's part.
Status check_sweep(const std::vector<Row>& rows, const SweepBuffers& buffers);
