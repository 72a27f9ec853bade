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

struct CopyChoice {
    std::map<std::size_t, const Pass*> at_size;  // the chosen copy for each buffer size tried
    std::string description;                     // how, and what it chose, for the results' context

    // The copy chosen for `bytes`, or `fallback` where none was tried at that size.
    const Pass& at(std::size_t bytes, const Pass& fallback) const;
};

// Rounds of the trial: each candidate is timed this many times at each size, in turn with the others.
inline constexpr unsigned COPY_TRIAL_ROUNDS = 16;

// The candidate whose least time is smallest; on a tie the earlier one. ticks[c] holds candidate
// c's times; an empty list never wins.
std::size_t fastest_candidate(const std::vector<std::vector<double>>& ticks);

// Ticks per pass of `candidate` at `bytes` in round `round`.
using CopyTrial = std::function<double(const Pass& candidate, std::size_t bytes, unsigned round)>;

// Runs the trial at every size, candidates interleaved within each round, and picks each size's
// copy. `candidates` must outlive the choice.
CopyChoice choose_copies(const std::vector<Pass>& candidates, const std::vector<std::size_t>& sizes,
                         const CopyTrial& trial, unsigned rounds = COPY_TRIAL_ROUNDS);
