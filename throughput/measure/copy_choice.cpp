/*
 * Turns trial timings into one chosen copy per buffer size, plus a sentence describing the choice.
 * For each size, choose_copies gathers a list of times per candidate, has fastest_candidate reduce
 * them to an index, and stores a pointer into the caller's vector. Later lookups go through at,
 * which reads that map.
 */
#include "throughput/measure/copy_choice.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

std::string tie_text() {
    char text[32];
    std::snprintf(text, sizeof text, "%g%%", COPY_TIE * 100);
    return text;
}

}  // namespace

// May return `fallback` itself by reference, so a temporary passed there must not be used after
// the full expression.
const Pass& CopyChoice::at(std::size_t bytes, const Pass& fallback) const {
    const auto found = at_size.find(bytes);
    return found != at_size.end() ? *found->second : fallback;
}

std::size_t fastest_candidate(const std::vector<std::vector<double>>& ticks) {
    // Starting at infinity makes an untimed candidate lose to any finite time; if none was timed,
    // all tie and index 0 wins.
    std::vector<double> least(ticks.size(), std::numeric_limits<double>::infinity());
    for (std::size_t c = 0; c < ticks.size(); ++c) {
        if (!ticks[c].empty()) {
            least[c] = *std::min_element(ticks[c].begin(), ticks[c].end());
        }
    }
    // Dereferencing min_element of an empty range would be undefined.
    if (least.empty()) {
        return 0;
    }
    const double best = *std::min_element(least.begin(), least.end());
    for (std::size_t c = 0; c < least.size(); ++c) {
        // With a best of 1000 the cutoff is 1005, so an earlier 1004 wins but 1010 does not.
        if (least[c] <= best * (1 + COPY_TIE)) {
            return c;
        }
    }
    return 0;
}

CopyChoice choose_copies(const std::vector<Pass>& candidates, const std::vector<std::size_t>& sizes,
                         const CopyTrial& trial, const std::function<unsigned(std::size_t)>& rounds_for) {
    CopyChoice choice;
    // The map stays empty here, so at gives its fallback for every size.
    if (candidates.empty()) {
        choice.description = "no in-place copy to choose from";
        return choice;
    }
    std::string chosen;
    std::string rounds_text;
    for (std::size_t bytes : sizes) {
        const unsigned rounds = rounds_for(bytes);
        if (!rounds_text.empty()) {
            rounds_text += '/';
        }
        // Joined in size order, such as "128/16" for two sizes.
        rounds_text += std::to_string(rounds);
        std::vector<std::vector<double>> ticks(candidates.size());
        for (unsigned r = 0; r < rounds; ++r) {
            for (std::size_t c = 0; c < candidates.size(); ++c) {
                ticks[c].push_back(trial(candidates[c], bytes, r));
            }
        }
        const Pass& best = candidates[fastest_candidate(ticks)];
        // A repeated size is timed again and overwrites its earlier choice.
        choice.at_size[bytes] = &best;
        chosen += (chosen.empty() ? "" : ", ") + std::to_string(bytes) + " bytes " + best.name;
    }
    std::string names;
    for (const Pass& candidate : candidates) {
        names += (names.empty() ? "" : " ") + candidate.name;
    }
    choice.description =
        "at each size the fastest of " + names +
        " (bytes per move x moves per iteration), in that order of preference within " + tie_text() +
        " of the least time, each timed " + rounds_text +
        " times at the sizes in turn, before sampling: " + (chosen.empty() ? "no size tried" : chosen) +
        "; at any other size (a thread-sweep size no one-thread row has) the first of them";
    return choice;
}
