// The rows' buffers, all allocated up front: the rows are sampled interleaved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "support/outcome.hpp"
#include "throughput/measure/buffer.hpp"
#include "throughput/measure/row.hpp"

// Buffers up to this size are allocated BUFFERS_PER_SIZE times over, each placed in memory on its
// own, for the samples to go round (sampler.hpp says why); beyond it the last-level cache no longer
// holds the buffer and one is enough.
inline constexpr std::size_t MAX_SPREAD_BUFFER_BYTES = std::size_t{4} << 20;
inline constexpr unsigned BUFFERS_PER_SIZE = 8;

// The one-thread rows' buffers, by size.
using Buffers = std::map<std::size_t, std::vector<AlignedBuffer>>;
Outcome<Buffers> allocate_buffers(const std::vector<Row>& rows);

// The thread sweep's buffers: for a size per thread one buffer per thread, the same for every
// thread count; for a shared size one buffer per thread count, split among its threads.
struct SweepBuffers {
    std::map<std::pair<std::size_t, unsigned>, std::vector<AlignedBuffer>> buffers;
    // Each thread's part of a row, thread i's at [i].
    std::vector<std::uint64_t*> parts(const Row& row) const;
};
Outcome<SweepBuffers> allocate_sweep_buffers(const std::vector<Row>& rows);
