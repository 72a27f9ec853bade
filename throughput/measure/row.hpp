// What a row of the report is: its identity, from which its name, its buffers and its figures
// follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "throughput/measure/passes.hpp"

// Which of the suite's two phases measures a row.
enum class Phase {
    OneThread,    // the suite's rows: one pinned thread, "pass/bytes"
    ThreadSweep,  // T threads at once, each sample all of them: "pass/bytes/threads:T"
};

// One row of the report, and everything that tells it from another: a pass on buffers of `bytes`,
// timed by `threads` threads at once, each on a buffer of its own or on its share of one
// (`shared`), elements of `element_bits` bits swapped in place. The row travels with its samples
// and its figures to the results file, which writes these fields. A row not shown is the limit's,
// measured because a shown row of the same identity but its pass is related to it.
struct Row {
    const Pass* pass = nullptr;
    std::size_t bytes = 0;
    Phase phase = Phase::OneThread;
    unsigned threads = 1;
    bool shared = false;
    unsigned element_bits = 64;
    bool in_place = true;
    bool shown = true;
    std::string name;  // the library's name for it, from the fields above

    // Everything but the pass and the element width: a row and the limit's row it is related to
    // share it. A copy's time does not depend on how its bytes are grouped into elements, so rows of
    // every width of a placement share one limit.
    auto limit_key() const { return std::make_tuple(bytes, phase, threads, shared, in_place); }
};

// A one-thread row, and a thread-sweep row, each with its name.
Row one_thread_row(const Pass& pass, std::size_t bytes);
Row sweep_row(const Pass& pass, std::size_t bytes, unsigned threads, bool shared);

std::uint32_t element_count(std::size_t bytes);

// The bytes a row's buffer holds: its data, and from a source to a destination the destination
// before it.
std::size_t buffer_bytes(const Row& row);

// Elements each thread of a sweep row swaps: its own buffer's, or its share of the shared buffer,
// a whole number of 64-byte lines so that every part starts on one.
std::uint32_t elements_per_thread(const Row& row);
