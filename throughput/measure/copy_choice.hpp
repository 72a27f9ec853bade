// The limit at each size: the fastest of the in-place copies this processor runs. No single copy is
// the fastest everywhere (on a Zen 5 two zmm moves per iteration beat four by 2% in L2, and a ymm
// copy beat both in L3), and a kernel that beats the copy at some size would only show that the
// copy was not the limit there. So every candidate is timed at every size before sampling, round
// after round over the size's buffers, and the least time of each decides.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "throughput/measure/passes.hpp"

// Which of a candidate's times decide: the least, in the caches, where a copy's times differ only
// by what interrupted them; the median past the last-level cache, where one lucky timing (the host
// quiet for one pass, lines left in the cache by the pass before) can be 1.5x faster than the
// copy's usual time, and a limit chosen by it reads every row there as beating it.
enum class TrialStatistic { least, median };

struct CopyChoice {
    std::map<std::size_t, const Pass*> at_size;  // the chosen copy for each buffer size tried
    // The fastest copy no wider than a vector width at each size: (vector bytes, size) -> copy. A
    // row of that width is timed beside it, so that no zmm code runs next to a narrower row.
    std::map<std::pair<unsigned, std::size_t>, const Pass*> within;
    // Where no size was tried: the first candidate, in order of preference, no wider than each width.
    std::map<unsigned, const Pass*> default_within;
    std::map<std::size_t, TrialStatistic> statistic_at;  // what decided at each size tried
    std::string description;                             // how, and what it chose, for the results' context

    // The copy chosen for `bytes`, or `fallback` where none was tried at that size.
    const Pass& at(std::size_t bytes, const Pass& fallback) const;
    // The fastest copy of at most `vector_bytes` at `bytes`, or at(bytes, fallback) where none was.
    const Pass& within_width(unsigned vector_bytes, std::size_t bytes, const Pass& fallback) const;
};

// No trial: at every size the first of `candidates` (in order of preference) no wider than each of
// their widths. `candidates` must outlive the choice.
CopyChoice default_copy_choice(const std::vector<Pass>& candidates, std::string description);

// Rounds of the trial: each candidate is timed this many times at each size, in turn with the others.
// Sizes in cache take many more, cheaply: copies there differ by 1 to 2%, which 16 timings over 8
// the buffers' placements did not tell apart, and a run that took the slower copy moved every vs_limit at
// its size by as much.
inline constexpr unsigned COPY_TRIAL_ROUNDS = 16;
inline constexpr unsigned COPY_TRIAL_ROUNDS_IN_CACHE = 128;

// Candidates whose least time is within this fraction of the fastest's count as tied with it.
inline constexpr double COPY_TIE = 0.005;

// The first candidate whose time by `statistic` is within COPY_TIE of the smallest: candidates
// come in order of preference, so a near-tie goes the same way in every run. ticks[c] holds
// candidate c's times; an empty list never wins.
std::size_t fastest_candidate(const std::vector<std::vector<double>>& ticks,
                              TrialStatistic statistic = TrialStatistic::least);

// A size's rounds and the statistic that decides among them.
struct TrialRounds {
    unsigned rounds = 0;
    TrialStatistic statistic = TrialStatistic::least;
    constexpr TrialRounds(unsigned r, TrialStatistic s = TrialStatistic::least) : rounds(r), statistic(s) {}
};

// Ticks per pass of `candidate` at `bytes` in round `round`.
using CopyTrial = std::function<double(const Pass& candidate, std::size_t bytes, unsigned round)>;

// Lets the core settle into the state of `copy`'s vector width before that width's copies are timed.
using CopySettle = std::function<void(const Pass& copy, std::size_t bytes)>;

// Runs the trial at every size and picks each size's copy: the candidates of each vector width
// apart, narrowest first, each width's after settle(its first candidate, size) and then
// rounds_for(bytes) rounds of them in turn. Timed beside zmm copies, ymm ones ran up to 1.8x slower
// on an Ice Lake-SP, and the trial then crowned the zmm copy that a ymm copy alone beat.
// `candidates` must outlive the choice.
CopyChoice choose_copies(const std::vector<Pass>& candidates, const std::vector<std::size_t>& sizes,
                         const CopyTrial& trial, const std::function<TrialRounds(std::size_t)>& rounds_for,
                         const CopySettle& settle = {});
