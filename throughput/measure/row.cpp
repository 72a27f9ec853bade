/*
 * Builds rows from a pass and a size, then derives buffer and per-thread sizes from their fields.
 */
#include "throughput/measure/row.hpp"

Row one_thread_row(const Pass& pass, std::size_t bytes) {
    Row row;
    // Only the address is kept, so the pass must outlive the row.
    row.pass = &pass;
    row.bytes = bytes;
    row.element_bits = pass.element_bits;
    row.in_place = pass.in_place;
    row.name = pass.name + "/" + std::to_string(bytes);
    return row;
}

Row sweep_row(const Pass& pass, std::size_t bytes, unsigned threads, bool shared) {
    Row row;
    row.pass = &pass;
    row.bytes = bytes;
    row.phase = Phase::ThreadSweep;
    row.threads = threads;
    row.shared = shared;
    row.element_bits = pass.element_bits;
    row.in_place = pass.in_place;
    row.name = pass.name + "/" + std::to_string(bytes) + "/threads:" + std::to_string(threads);
    return row;
}

std::size_t buffer_bytes(const Row& row) {
    return row.in_place ? row.bytes : 2 * row.bytes;
}

std::uint32_t element_count(std::size_t bytes) {
    // Counts 64-bit words whatever the row's element width; from 32 GiB the count no longer fits.
    return static_cast<std::uint32_t>(bytes / sizeof(std::uint64_t));
}

std::uint32_t elements_per_thread(const Row& row) {
    if (!row.shared) {
        return element_count(row.bytes);
    }
    // 1 MiB over 3 threads: 131072 / 3 = 43690, rounded down to 43688, leaving 8 elements in no
    // part.
    return element_count(row.bytes) / row.threads / 8 * 8;
}
