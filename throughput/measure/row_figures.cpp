#include "throughput/measure/row_figures.hpp"

#include "throughput/measure/small_calls.hpp"

#include <limits>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "throughput/measure/row_sets.hpp"
#include "throughput/report/results_format.hpp"

namespace {

using LimitKey = decltype(Row{}.limit_key());
// Copy samples by vector width, one list per row they were taken for.
using CopiesByWidth = std::map<unsigned, std::vector<std::vector<Sample>>>;

// The copy samples of each setting, row by row and by the vector width they were taken in: the
// limit's own row's and those timed beside each other row.
std::map<LimitKey, CopiesByWidth> copies_by_setting(const std::vector<SampledRow>& rows) {
    std::map<LimitKey, CopiesByWidth> copies_of;
    for (const SampledRow& sampled : rows) {
        std::vector<std::vector<Sample>>& copies = copies_of[sampled.row.limit_key()][sampled.vector_bytes];
        if (is_limit_row(sampled.row)) {
            copies.push_back(sampled.samples);
        } else if (sampled.limit != nullptr) {
            std::vector<Sample>& beside = copies.emplace_back();
            for (const Sample& s : sampled.samples) {
                beside.push_back({s.limit_ticks, s.cycles_per_tick, s.migrated, 1, 0});
            }
        }
    }
    return copies_of;
}

// The width whose copies ran fastest over the run (the median over repetitions): the trial
// chose each width's copy, and the sampling, with many more timings, says which is the limit.
unsigned fastest_width(const std::map<unsigned, std::vector<Figures>>& medians) {
    unsigned limit_width_here = medians.rbegin()->first;
    double fastest = std::numeric_limits<double>::infinity();
    for (const auto& [width, median] : medians) {
        std::vector<double> ticks;
        for (const Figures& f : median) {
            ticks.push_back(f.ticks_per_pass);
        }
        if (const double typical = median_of(ticks); typical < fastest) {
            fastest = typical;
            limit_width_here = width;
        }
    }
    return limit_width_here;
}

// Each setting's limit, per repetition, and the copy samples its own row's spread and clusters
// come from.
struct SettingLimits {
    std::map<LimitKey, std::vector<Figures>> limit_of;
    std::map<LimitKey, std::vector<Sample>> pool_of;
};

// In each repetition a width's limit is the median over its rows of their least copy sample:
// the same statistic as a row's own figure, the least of as many samples, so that no row is
// held against the least of ten times its samples (past L2, where samples spread by 10%, that
// made every pass at the memory's speed read 1.05-1.15 of the limit); and the median, so that a
// copy unlucky beside one row sets no row's figure. The limit is that of the width whose copies
// ran fastest over the run, and every row of the setting, of any width, is related to it: each
// repetition's samples come from the whole run, every width's block of it, so the limit's least
// and a row's are taken over the same stretch of time. (The least of the widths' limits in each
// repetition read every pass at the memory's speed up to 1.3x the limit's time.)
SettingLimits setting_limits(const std::map<LimitKey, CopiesByWidth>& copies_of, unsigned repetitions) {
    SettingLimits limits;
    for (const auto& [setting, by_width] : copies_of) {
        std::map<unsigned, std::vector<Figures>> medians;
        for (const auto& [width, copies] : by_width) {
            std::vector<std::vector<Figures>> per_row;
            for (const std::vector<Sample>& row_copies : copies) {
                per_row.push_back(repetitions_of(row_copies, repetitions));
            }
            if (!per_row.empty()) {
                medians.emplace(width, median_of_rows(per_row));
            }
        }
        if (medians.empty()) {
            continue;
        }
        const unsigned limit_width_here = fastest_width(medians);
        limits.limit_of[setting] = medians.at(limit_width_here);
        // The limit's own row's spread and clusters are those of its own width's copy samples.
        std::vector<Sample>& pool = limits.pool_of[setting];
        for (const std::vector<Sample>& row_copies : by_width.at(limit_width_here)) {
            pool.insert(pool.end(), row_copies.begin(), row_copies.end());
        }
    }
    return limits;
}

}  // namespace

std::vector<MeasuredRow> measure_rows(const std::vector<SampledRow>& rows, unsigned repetitions,
                                      double& cycles_per_tick) {
    // Each row has a whole number of samples per repetition, so sample j of a row belongs to
    // repetition j % repetitions.
    SettingLimits limits = setting_limits(copies_by_setting(rows), repetitions);
    std::map<LimitKey, std::vector<Figures>>& limit_of = limits.limit_of;
    std::map<LimitKey, std::vector<Sample>>& pool_of = limits.pool_of;
    std::vector<double> rates;
    std::vector<MeasuredRow> measured;
    for (const SampledRow& sampled : rows) {
        for (const Sample& s : sampled.samples) {
            rates.push_back(s.cycles_per_tick);
        }
        const LimitKey setting = sampled.row.limit_key();
        const std::vector<Figures>& limit = limit_of[setting];
        if (limit.empty()) {
            throw std::logic_error("no limit row for " + sampled.row.name);
        }
        // The limit's own row reports the limit its setting's rows are related to.
        measured.push_back({sampled.row, !is_limit_row(sampled.row) ? summarize_row(sampled.samples, repetitions, limit)
                                                                    : summarize_row(limit, pool_of[setting], limit)});
        // A loop inlined in its region's loop of calls pays no call, which the limit's small calls
        // do: faster than the limit there is no wrong figure.
        if (sampled.row.pass->name.find(results_format::affix::INLINED_INFIX) != std::string::npos &&
            is_small_call_row(sampled.row)) {
            measured.back().figures.beats_limit = false;
        }
    }
    cycles_per_tick = median_of(std::move(rates));
    return measured;
}

void add_efficiency(std::vector<MeasuredRow>& rows) {
    const auto base_key = [](const Row& row) {
        return std::make_tuple(row.pass->name, row.bytes, row.shared, row.element_bits, row.in_place);
    };
    std::map<decltype(base_key(Row{})), const MeasuredRow*> one_thread;
    for (const MeasuredRow& m : rows) {
        if (m.row.phase == Phase::ThreadSweep && m.row.threads == 1) {
            one_thread.emplace(base_key(m.row), &m);
        }
    }
    for (MeasuredRow& m : rows) {
        if (m.row.phase != Phase::ThreadSweep) {
            continue;
        }
        const auto one = one_thread.find(base_key(m.row));
        if (one == one_thread.end()) {
            continue;
        }
        const std::vector<Figures>& base = one->second->figures.repetitions;
        const double threads = m.row.threads;
        for (std::size_t r = 0; r < m.figures.repetitions.size() && r < base.size(); ++r) {
            const double ticks = m.figures.repetitions[r].ticks_per_pass;
            // Own buffers: T times the bytes in the time; a shared one: the same bytes.
            const double ratio = ticks > 0 ? base[r].ticks_per_pass / ticks : 0;
            m.figures.efficiency.push_back(m.row.shared ? ratio / threads : ratio);
        }
    }
}
