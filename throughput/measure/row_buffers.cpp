/*
 * Allocates the memory the rows are timed on, one-thread and sweep rows apart, and hands each
 * sweep thread its part. Both allocators skip the other phase's rows and return a Failure at the
 * first buffer that gets no memory. parts() looks buffers up under the keys
 * allocate_sweep_buffers() stored, so the two must build them alike.
 */
#include "throughput/measure/row_buffers.hpp"

#include <algorithm>
#include <string>

Outcome<Buffers> allocate_buffers(const std::vector<Row>& rows) {
    Buffers buffers;
    for (const Row& row : rows) {
        const std::size_t bytes = buffer_bytes(row);
        // Rows of equal buffer size share one list, which the first of them fills.
        if (row.phase != Phase::OneThread || buffers.count(bytes) != 0) {
            continue;
        }
        std::vector<AlignedBuffer>& of_size = buffers[bytes];
        for (unsigned i = 0; i < (bytes <= MAX_SPREAD_BUFFER_BYTES ? BUFFERS_PER_SIZE : 1); ++i) {
            of_size.push_back(AlignedBuffer::allocate(bytes));
            if (of_size.back().data() == nullptr) {
                return Failure{"cannot allocate a " + std::to_string(bytes) + "-byte buffer: out of memory"};
            }
        }
    }
    return buffers;
}

std::vector<std::uint64_t*> SweepBuffers::parts(const Row& row) const {
    std::vector<std::uint64_t*> out;
    if (row.shared) {
        std::uint64_t* base = buffers.at({row.bytes, row.threads}).front().data();
        for (unsigned i = 0; i < row.threads; ++i) {
            // Widening i first makes the product a size_t, not a 32-bit one that could wrap.
            out.push_back(base + std::size_t{i} * elements_per_thread(row));
        }
    } else {
        const std::vector<AlignedBuffer>& own = buffers.at({row.bytes, 0});
        for (unsigned i = 0; i < row.threads; ++i) {
            out.push_back(own[i].data());
        }
    }
    return out;
}

Outcome<SweepBuffers> allocate_sweep_buffers(const std::vector<Row>& rows) {
    std::map<std::pair<std::size_t, unsigned>, unsigned> wanted;  // buffers of each key
    for (const Row& row : rows) {
        if (row.phase != Phase::ThreadSweep) {
            continue;
        }
        // Thread count 0 keys the per-thread buffers, so unshared rows of one size meet in one
        // entry: 16384 bytes at 1, 2 and 4 threads ends as {16384, 0} with 4 buffers.
        unsigned& count = wanted[{row.bytes, row.shared ? row.threads : 0}];
        count = std::max(count, row.shared ? 1 : row.threads);
    }
    SweepBuffers sweep;
    for (const auto& [key, count] : wanted) {
        std::vector<AlignedBuffer>& list = sweep.buffers[key];
        for (unsigned i = 0; i < count; ++i) {
            // Not touched here: each thread first touches its own part.
            list.push_back(AlignedBuffer::allocate(key.first));
            if (list.back().data() == nullptr) {
                return Failure{"cannot allocate a " + std::to_string(key.first) + "-byte buffer: out of memory"};
            }
        }
    }
    return sweep;
}
