/*
 * Runs a caller's timing function over candidate copies at each size and records the winner,
 * overall and among the copies no wider than each vector width. choose_copies gathers one list of
 * ticks per candidate, and choose_at_size passes those lists to fastest_candidate, once whole and
 * once per width. The lookups at and within_width then read the recorded maps, falling back to
 * defaults by preference or to the caller's copy. The maps hold pointers into the candidate
 * vector, so moving or resizing it invalidates a choice.
 */
#include "throughput/measure/copy_choice.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

std::string tie_text() {
    char text[32];
    std::snprintf(text, sizeof text, "%g%%", COPY_TIE * 100);
    return text;
}

}  // namespace

const Pass& CopyChoice::at(std::size_t bytes, const Pass& fallback) const {
    const auto found = at_size.find(bytes);
    return found != at_size.end() ? *found->second : fallback;
}

const Pass& CopyChoice::within_width(unsigned vector_bytes, std::size_t bytes, const Pass& fallback) const {
    if (const auto found = within.find({vector_bytes, bytes}); found != within.end()) {
        return *found->second;
    }
    // The defaults serve only sizes that were never tried. The map is ordered by width, so walking
    // it backwards meets the widest first: with defaults for 16, 32 and 64, a request for 32 skips
    // 64 and returns the entry for 32.
    if (at_size.count(bytes) == 0) {
        // The widest default no wider than asked.
        for (auto d = default_within.rbegin(); d != default_within.rend(); ++d) {
            if (d->first <= vector_bytes) {
                return *d->second;
            }
        }
    }
    return at(bytes, fallback);
}

CopyChoice default_copy_choice(const std::vector<Pass>& candidates, std::string description) {
    CopyChoice choice;
    for (const Pass& candidate : candidates) {
        for (const Pass& other : candidates) {
            // The scan starts from the front for each width, so preference decides and not width:
            // for widths 64, 32, 16 in that order, width 32 skips the first and takes the second.
            // It always finds one, since a candidate is no wider than itself.
            if (other.vector_bytes <= candidate.vector_bytes) {
                choice.default_within.emplace(candidate.vector_bytes, &other);
                break;
            }
        }
    }
    choice.description = std::move(description);
    return choice;
}

std::size_t fastest_candidate(const std::vector<std::vector<double>>& ticks, TrialStatistic statistic) {
    // Infinity stands for a candidate without times, so it loses to any finite time while its
    // index stays in place. If no list has times, infinity ties with itself and index 0 is
    // returned.
    std::vector<double> least(ticks.size(), std::numeric_limits<double>::infinity());
    for (std::size_t c = 0; c < ticks.size(); ++c) {
        if (ticks[c].empty()) {
            continue;
        }
        std::vector<double> sorted = ticks[c];
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        // With an even count the median is the mean of the middle two: 100, 100, 300, 300 gives
        // 200.
        least[c] = statistic == TrialStatistic::least ? sorted.front()
                   : n % 2 == 1                       ? sorted[n / 2]
                                                      : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    if (least.empty()) {
        return 0;
    }
    const double best = *std::min_element(least.begin(), least.end());
    for (std::size_t c = 0; c < least.size(); ++c) {
        // Scanning in order of preference returns the first within the tie, not the minimum
        // itself: against a best of 1000 the bound is 1005, so an earlier 1004 wins and an earlier
        // 1010 does not.
        if (least[c] <= best * (1 + COPY_TIE)) {
            return c;
        }
    }
    return 0;
}

namespace {

// The candidates' vector widths, narrowest first.
std::vector<unsigned> widths_of(const std::vector<Pass>& candidates) {
    std::vector<unsigned> widths;
    for (const Pass& candidate : candidates) {
        widths.push_back(candidate.vector_bytes);
    }
    std::sort(widths.begin(), widths.end());
    // std::unique drops only adjacent duplicates, so the sort must come first.
    widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
    return widths;
}

// Records in `choice` the fastest of the candidates' `ticks` at `bytes`, and the fastest no wider
// than each width; the fastest.
const Pass& choose_at_size(CopyChoice& choice, const std::vector<Pass>& candidates, const std::vector<unsigned>& widths,
                           const std::vector<std::vector<double>>& ticks, std::size_t bytes) {
    // choose_copies must have stored the statistic for this size already; operator[] would
    // otherwise insert the default, least.
    const TrialStatistic statistic = choice.statistic_at[bytes];
    const Pass& best = candidates[fastest_candidate(ticks, statistic)];
    choice.at_size[bytes] = &best;
    for (unsigned width : widths) {
        // Wider candidates have their times cleared instead of being removed, so the index
        // returned still fits `candidates`.
        std::vector<std::vector<double>> no_wider = ticks;
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            if (candidates[c].vector_bytes > width) {
                no_wider[c].clear();
            }
        }
        choice.within[{width, bytes}] = &candidates[fastest_candidate(no_wider, statistic)];
    }
    return best;
}

std::string choice_description(const std::vector<Pass>& candidates, const std::string& rounds_text,
                               const std::string& chosen) {
    std::string names;
    for (const Pass& candidate : candidates) {
        names += (names.empty() ? "" : " ") + candidate.name;
    }
    return "at each size the fastest of " + names +
           " (bytes per move x moves per iteration), in that order of preference within " + tie_text() +
           " of the least time (past the last-level cache the least median), each timed " + rounds_text +
           " times at the sizes in turn, each vector width's copies apart after the core settled into it, before "
           "sampling: " +
           (chosen.empty() ? "no size tried" : chosen) +
           "; at any other size (a thread-sweep size no one-thread row has) the first of them";
}

}  // namespace

CopyChoice choose_copies(const std::vector<Pass>& candidates, const std::vector<std::size_t>& sizes,
                         const CopyTrial& trial, const std::function<TrialRounds(std::size_t)>& rounds_for,
                         const CopySettle& settle) {
    // Fills the per-width defaults first, which within_width needs for sizes outside the trial;
    // the description is written at the end, once the winners are known.
    CopyChoice choice = default_copy_choice(candidates, "");
    if (candidates.empty()) {
        choice.description = "no in-place copy to choose from";
        return choice;
    }
    const std::vector<unsigned> widths = widths_of(candidates);
    std::string chosen;
    std::string rounds_text;
    for (std::size_t bytes : sizes) {
        const TrialRounds plan = rounds_for(bytes);
        const unsigned rounds = plan.rounds;
        choice.statistic_at[bytes] = plan.statistic;
        if (!rounds_text.empty()) {
            rounds_text += '/';
        }
        rounds_text += std::to_string(rounds);
        std::vector<std::vector<double>> ticks(candidates.size());
        for (unsigned width : widths) {
            std::vector<std::size_t> of_width;
            for (std::size_t c = 0; c < candidates.size(); ++c) {
                if (candidates[c].vector_bytes == width) {
                    of_width.push_back(c);
                }
            }
            if (settle) {
                // front() is valid because each width was taken from the candidates, so the group
                // has at least one member.
                settle(candidates[of_width.front()], bytes);
            }
            // Rounds are the outer loop, so a slow spell of the machine is spread over the group
            // instead of falling on one candidate.
            for (unsigned r = 0; r < rounds; ++r) {
                for (std::size_t c : of_width) {
                    ticks[c].push_back(trial(candidates[c], bytes, r));
                }
            }
        }
        const Pass& best = choose_at_size(choice, candidates, widths, ticks, bytes);
        chosen += (chosen.empty() ? "" : ", ") + std::to_string(bytes) + " bytes " + best.name;
    }
    choice.description = choice_description(candidates, rounds_text, chosen);
    return choice;
}
