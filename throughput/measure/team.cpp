#include "throughput/measure/team.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace {

inline void relax() {
    __builtin_ia32_pause();
}

bool pin_to(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace

std::vector<int> process_cpus(int first) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return cpus;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cpus.push_back(cpu);
        }
    }
    const auto at = std::find(cpus.begin(), cpus.end(), first);
    if (at != cpus.end()) {
        std::rotate(cpus.begin(), at, at + 1);
    }
    return cpus;
}

std::string cpu_list(std::vector<int> cpus) {
    std::sort(cpus.begin(), cpus.end());
    std::string text;
    for (std::size_t i = 0; i < cpus.size();) {
        std::size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) {
            ++j;
        }
        // Appended piece by piece: g++ 12 warns (-Wrestrict) on "," + std::to_string here.
        if (!text.empty()) {
            text += ',';
        }
        text.append(std::to_string(cpus[i]));
        if (j > i) {
            text += '-';
            text.append(std::to_string(cpus[j]));
        }
        i = j + 1;
    }
    return text.empty() ? "none" : text;
}

std::vector<unsigned> thread_counts(unsigned cpus) {
    std::vector<unsigned> counts;
    for (unsigned t = 1; t < cpus; t *= 2) {
        counts.push_back(t);
    }
    if (cpus > 0) {
        counts.push_back(cpus);
    }
    return counts;
}

std::uint64_t aggregate_ticks(const std::vector<Span>& spans) {
    if (spans.empty()) {
        return 0;
    }
    std::uint64_t start = spans.front().start;
    std::uint64_t end = spans.front().end;
    for (const Span& s : spans) {
        start = std::min(start, s.start);
        end = std::max(end, s.end);
    }
    return end - start;
}

double imbalance(const std::vector<Span>& spans) {
    if (spans.empty()) {
        return 1;
    }
    std::uint64_t shortest = spans.front().end - spans.front().start;
    std::uint64_t longest = shortest;
    for (const Span& s : spans) {
        shortest = std::min(shortest, s.end - s.start);
        longest = std::max(longest, s.end - s.start);
    }
    return shortest > 0 ? static_cast<double>(longest) / static_cast<double>(shortest) : 1;
}

void SpinBarrier::arrive_and_wait() {
    const unsigned phase = phase_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == parties_) {
        arrived_.store(0, std::memory_order_relaxed);
        phase_.store(phase + 1, std::memory_order_release);
        return;
    }
    while (phase_.load(std::memory_order_acquire) == phase) {
        relax();
    }
}

Outcome<std::unique_ptr<Team>> Team::start(const std::vector<int>& cpus, unsigned threads) {
    if (threads == 0 || threads > cpus.size()) {
        return Failure{std::to_string(threads) + " threads need as many CPUs, one each, and this process may run on " +
                       std::to_string(cpus.size())};
    }
    if (!pin_to(cpus[0])) {
        return Failure{"cannot run on CPU " + std::to_string(cpus[0]) + ": " + std::strerror(errno)};
    }
    std::unique_ptr<Team> team(new Team());
    for (unsigned i = 1; i < threads; ++i) {
        try {
            team->helpers_.emplace_back(&Team::helper, team.get(), i, cpus[i]);
        } catch (const std::system_error& e) {
            // The team's destructor stops and joins the threads started so far.
            return Failure{"cannot start thread " + std::to_string(i + 1) + " of " + std::to_string(threads) +
                           " (a limit on threads or memory, such as ulimit -u?): " + e.code().message()};
        }
    }
    while (team->started_.load(std::memory_order_acquire) + 1 < threads) {
        relax();
    }
    if (const int error = team->pin_error_.load()) {
        return Failure{"cannot pin a thread to its CPU: " + std::string(std::strerror(error))};
    }
    return team;
}

void Team::helper(unsigned index, int cpu) {
    if (!pin_to(cpu)) {
        pin_error_.store(errno);
    }
    std::uint64_t seen = 0;
    started_.fetch_add(1, std::memory_order_release);
    for (;;) {
        // Asleep between jobs and through jobs it takes no part in: a helper spinning on its CPU
        // slows the threads that are measured (a sibling on the host's core, the package's power),
        // so a one-thread sample would not be what a one-thread program gets. The job's own
        // threads meet at a spin barrier before their timed regions, so waking takes no time of
        // theirs.
        generation_.wait(seen, std::memory_order_acquire);  // returns once the count has moved on
        seen = generation_.load(std::memory_order_acquire);
        if (stop_.load(std::memory_order_acquire)) {
            return;
        }
        if (index < participants_) {
            (*job_)(index);
        }
        done_.fetch_add(1, std::memory_order_release);
    }
}

void Team::run(unsigned n, const std::function<void(unsigned)>& job) {
    n = std::min(n, size());
    job_ = &job;
    participants_ = n;
    done_.store(0, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    generation_.notify_all();
    job(0);
    while (done_.load(std::memory_order_acquire) < helpers_.size()) {
        relax();
    }
}

Team::~Team() {
    stop_.store(true, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    generation_.notify_all();
    for (std::thread& t : helpers_) {
        t.join();
    }
}
