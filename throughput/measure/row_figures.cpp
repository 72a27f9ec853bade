#include "throughput/measure/row_figures.hpp"

#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>

std::vector<MeasuredRow> measure_rows(const std::vector<SampledRow>& rows, unsigned repetitions,
                                      double& cycles_per_tick) {
    // Every copy sample of a setting, the limit's own row's and those timed beside the other rows.
    // Each row has a whole number of samples per repetition, so sample j of the pool still belongs
    // to repetition j % repetitions.
    using Setting = decltype(Row{}.setting());
    std::map<Setting, std::vector<Sample>> pool;
    for (const SampledRow& sampled : rows) {
        std::vector<Sample>& copies = pool[sampled.row.setting()];
        if (!sampled.row.pass->reverses) {
            copies.insert(copies.end(), sampled.samples.begin(), sampled.samples.end());
        } else if (sampled.limit != nullptr) {
            for (const Sample& s : sampled.samples) {
                copies.push_back({s.limit_ticks, s.cycles_per_tick, s.migrated, 1, 0});
            }
        }
    }
    std::map<Setting, std::vector<Figures>> limit_of;
    for (const auto& [setting, copies] : pool) {
        limit_of.emplace(setting, repetitions_of(copies, repetitions));
    }
    std::vector<double> rates;
    std::vector<MeasuredRow> measured;
    for (const SampledRow& sampled : rows) {
        for (const Sample& s : sampled.samples) {
            rates.push_back(s.cycles_per_tick);
        }
        const Setting setting = sampled.row.setting();
        if (pool[setting].empty()) {
            throw std::logic_error("no limit row for " + sampled.row.name);
        }
        const bool is_limit = !sampled.row.pass->reverses;
        measured.push_back(
            {sampled.row, summarize_row(is_limit ? pool[setting] : sampled.samples, repetitions, limit_of[setting])});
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
