// A team of threads for the thread sweep: one per CPU, each pinned to its own CPU of the process's
// affinity mask, the calling thread the first. Between jobs, and through jobs they take no part in,
// the helpers sleep, so that n threads are measured beside idle CPUs as an n-thread program runs;
// a job's participants meet at a spin barrier before their timed regions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/outcome.hpp"
#include "timing/region.hpp"

// The CPUs this process may run on, in increasing order, `first` (when among them) first.
std::vector<int> process_cpus(int first);

// CPUs as a list of numbers and ranges, sorted: "0-3,8".
std::string cpu_list(std::vector<int> cpus);

// Thread counts for a sweep over `cpus` CPUs: 1, 2, 4, 8, ... below it, and `cpus` itself.
std::vector<unsigned> thread_counts(unsigned cpus);

// From the latest end and the earliest start, so that a thread that started late counts against
// the figure instead of hiding behind the others; 0 for no spans.
std::uint64_t aggregate_ticks(const std::vector<Span>& spans);

// The slowest thread's span over the fastest's (1 when they are equal or there are none).
double imbalance(const std::vector<Span>& spans);

// A spin barrier for `parties` threads, reusable from one job to the next.
class SpinBarrier {
public:
    explicit SpinBarrier(unsigned parties) : parties_(parties) {}
    void arrive_and_wait();

private:
    const unsigned parties_;
    std::atomic<unsigned> arrived_{0};
    std::atomic<unsigned> phase_{0};
};

class Team {
public:
    // Pins the calling thread to cpus[0] and starts one helper on each further CPU. More threads
    // than CPUs, or a CPU the process may not run on, is a failure with the reason.
    static Outcome<std::unique_ptr<Team>> start(const std::vector<int>& cpus, unsigned threads);
    ~Team();
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;

    unsigned size() const { return static_cast<unsigned>(helpers_.size()) + 1; }

    // Runs job(i) on threads 0 .. n - 1 at once (0 is the caller) and returns when all have.
    void run(unsigned n, const std::function<void(unsigned)>& job);

private:
    Team() = default;
    void helper(unsigned index, int cpu);

    std::vector<std::thread> helpers_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<unsigned> done_{0};
    std::atomic<unsigned> started_{0};
    std::atomic<int> pin_error_{0};
    std::atomic<bool> stop_{false};
    unsigned participants_ = 0;
    const std::function<void(unsigned)>* job_ = nullptr;
};
