// The passes around a timed region: how many it repeats to last long enough, and how many untimed
// ones bring its buffer back into cache before it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "throughput/measure/calibration.hpp"
#include "throughput/measure/passes.hpp"
#include "throughput/measure/sizes.hpp"

// The raw ticks of one region of `repeats` passes: the suite's loop of calls (time_region), or for a
// pass whose loop is inlined in its own loop of calls, that region.
std::uint64_t time_pass_region(const Pass& pass, std::uint64_t* elements, std::uint32_t count, unsigned repeats);

// A region's passes, and what one pass takes.
struct RegionRepeats {
    unsigned repeats = 1;  // passes per region that make it last the calibration's target
    double single = 0;     // ticks of one pass: the least of a few warm ones
};

// The passes per region that make `pass` on `count` elements at `elements` last `c.target` ticks,
// from the least of a few warm single passes.
RegionRepeats repeats_for(const Pass& pass, std::uint64_t* elements, std::uint32_t count, const Calibration& c);

// A buffer in the L3 is brought back by this many untimed passes before each region. The L3 adapts
// how it keeps new lines to the traffic it has just seen: after a run of streaming rows, one pass left
// much of a 16 MiB buffer out of it, and a run of a few such rows read vs_limit 19 to 33% lower than
// the full sweep at that size, where between two full sweeps it moved by 5%. With three passes the
// buffer's reuse wins more of the time: the reference then read within 2% of the full sweep there,
// though AVX-512's row still moved by 28%.
inline constexpr unsigned WARM_PASSES_IN_L3 = 3;

// Untimed passes before each region: none for a buffer no cache holds, one for a buffer in the core's
// own caches, WARM_PASSES_IN_L3 for one in the L3. A buffer of the L3's size up to twice it counts
// as one in the L3: much of it stays there from one pass to the next, and left cold, its region's
// first pass reads what the row sampled before it left in the L3 (a 32 MiB copy of 16-bit
// elements, sampled after the in-place rows, read 1.24x the limit's time beside every row of that
// size and 0.99x beside four of them; warmed, 1.03x beside all). From twice the L3's size on, a
// pass finds next to nothing there.
unsigned warm_passes(std::size_t bytes, const CacheBounds& caches);
