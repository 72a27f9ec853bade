#include "throughput/measure/row_figures.hpp"

#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>

std::vector<MeasuredRow> measure_rows(const std::vector<SampledRow>& rows, unsigned repetitions,
                                      double& cycles_per_tick) {
    // The copy samples of each setting, row by row and by the vector width they were taken in: the
    // limit's own row's and those timed beside each other row. Each row has a whole number of
    // samples per repetition, so sample j of a row belongs to repetition j % repetitions.
    using Setting = decltype(Row{}.setting());
    std::map<Setting, std::map<unsigned, std::vector<std::vector<Sample>>>> copies_of;
    std::map<Setting, unsigned> limit_width;  // the width of the limit's own row, where there is one
    for (const SampledRow& sampled : rows) {
        std::vector<std::vector<Sample>>& copies = copies_of[sampled.row.setting()][sampled.vector_bytes];
        if (!sampled.row.pass->reverses) {
            copies.push_back(sampled.samples);
            limit_width[sampled.row.setting()] = sampled.vector_bytes;
        } else if (sampled.limit != nullptr) {
            std::vector<Sample>& beside = copies.emplace_back();
            for (const Sample& s : sampled.samples) {
                beside.push_back({s.limit_ticks, s.cycles_per_tick, s.migrated, 1, 0});
            }
        }
    }
    // In each repetition the limit is the median over those rows of their least copy sample: the
    // same statistic as a row's own figure, the least of as many samples, so that no row is held
    // against the least of ten times its samples (past L2, where samples spread by 10%, that made
    // every pass at the memory's speed read 1.05-1.15 of the limit); and the median, so that a
    // copy unlucky beside one row sets no row's figure. Each width's copies are timed apart, each
    // the fastest no wider than its rows, so the limit is the least of those medians: the fastest
    // copy of any width, each timed in its own width's state.
    std::map<Setting, std::vector<Figures>> limit_of;
    std::map<Setting, std::vector<Sample>> pool_of;
    for (const auto& [setting, by_width] : copies_of) {
        std::vector<Figures>& limit = limit_of[setting];
        for (const auto& [width, copies] : by_width) {
            std::vector<std::vector<Figures>> per_row;
            for (const std::vector<Sample>& row_copies : copies) {
                per_row.push_back(repetitions_of(row_copies, repetitions));
            }
            if (per_row.empty()) {
                continue;
            }
            const std::vector<Figures> median = median_of_rows(per_row);
            if (limit.empty()) {
                limit = median;
            }
            for (std::size_t r = 0; r < limit.size() && r < median.size(); ++r) {
                if (median[r].ticks_per_pass < limit[r].ticks_per_pass) {
                    limit[r] = median[r];
                }
            }
        }
        // The limit's own row's spread and clusters are those of its own width's copy samples.
        const auto own = limit_width.find(setting);
        for (const auto& [width, copies] : by_width) {
            if (own == limit_width.end() || own->second == width) {
                for (const std::vector<Sample>& row_copies : copies) {
                    pool_of[setting].insert(pool_of[setting].end(), row_copies.begin(), row_copies.end());
                }
            }
        }
    }
    std::vector<double> rates;
    std::vector<MeasuredRow> measured;
    for (const SampledRow& sampled : rows) {
        for (const Sample& s : sampled.samples) {
            rates.push_back(s.cycles_per_tick);
        }
        const Setting setting = sampled.row.setting();
        const std::vector<Figures>& limit = limit_of[setting];
        if (limit.empty()) {
            throw std::logic_error("no limit row for " + sampled.row.name);
        }
        // The limit's own row reports the limit its setting's rows are related to.
        measured.push_back({sampled.row, sampled.row.pass->reverses ? summarize_row(sampled.samples, repetitions, limit)
                                                                    : summarize_row(limit, pool_of[setting], limit)});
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
