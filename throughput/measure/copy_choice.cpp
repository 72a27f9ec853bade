#include "throughput/measure/copy_choice.hpp"

#include <algorithm>
#include <limits>

const Pass& CopyChoice::at(std::size_t bytes, const Pass& fallback) const {
    const auto found = at_size.find(bytes);
    return found != at_size.end() ? *found->second : fallback;
}

std::size_t fastest_candidate(const std::vector<std::vector<double>>& ticks) {
    std::size_t best = 0;
    double best_ticks = std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < ticks.size(); ++c) {
        if (ticks[c].empty()) {
            continue;
        }
        const double least = *std::min_element(ticks[c].begin(), ticks[c].end());
        if (least < best_ticks) {
            best = c;
            best_ticks = least;
        }
    }
    return best;
}

CopyChoice choose_copies(const std::vector<Pass>& candidates, const std::vector<std::size_t>& sizes,
                         const CopyTrial& trial, unsigned rounds) {
    CopyChoice choice;
    if (candidates.empty()) {
        choice.description = "no in-place copy to choose from";
        return choice;
    }
    std::string chosen;
    for (std::size_t bytes : sizes) {
        std::vector<std::vector<double>> ticks(candidates.size());
        for (unsigned r = 0; r < rounds; ++r) {
            for (std::size_t c = 0; c < candidates.size(); ++c) {
                ticks[c].push_back(trial(candidates[c], bytes, r));
            }
        }
        const Pass& best = candidates[fastest_candidate(ticks)];
        choice.at_size[bytes] = &best;
        chosen += (chosen.empty() ? "" : ", ") + std::to_string(bytes) + " bytes " + best.name;
    }
    std::string names;
    for (const Pass& candidate : candidates) {
        names += (names.empty() ? "" : " ") + candidate.name;
    }
    choice.description = "at each size the fastest of " + names +
                         " (bytes per move x moves per iteration), the least of " + std::to_string(rounds) +
                         " timings each, in turn, before sampling: " + (chosen.empty() ? "no size tried" : chosen);
    return choice;
}
