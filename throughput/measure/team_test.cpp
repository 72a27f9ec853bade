// The thread sweep's arithmetic and its team, without timing anything.
#include "throughput/measure/team.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "throughput/measure/pass_checks.hpp"
#include "throughput/measure/passes.hpp"
#include "throughput/measure/plan.hpp"

namespace {

// The CPUs the process may run on, read before any test pins this thread.
const cpu_set_t STARTING_CPUS = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return set;
}();

// The aggregate runs from the earliest start to the latest end: a thread that starts late makes the
// figure longer, it does not hide behind the others (catches the longest span taken, or the mean).
TEST(Team, AggregateSpansFromTheEarliestStartToTheLatestEnd) {
    struct Case {
        const char* what;
        std::vector<Span> spans;
        std::uint64_t aggregate;
        double imbalance;
    };
    const std::vector<Case> cases = {
        {"together", {{100, 200}, {100, 200}}, 100, 1.0},
        {"one starts 50 late", {{100, 200}, {150, 250}}, 150, 1.0},
        {"one runs twice as long", {{100, 200}, {100, 300}}, 200, 2.0},
        {"one thread", {{7, 10}}, 3, 1.0},
        {"none", {}, 0, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(aggregate_ticks(c.spans), c.aggregate) << c.what;
        EXPECT_DOUBLE_EQ(imbalance(c.spans), c.imbalance) << c.what;
    }
}

TEST(Team, ThreadCountsDoubleUpToTheCpus) {
    EXPECT_EQ(thread_counts(15), (std::vector<unsigned>{1, 2, 4, 8, 15}));
    EXPECT_EQ(thread_counts(8), (std::vector<unsigned>{1, 2, 4, 8}));
    EXPECT_EQ(thread_counts(2), (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(thread_counts(1), (std::vector<unsigned>{1}));
}

// More threads than CPUs is refused with the numbers, before any thread starts; a team runs each
// index of a job exactly once, on as many threads as it is asked for, job after job.
TEST(Team, RefusesMoreThreadsThanCpusAndRunsEachIndexOnce) {
    const std::vector<int> cpus = process_cpus(-1);
    ASSERT_FALSE(cpus.empty());
    const auto refused = Team::start(cpus, static_cast<unsigned>(cpus.size()) + 1);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(std::to_string(cpus.size() + 1) + " threads need as many CPUs"), std::string::npos)
        << refused.error();
    EXPECT_NE(refused.error().find("may run on " + std::to_string(cpus.size())), std::string::npos) << refused.error();

    const unsigned size = std::min<unsigned>(static_cast<unsigned>(cpus.size()), 2);
    auto team = Team::start(cpus, size);
    ASSERT_TRUE(team) << team.error();
    for (unsigned n = 1; n <= size; ++n) {
        for (int job = 0; job < 3; ++job) {
            std::vector<std::atomic<int>> ran(size);
            (*team)->run(n, [&](unsigned i) { ran[i].fetch_add(1); });
            for (unsigned i = 0; i < size; ++i) {
                EXPECT_EQ(ran[i].load(), i < n ? 1 : 0) << "index " << i << " of " << n << ", job " << job;
            }
        }
    }
}

// Catches helpers that spin through a job they take no part in (or between jobs): on a guest their
// CPUs share the host's cores and power with the measured thread, and a one-thread sample read a
// quarter slower than a one-thread program at 256 KiB. One thread works for 200 ms: the process
// uses about that much CPU time, not that times the team.
TEST(Team, HelpersOutsideAJobSleepThroughIt) {
    // Earlier teams pinned this thread to one CPU: back to the CPUs the process started with.
    ASSERT_EQ(sched_setaffinity(0, sizeof STARTING_CPUS, &STARTING_CPUS), 0);
    const std::vector<int> cpus = process_cpus(-1);
    if (cpus.size() < 2) {
        GTEST_SKIP() << "one CPU: no helper to watch";
    }
    auto team = Team::start(cpus, std::min<unsigned>(static_cast<unsigned>(cpus.size()), 4));
    ASSERT_TRUE(team) << team.error();
    const auto cpu_seconds = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    (*team)->run((*team)->size(), [](unsigned) {});  // every helper awake once, then back asleep
    const double before = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    double wall = 0;
    (*team)->run(1, [&](unsigned) {
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200)) {
        }
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    const double used = cpu_seconds() - before;
    EXPECT_LT(used, 1.5 * wall) << (*team)->size() << " threads used " << used << " s of CPU in " << wall
                                << " s with one of them working";
}

// A pass that is wrong on one thread's part only is caught there, and the message says which
// (catches a gate that checks the first part alone).
std::uint64_t* wrong_part = nullptr;
void wrong_on_one_part(std::uint64_t* elements, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        elements[i] = __builtin_bswap64(elements[i]) ^ (elements == wrong_part && i == 3 ? 1 : 0);
    }
}

TEST(Team, GateChecksEveryThreadsPart) {
    const Pass pass = {"swap_bytes_fake", wrong_on_one_part, nullptr, true};
    for (const bool shared : {false, true}) {
        const Row row = sweep_row(pass, shared ? std::size_t{1} << 20 : std::size_t{16} << 10, 3, shared);
        const Outcome<SweepBuffers> buffers = allocate_sweep_buffers({row});
        ASSERT_TRUE(buffers) << buffers.error();
        wrong_part = buffers->parts(row)[2];
        const Status checked = check_sweep({row}, *buffers);
        ASSERT_FALSE(checked) << (shared ? "shared" : "own");
        EXPECT_NE(checked.error().find("thread 2's part"), std::string::npos) << checked.error();
        wrong_part = nullptr;
        EXPECT_TRUE(check_sweep({row}, *buffers)) << (shared ? "shared" : "own");
    }
}

// Catches a range broken at its first gap or run past it, and an unsorted list read as given.
TEST(CpuList, NamesRunsAsRangesInOrder) {
    EXPECT_EQ(cpu_list({}), "none");
    EXPECT_EQ(cpu_list({3}), "3");
    EXPECT_EQ(cpu_list({0, 1, 2, 3, 8}), "0-3,8");
    EXPECT_EQ(cpu_list({9, 1, 0, 5, 6}), "0-1,5-6,9");
}

}  // namespace
