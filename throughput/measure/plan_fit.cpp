#include "throughput/measure/plan_fit.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "throughput/measure/small_calls.hpp"

unsigned min_fitted_samples(const SampledRow& row) {
    return row.warm_passes == 0  ? MIN_FITTED_BEYOND_SAMPLES
           : row.warm_passes > 1 ? MIN_FITTED_L3_SAMPLES
                                 : MIN_FITTED_SHORT_SAMPLES;
}

std::size_t fit_plans(Plan& one_thread, Plan& sweep, unsigned repetitions, double seconds) {
    // The rows by how long one of their samples takes, longest first: those past the caches, where a
    // sample takes tens of milliseconds, give up samples before any row in the caches does.
    std::vector<SampledRow*> rows;
    for (Plan* plan : {&one_thread, &sweep}) {
        for (SampledRow& row : plan->rows) {
            rows.push_back(&row);
        }
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SampledRow* a, const SampledRow* b) { return a->sample_seconds > b->sample_seconds; });
    const auto row_seconds = [repetitions](const SampledRow& row, unsigned samples) {
        return row.sample_seconds * samples * repetitions;
    };
    double total = one_thread.seconds + sweep.seconds;
    std::size_t cut = 0;
    for (SampledRow* row : rows) {
        if (total <= seconds) {
            break;
        }
        const unsigned least = std::min(row->samples_per_repetition, min_fitted_samples(*row));
        // As many samples as still fit, down to the least.
        const double room = seconds - (total - row_seconds(*row, row->samples_per_repetition));
        const double fit = row->sample_seconds > 0 ? std::floor(room / row_seconds(*row, 1)) : least;
        const auto samples = static_cast<unsigned>(
            std::clamp(fit, static_cast<double>(least), static_cast<double>(row->samples_per_repetition)));
        if (samples == row->samples_per_repetition) {
            continue;
        }
        total -= row_seconds(*row, row->samples_per_repetition - samples);
        (row->row.phase == Phase::ThreadSweep ? sweep : one_thread).seconds -=
            row_seconds(*row, row->samples_per_repetition - samples);
        row->samples_per_repetition = samples;
        ++cut;
    }
    return cut;
}

double small_call_seconds(const Plan& one_thread, unsigned repetitions) {
    double seconds = 0;
    for (const SampledRow& row : one_thread.rows) {
        if (is_small_call_row(row.row)) {
            seconds += row.sample_seconds * row.samples_per_repetition * repetitions;
        }
    }
    return seconds;
}
