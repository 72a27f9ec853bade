#include "throughput/measure/row_figures.hpp"

#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>

std::vector<MeasuredRow> measure_rows(const std::vector<SampledRow>& rows, const Pass& limit, unsigned repetitions,
                                      double& cycles_per_tick) {
    using Setting = decltype(Row{}.setting());
    std::map<Setting, const SampledRow*> limit_of;
    for (const SampledRow& sampled : rows) {
        if (sampled.row.pass->run == limit.run) {
            limit_of.emplace(sampled.row.setting(), &sampled);
        }
    }
    std::vector<double> rates;
    std::vector<MeasuredRow> measured;
    for (const SampledRow& sampled : rows) {
        for (const Sample& s : sampled.samples) {
            rates.push_back(s.cycles_per_tick);
        }
        std::vector<Sample> beside;
        if (sampled.limit != nullptr) {
            for (const Sample& s : sampled.samples) {
                beside.push_back({s.limit_ticks, s.cycles_per_tick, false, 1, 0});
            }
        } else {
            const auto found = limit_of.find(sampled.row.setting());
            if (found == limit_of.end()) {
                throw std::logic_error("no limit row for " + sampled.row.name);
            }
            beside = found->second->samples;
        }
        measured.push_back(
            {sampled.row, summarize_row(sampled.samples, repetitions, repetitions_of(beside, repetitions))});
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
