// Core cycles per time-stamp tick around a span of timed regions, from one of two sources chosen
// once per run: the hardware cycle counter where the kernel exposes one that counts, else the
// dependent-ADD probe timed before and after the span.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CycleClock {
public:
    virtual ~CycleClock() = default;

    // What the figures' cycles come from, as the results' context says it.
    virtual std::string description() const = 0;
    virtual bool hardware() const = 0;

    // begin() just before the span's first region; cycles_per_tick() just after its last, with the
    // raw ticks of the span's regions.
    virtual void begin() = 0;
    virtual double cycles_per_tick(std::uint64_t region_ticks) = 0;
};

// A perf descriptor that reads this thread's user-mode cycles, or -errno.
int open_cycles_counter();

// Raw ticks of one call of the probe, timed as a region.
std::uint64_t time_cycle_probe();

// Where a clock's readings come from: the real counter and probe unless a test stands in for them.
struct CycleSources {
    int (*open_counter)() = open_cycles_counter;
    std::uint64_t (*time_probe)() = time_cycle_probe;
};

// The clock, and why it is not the hardware counter: perf_event_open's reason, or "No data
// available" for a counter that opened but did not count; empty for the hardware counter. The suite
// says it once, for its own thread; the sweep's threads open theirs without a word.
struct OpenedCycleClock {
    std::unique_ptr<CycleClock> clock;
    std::string no_hardware;
};

// The hardware counter if it opens and counts, else the probe, with `region_overhead` taken off
// each probe reading.
OpenedCycleClock open_cycle_clock(std::uint64_t region_overhead, const CycleSources& sources = {});
