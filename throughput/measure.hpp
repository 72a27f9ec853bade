// One timed pass, read exactly as bswap-bench reads its passes: CPUID, RDTSC, the call, RDTSC.
#pragma once

#include <cstdint>

#include "bench/timing.hpp"
#include "throughput/passes.hpp"

// The processor this thread runs on, from RDTSCP's auxiliary value (Linux keeps the processor and
// node number there). Read outside the timed region only.
[[gnu::always_inline]] inline std::uint32_t processor_id() {
    std::uint32_t aux;
    asm volatile("rdtscp" : "=c"(aux) : : "rax", "rdx", "memory");
    return aux;
}

struct Measurement {
    std::uint64_t ticks;  // end reading minus start reading, read overhead included
    bool migrated;        // the thread ran on another processor at the end than at the start
};

[[gnu::always_inline]] inline Measurement measure_pass(PassFunction run, std::uint64_t* elements, std::uint32_t count,
                                                       bool track_processor) {
    const std::uint32_t before = track_processor ? processor_id() : 0;
    serialize_processor();
    const std::uint64_t start = read_time_stamp();
    run(elements, count);
    const std::uint64_t end = read_time_stamp();
    const std::uint32_t after = track_processor ? processor_id() : 0;
    return {end - start, before != after};
}

// Ticks of an empty timed region, the least of `samples` tries: what every measurement carries on
// top of its pass.
inline std::uint64_t measure_read_overhead(unsigned samples = 10000) {
    std::uint64_t least = ~std::uint64_t{0};
    for (unsigned i = 0; i < samples; ++i) {
        serialize_processor();
        const std::uint64_t start = read_time_stamp();
        const std::uint64_t end = read_time_stamp();
        if (end - start < least) {
            least = end - start;
        }
    }
    return least;
}
