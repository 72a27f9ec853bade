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

// The hardware counter for this thread's user-mode cycles if it opens and counts, else the probe,
// with `region_overhead` taken off each probe reading. `perf_errno` gets why there is no hardware
// counter (0 when there is).
std::unique_ptr<CycleClock> open_cycle_clock(std::uint64_t region_overhead, int& perf_errno);
