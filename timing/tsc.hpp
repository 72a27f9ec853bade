// Time-stamp counter access. All are forced inline at every optimisation level so that a timed
// region holds the reading, the call to the pass and nothing else. The "memory" clobbers keep the
// compiler from moving loads or stores of the buffer across a reading or the barrier.
#pragma once

#include <cstdint>

// CPUID leaf 0 as a serialising barrier: later instructions, the next RDTSC among them, do not
// start before earlier ones have finished. Its results are discarded.
[[gnu::always_inline]] inline void serialize_processor() {
    std::uint32_t eax = 0;
    std::uint32_t ebx;
    std::uint32_t ecx = 0;
    std::uint32_t edx;
    asm volatile("cpuid" : "+a"(eax), "=b"(ebx), "+c"(ecx), "=d"(edx) : : "memory");
}

// The full 64-bit time-stamp counter. EDX:EAX is joined inside the asm so that the instructions
// after RDTSC are always the same two.
[[gnu::always_inline]] inline std::uint64_t read_time_stamp() {
    std::uint64_t value;
    asm volatile(
        "rdtsc\n\t"
        "shlq $32, %%rdx\n\t"
        "orq %%rdx, %%rax"
        : "=a"(value)
        :
        : "rdx", "memory");
    return value;
}

// The suite's readings, which must not cost a VM exit as CPUID does under a hypervisor. LFENCE
// before RDTSC waits for earlier instructions to finish; RDTSCP waits for earlier loads and
// stores, and the LFENCE after it keeps later instructions from starting before the reading.
[[gnu::always_inline]] inline std::uint64_t read_time_stamp_start() {
    std::uint64_t value;
    asm volatile(
        "lfence\n\t"
        "rdtsc\n\t"
        "shlq $32, %%rdx\n\t"
        "orq %%rdx, %%rax"
        : "=a"(value)
        :
        : "rdx", "memory");
    return value;
}

[[gnu::always_inline]] inline std::uint64_t read_time_stamp_end() {
    std::uint64_t value;
    asm volatile(
        "rdtscp\n\t"
        "lfence\n\t"
        "shlq $32, %%rdx\n\t"
        "orq %%rdx, %%rax"
        : "=a"(value)
        :
        : "rcx", "rdx", "memory");
    return value;
}
