// Fitting the default run to its time, on planned rows made up by hand.
#include "throughput/measure/plan_fit.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace {

// The default run is fitted to its time by the rows whose samples take longest: past the caches
// one sample takes tens of milliseconds, in L1 microseconds. Catches cutting the rows in cache
// while a row past them still has samples to give (their figures lose samples for nothing), a row
// cut below the least number of samples, a plan whose seconds do not follow the cut, and a run
// already short enough being cut at all.
TEST(PlanFit, FittingToTimeCutsTheRowsWithTheLongestSamplesFirst) {
    // Rows with samples of 10 ms or more are past the caches here (no warming pass), the rest in L1.
    const auto row = [](double sample_seconds, unsigned samples, Phase phase = Phase::OneThread) {
        SampledRow r;
        r.sample_seconds = sample_seconds;
        r.warm_passes = sample_seconds >= 0.01 ? 0 : 1;
        r.samples_per_repetition = samples;
        r.row.phase = phase;
        return r;
    };
    const unsigned repetitions = 10;
    const auto planned = [&] {
        Plan one;
        one.rows = {row(20e-6, 250), row(40e-6, 125), row(0.04, 20), row(0.08, 20)};
        Plan sweep;
        sweep.rows = {row(0.05, 10, Phase::ThreadSweep), row(1e-4, 20, Phase::ThreadSweep),
                      row(0.1, 1, Phase::ThreadSweep)};
        for (Plan* plan : {&one, &sweep}) {
            for (const SampledRow& r : plan->rows) {
                plan->seconds += r.sample_seconds * r.samples_per_repetition * repetitions;
            }
        }
        one.seconds += 1;  // settling, which no cut changes
        return std::make_pair(one, sweep);
    };
    const auto total_of = [&](const Plan& plan, double fixed) {
        for (const SampledRow& r : plan.rows) {
            fixed += r.sample_seconds * r.samples_per_repetition * repetitions;
        }
        return fixed;
    };

    auto [one, sweep] = planned();
    EXPECT_EQ(fit_plans(one, sweep, repetitions, 1000), 0u);
    EXPECT_EQ(one.rows[3].samples_per_repetition, 20u);

    // 1 s settling + 0.05 + 0.05 + 8 + 16 + 5 + 0.02 + 1 = 31.12 s, fitted into 15 s: the 0.1 s
    // row has fewer samples than the least and keeps them, the 0.08 s row goes down to the least,
    // and the 0.05 s row gives what is still missing; the rest keep theirs.
    EXPECT_EQ(fit_plans(one, sweep, repetitions, 15), 2u);
    EXPECT_EQ(sweep.rows[2].samples_per_repetition, 1u);
    EXPECT_EQ(one.rows[3].samples_per_repetition, MIN_FITTED_BEYOND_SAMPLES);
    EXPECT_EQ(sweep.rows[0].samples_per_repetition, 6u);
    EXPECT_EQ(one.rows[2].samples_per_repetition, 20u) << "a row with shorter samples was cut before a longer one";
    EXPECT_EQ(one.rows[0].samples_per_repetition, 250u) << "a cheap row in cache lost samples";
    EXPECT_EQ(one.rows[1].samples_per_repetition, 125u);
    EXPECT_EQ(sweep.rows[1].samples_per_repetition, 20u);
    EXPECT_NEAR(one.seconds, total_of(one, 1), 1e-9);
    EXPECT_NEAR(sweep.seconds, total_of(sweep, 0), 1e-9);
    EXPECT_LE(one.seconds + sweep.seconds, 15 + 1e-9);

    // Where even that is too long, the rows in the caches give up samples too, but only down to the
    // suite's usual least.
    auto [tight_one, tight_sweep] = planned();
    fit_plans(tight_one, tight_sweep, repetitions, 1.2);
    EXPECT_EQ(tight_one.rows[0].samples_per_repetition, MIN_FITTED_SHORT_SAMPLES);
    EXPECT_EQ(tight_one.rows[1].samples_per_repetition, MIN_FITTED_SHORT_SAMPLES);
    EXPECT_EQ(tight_one.rows[2].samples_per_repetition, MIN_FITTED_BEYOND_SAMPLES);
    EXPECT_EQ(tight_sweep.rows[1].samples_per_repetition, 20u);
}

}  // namespace
