// How long narrower code stays slow after zmm code, from timings forced here, and how long the
// suite then settles. No timing: the probe's arithmetic on made-up samples of every kind of core.
#include "throughput/measure/settle.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "throughput/measure/sampler.hpp"

namespace {

// One region every 0.1 ms for `watch` seconds: `slow` x the clean 100 ticks until `until` seconds,
// then clean.
AfterTimings timings(double slow, double until, double watch = SETTLE_WATCH_SECONDS) {
    AfterTimings after;
    for (double at = 0; at < watch; at += 0.0001) {
        after.emplace_back(at, at < until ? 100 * slow : 100);
    }
    return after;
}

// Catches a core that recovers taken for one that never does (and the other way round), a
// recovery timed from its first clean window instead of its last slow one, a slowdown within the
// tolerance (host noise) taken for one, and a settling shorter than twice the recovery or longer
// than the cap.
TEST(Settle, RecoveryIsTheEndOfTheLastSlowWindowAndTheSettlingTwiceIt) {
    struct Case {
        const char* core;
        AfterTimings after;
        bool settled;
        double recovery;
        double first_ratio;
        double settle;
    };
    AfterTimings noisy = timings(1.0, 0);
    noisy[200].second = 400;  // one disturbed region in a window of ten: its median stays clean
    const Case cases[] = {
        {"no effect (a Zen 5)", timings(1.0, 0), true, 0, 1.0, SETTLE_SECONDS},
        {"within the tolerance", timings(1.02, SETTLE_WATCH_SECONDS), true, 0, 1.02, SETTLE_SECONDS},
        {"one disturbed region", noisy, true, 0, 1.0, SETTLE_SECONDS},
        {"1.7x for 2 ms (a licence change)", timings(1.7, 0.002), true, 0.002, 1.7, SETTLE_SECONDS},
        {"1.7x for 30 ms", timings(1.7, 0.0308), true, 0.031, 1.7, 0.062},
        {"never recovers while watched", timings(1.7, 1.0), false, SETTLE_WATCH_SECONDS, 1.7, MAX_SETTLE_SECONDS},
    };
    for (const Case& c : cases) {
        const Recovery r = recovery_of(c.after, 100);
        EXPECT_EQ(r.settled, c.settled) << c.core;
        EXPECT_NEAR(r.seconds, c.recovery, 1e-9) << c.core;
        EXPECT_NEAR(r.first_ratio, c.first_ratio, 1e-9) << c.core;
        EXPECT_NEAR(settle_seconds_for(r), c.settle, 1e-9) << c.core;
    }
}

// The probe needs a ymm and a zmm copy: on a CPU without zmm it measures nothing and says so.
TEST(Settle, WithoutZmmCodeNothingIsMeasuredAndTheDefaultHolds) {
    const SettleFacts facts = measure_settle(nullptr, nullptr, nullptr, 0, Calibration{});
    EXPECT_DOUBLE_EQ(facts.settle_seconds, SETTLE_SECONDS);
    EXPECT_NE(facts.description.find("no zmm code"), std::string::npos) << facts.description;
}

}  // namespace
