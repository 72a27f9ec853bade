#include "throughput/measure/plan.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "throughput/measure/row_sets.hpp"
#include "throughput/measure/small_calls.hpp"
#include "timing/cycle_probe.hpp"

namespace {

constexpr unsigned MIN_SAMPLES = 20;

// Passes per region (the pass's, and the limit's where it is timed beside it) and samples per
// repetition for a row whose passes, buffers and warmth are set; its sampling time goes into the
// plan's.
void plan_row(SampledRow sampled, bool shared, const PlanInputs& in, Plan& plan) {
    const Calibration& c = in.calibration;
    const double min_time = in.sampling.min_time;
    const unsigned repetitions = in.sampling.repetitions;
    const RegionRepeats own = repeats_for(*sampled.timed, sampled.buffers.front(), sampled.count, c);
    sampled.pass_repeats = own.repeats;
    const double single = own.single;  // ticks of one pass
    double limit_single = 0;
    if (sampled.limit != nullptr) {
        const RegionRepeats beside = repeats_for(*sampled.limit, sampled.buffers.front(), sampled.count, c);
        sampled.limit_repeats = beside.repeats;
        limit_single = beside.single;
    }
    const double region = single * sampled.pass_repeats;
    const double wanted = std::ceil(min_time * c.tick_mhz * 1e6 / std::max(region, 1.0));
    const double least = shared ? SWEEP_SHARED_SAMPLES : MIN_SAMPLES;
    const double most = is_small_call_row(sampled.row) ? SMALL_CALL_SAMPLES : MAX_SAMPLES_PER_REPETITION;
    sampled.samples_per_repetition = static_cast<unsigned>(std::clamp(wanted, least, most));
    // The note on rows held to fewer samples than the minimum time asks is not about small calls.
    if (wanted > MAX_SAMPLES_PER_REPETITION && !is_small_call_row(sampled.row)) {
        ++plan.rows_at_most_samples;
    }
    const unsigned before = sampled.timed->before != nullptr ? sampled.pass_repeats : 0;
    const double per_sample = single * (sampled.pass_repeats + sampled.warm_passes + before) +
                              limit_single * (sampled.limit_repeats + sampled.warm_passes) + 2 * PROBE_CYCLES;
    sampled.sample_seconds = per_sample / (c.tick_mhz * 1e6);
    plan.seconds += sampled.sample_seconds * sampled.samples_per_repetition * repetitions;
    plan.rows.push_back(std::move(sampled));
}

// The one planner of both phases: each row timed on buffers_of(row).
template <typename BuffersOf>
Plan plan_rows_on(const std::vector<Row>& rows, const BuffersOf& buffers_of, const PlanInputs& in) {
    const Pass& limit = in.limit;
    const CopyChoice& copies = in.copies;
    const CopyChoice* outofplace = in.outofplace;
    Plan plan;
    std::map<decltype(Row{}.limit_key()), const Pass*> outofplace_of;
    for (const Row& row : rows) {
        if (!row.in_place && is_limit_row(row)) {
            outofplace_of.emplace(row.limit_key(), row.pass);
        }
    }
    for (const Row& row : rows) {
        SampledRow sampled;
        sampled.row = row;
        // In place, the copy chosen at the row's size; from a source, the out-of-place copy, the
        // pass of the limit's row of the setting. The limit's own row times the fastest copy of
        // any width; every other row times beside its samples the fastest no wider than itself, so
        // that no sample runs beside code of a wider vector.
        const Pass& own = row.in_place ? limit : *outofplace_of.at(row.limit_key());
        const bool is_limit = is_limit_row(row);
        const unsigned width = is_limit ? 64 : pass_vector_bytes(*row.pass, row.bytes);
        const Pass& copy = row.in_place            ? copies.within_width(width, row.bytes, limit)
                           : outofplace != nullptr ? outofplace->within_width(width, row.bytes, own)
                                                   : own;
        sampled.timed = is_limit ? &copy : row.pass;
        // Every row but the limit's own times the limit beside each of its samples.
        sampled.limit = is_limit ? nullptr : &copy;
        sampled.vector_bytes = is_limit ? copy.vector_bytes : std::max(width, copy.vector_bytes);
        sampled.buffers = buffers_of(row);
        sampled.count = elements_per_thread(row);
        // In cache is each thread's own part; a shared buffer is beyond the last-level cache.
        sampled.warm_passes = row.shared ? 0 : warm_passes(row.bytes, in.caches);
        plan_row(std::move(sampled), row.shared, in, plan);
    }
    return plan;
}

}  // namespace

Plan plan_rows(const std::vector<Row>& rows, const Buffers& buffers, const PlanInputs& in) {
    const auto buffers_of = [&buffers](const Row& row) {
        std::vector<std::uint64_t*> of_size;
        for (const AlignedBuffer& buffer : buffers.at(buffer_bytes(row))) {
            of_size.push_back(buffer.data());
        }
        return of_size;
    };
    return plan_rows_on(rows, buffers_of, in);
}

Plan plan_rows(const std::vector<Row>& rows, const SweepBuffers& buffers, const PlanInputs& in) {
    const auto buffers_of = [&buffers](const Row& row) { return buffers.parts(row); };
    const PlanInputs one_copy_each{in.limit, in.copies, in.calibration, in.sampling, in.caches, nullptr};
    return plan_rows_on(rows, buffers_of, one_copy_each);
}
