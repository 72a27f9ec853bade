// Fitting the default run to its sampling time: the rows whose samples take longest give up
// samples per repetition first.
#pragma once

#include <cstddef>

#include "throughput/measure/plan.hpp"

// The default run samples for about this long in all, so that it ends within 4 minutes on any
// machine with room for a host that slows down after the plan was made (a Zen 5 guest's run took
// 1.1x its plan in one run and 1.6x in the next): past the caches one sample of a pass takes tens of milliseconds, and
// at the suite's least number of samples those rows took most of a 13-minute run on a Zen 5 guest.
inline constexpr double DEFAULT_SAMPLING_SECONDS = 150;
// The fewest samples per repetition that fitting a run to its time leaves a row, by where its
// buffer is: past the last-level cache (no warming pass) a sample of tens of milliseconds already
// spans many of the memory's moods, and at 5 samples the rows there alone took 200 s on a Zen 5
// guest; in the L3, whose figures follow what its recent traffic left there, at 2 samples the
// rows' intervals spread by half their median; in the core's own caches, the suite's usual least.
inline constexpr unsigned MIN_FITTED_BEYOND_SAMPLES = 2;
inline constexpr unsigned MIN_FITTED_L3_SAMPLES = 10;
inline constexpr unsigned MIN_FITTED_SHORT_SAMPLES = 20;
unsigned min_fitted_samples(const SampledRow& row);

// Where `one_thread` and `sweep` would sample for longer than `seconds` in all, the rows whose
// samples take longest give up samples per repetition first, each down to min_fitted_samples (or
// its own where it has fewer), until the plans fit: the rows in the caches, whose samples take
// microseconds, give up samples last. The plans' seconds are updated; returns how many rows were
// cut.
std::size_t fit_plans(Plan& one_thread, Plan& sweep, unsigned repetitions, double seconds);

// The planned seconds of the small-call rows of `one_thread`: the default run samples them on top of
// its fitted time, so that they take nothing from the other rows.
double small_call_seconds(const Plan& one_thread, unsigned repetitions);
