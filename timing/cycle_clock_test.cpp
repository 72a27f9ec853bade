// The cycle clock's choice of source and its arithmetic, with the counter and the probe stood in
// for: no PMU, no perf permission and no timing needed.
#include "timing/cycle_clock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "timing/cycle_probe.hpp"

namespace {

// One call of the probe, counted from the assembly's own constants.
constexpr std::uint64_t CYCLES_PER_PROBE = std::uint64_t{CYCLE_PROBE_ROUNDS} * CYCLE_PROBE_ADDS_PER_ROUND;

// What the stand-in counter opens: a descriptor the test made, or -errno.
int counter_result = -ENOENT;
int fake_counter() {
    return counter_result;
}

// The stand-in probe's raw readings, one per call, in order.
std::vector<std::uint64_t> probe_readings;
std::size_t probe_calls = 0;
std::uint64_t fake_probe() {
    return probe_calls < probe_readings.size() ? probe_readings[probe_calls++] : 0;
}

// A counter whose successive reads give `values`: a file of them, each read moving on by one.
int counter_reading(const std::vector<std::uint64_t>& values) {
    char path[] = "/tmp/cycle_clock_test.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return -errno;
    }
    unlink(path);
    const auto bytes = static_cast<ssize_t>(values.size() * sizeof(std::uint64_t));
    if (write(fd, values.data(), static_cast<std::size_t>(bytes)) != bytes || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -EIO;
    }
    return fd;
}

bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

class CycleClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        counter_result = -ENOENT;
        probe_readings.clear();
        probe_calls = 0;
    }
    static CycleSources fakes() { return {fake_counter, fake_probe}; }
};

// Without perf (no PMU, perf_event_paranoid, a container) the probe takes over and the reason is
// kept for the suite's one warning: catches a run that fails, or warns with an empty reason.
TEST_F(CycleClockTest, WithoutPerfTheProbeTakesOverAndSaysWhy) {
    struct Case {
        int error;
        const char* reason;
    };
    const Case cases[] = {
        {EACCES, "Permission denied"}, {ENOENT, "No such file or directory"}, {EOPNOTSUPP, "Operation not supported"}};
    for (const Case& c : cases) {
        counter_result = -c.error;
        const OpenedCycleClock opened = open_cycle_clock(0, fakes());
        ASSERT_NE(opened.clock, nullptr) << c.reason;
        EXPECT_FALSE(opened.clock->hardware()) << c.reason;
        EXPECT_EQ(opened.no_hardware, c.reason);
    }
}

// A counter that opens but does not count the probe's cycles (some hypervisors give one that reads
// 0, or counts only part of the time) is no source: catches such a counter taken for the clock,
// every figure then 0 or far off, and its descriptor left open per thread and phase.
TEST_F(CycleClockTest, ACounterThatDoesNotCountIsPassedOverAndClosed) {
    for (const std::uint64_t counted : {std::uint64_t{0}, std::uint64_t{100}, CYCLES_PER_PROBE / 4}) {
        const int fd = counter_reading({5000, 5000 + counted});
        ASSERT_GE(fd, 0);
        counter_result = fd;
        const OpenedCycleClock opened = open_cycle_clock(0, fakes());
        EXPECT_FALSE(opened.clock->hardware()) << counted << " cycles counted over the probe";
        EXPECT_EQ(opened.no_hardware, "No data available");
        EXPECT_FALSE(is_open(fd)) << "the counter's descriptor was left open";
    }
    // /dev/zero reads as a counter stuck at 0.
    const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    counter_result = zero;
    EXPECT_FALSE(open_cycle_clock(0, fakes()).clock->hardware());
    EXPECT_FALSE(is_open(zero));
}

// A counter that counts is the clock: its cycles over the span's ticks, read at begin() and at the
// end. Catches the check's readings counted in the span, the readings taken the wrong way round, or
// a division by something other than the regions' ticks; and its descriptor closed with the clock.
TEST_F(CycleClockTest, ACountingCounterGivesItsCyclesOverTheRegionTicks) {
    const int fd = counter_reading({1000, 1000 + CYCLES_PER_PROBE, 70000, 70000 + 3000});
    ASSERT_GE(fd, 0);
    counter_result = fd;
    OpenedCycleClock opened = open_cycle_clock(0, fakes());
    ASSERT_TRUE(opened.clock->hardware());
    EXPECT_EQ(opened.no_hardware, "");
    EXPECT_EQ(opened.clock->description(), "perf hardware cycles");
    opened.clock->begin();
    EXPECT_DOUBLE_EQ(opened.clock->cycles_per_tick(1500), 2.0);
    EXPECT_EQ(probe_calls, 0u) << "the probe was timed beside a working counter";
    opened.clock.reset();
    EXPECT_FALSE(is_open(fd));
}

// The probe's cycles over the faster of its two timings, each net of the region overhead, at least
// one tick. Catches the slower (disturbed) reading used, the overhead left in or taken off twice,
// and a division by zero when a reading is no longer than the overhead.
TEST_F(CycleClockTest, TheProbeGivesItsCyclesOverItsFasterNetTiming) {
    struct Case {
        std::uint64_t overhead;
        std::uint64_t before;  // raw ticks at begin()
        std::uint64_t after;   // raw ticks at cycles_per_tick()
        double cycles_per_tick;
    };
    const Case cases[] = {
        {0, 8000, 4000, CYCLES_PER_PROBE / 4000.0},
        {0, 4000, 8000, CYCLES_PER_PROBE / 4000.0},
        {100, 4100, 8100, CYCLES_PER_PROBE / 4000.0},
        {100, 100, 5000, CYCLES_PER_PROBE / 1.0},  // no longer than the overhead: one tick
        {100, 50, 5000, CYCLES_PER_PROBE / 1.0},   // shorter than the overhead: one tick, not a wrapped count
    };
    for (const Case& c : cases) {
        probe_readings = {c.before, c.after};
        probe_calls = 0;
        OpenedCycleClock opened = open_cycle_clock(c.overhead, fakes());
        ASSERT_FALSE(opened.clock->hardware());
        opened.clock->begin();
        EXPECT_DOUBLE_EQ(opened.clock->cycles_per_tick(123456), c.cycles_per_tick)
            << "overhead " << c.overhead << ", readings " << c.before << " then " << c.after;
        EXPECT_EQ(probe_calls, 2u);
    }
}

// The context names the probe's size as a whole number of cycles: catches "16000.000000", what
// std::to_string makes of the double the arithmetic uses.
TEST_F(CycleClockTest, TheProbeDescribesItselfInWholeCycles) {
    const OpenedCycleClock opened = open_cycle_clock(0, fakes());
    EXPECT_EQ(opened.clock->description(),
              "dependent-add probe (" + std::to_string(CYCLES_PER_PROBE) + " cycles) around every sample");
}

}  // namespace
