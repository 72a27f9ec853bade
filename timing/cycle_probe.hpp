// The dependent-ADD probe's size, shared by its assembly and the code that turns its time into a
// clock rate, so the two cannot disagree.
#pragma once

#define CYCLE_PROBE_ROUNDS 8
#define CYCLE_PROBE_ADDS_PER_ROUND 2000

#ifndef __ASSEMBLER__
// Core cycles of one call: one per ADD of the chain.
inline constexpr double PROBE_CYCLES = CYCLE_PROBE_ROUNDS * CYCLE_PROBE_ADDS_PER_ROUND;

extern "C" void cycle_probe();  // cycle_probe.S
#endif
