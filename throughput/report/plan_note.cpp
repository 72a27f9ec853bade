#include "throughput/report/plan_note.hpp"

#include <cstdio>

#include "throughput/measure/plan_fit.hpp"

std::string rows_text(const Plan& one_thread, const Plan& sweep) {
    const std::string one = std::to_string(one_thread.rows.size()) + " rows";
    const std::string team = std::to_string(sweep.rows.size()) + " thread-sweep rows";
    if (sweep.rows.empty()) {
        return one;
    }
    return one_thread.rows.empty() ? team : one + " and " + team;
}

void note_plans(const Plan& one_thread, const Plan& sweep, double min_time, unsigned repetitions) {
    const std::size_t capped = one_thread.rows_at_most_samples + sweep.rows_at_most_samples;
    if (capped != 0) {
        std::fprintf(stderr,
                     "bswap-throughput: note: --benchmark_min_time=%g would need more than %u samples per repetition "
                     "for %zu rows; they take %u, so their repetitions are timed for less than that\n",
                     min_time, MAX_SAMPLES_PER_REPETITION, capped, MAX_SAMPLES_PER_REPETITION);
    }
    std::fprintf(stderr, "bswap-throughput: sampling %s, %u repetitions each, for about %.0f s\n",
                 rows_text(one_thread, sweep).c_str(), repetitions, one_thread.seconds + sweep.seconds);
}

void note_fitted(std::size_t rows, double seconds, double min_time) {
    std::fprintf(stderr,
                 "bswap-throughput: to sample for about %.0f s, %zu rows, those whose samples take longest first (past "
                 "the caches), take fewer samples per repetition (at least %u there, %u in the L3, %u in the core's "
                 "caches); "
                 "--benchmark_min_time=%g samples every row in full\n",
                 seconds, rows, MIN_FITTED_BEYOND_SAMPLES, MIN_FITTED_L3_SAMPLES, MIN_FITTED_SHORT_SAMPLES, min_time);
}
