#include "throughput/report/replay.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "throughput/report/reporter.hpp"

namespace {

double minimum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

}  // namespace

std::string row_label(const RowFigures& figures, double elements) {
    std::string label;
    const auto add = [&label](const std::string& finding) {
        if (!label.empty()) {
            label += "; ";
        }
        label += finding;
    };
    if (figures.beats_limit) {
        add(BEATS_LIMIT_LABEL);
    }
    if (figures.clusters.size() > 1) {
        std::string text = std::to_string(figures.clusters.size()) + " clusters:";
        for (std::size_t c = 0; c < figures.clusters.size(); ++c) {
            char part[64];
            std::snprintf(part, sizeof part, "%s %.0f%% at %.3f", c == 0 ? "" : ",", 100 * figures.clusters[c].share,
                          figures.clusters[c].cycles_per_pass / elements);
            text += part;
        }
        add(text + " cycles/element");
    }
    if (figures.typical >= SHARED_CORE_TYPICAL) {
        char text[96];
        std::snprintf(text, sizeof text, "typical sample %.2fx the figure: the host shared the core or its caches",
                      figures.typical);
        add(text);
    }
    return label;
}

std::string replay_min_time_flag() {
    char text[64];
    std::snprintf(text, sizeof text, "--benchmark_min_time=%.9f", REPLAY_MIN_TIME);
    return text;
}

void register_replays(const std::vector<Row>& rows, const std::vector<RowFigures>& figures,
                      const Predictions& predictions, double tick_mhz, bool track_processor) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (!row.shown) {
            continue;
        }
        const RowFigures* row_figures = &figures[i];
        const auto prediction = predictions.cycles.find(row.pass->name);
        const double predicted = prediction == predictions.cycles.end() ? 0 : prediction->second;
        auto next = std::make_shared<std::size_t>(0);
        benchmark::RegisterBenchmark(
            row.name.c_str(),
            [row, row_figures, next, tick_mhz, track_processor, predicted](benchmark::State& state) {
                // The library calls a body again only while its time falls short of the minimum
                // time; no replayed time does, so each call is the next repetition. A body called
                // more often than that reports an error instead of a figure of another repetition.
                if (*next >= row_figures->repetitions.size()) {
                    state.SkipWithError("the library ran this row more often than it has repetitions");
                    for (auto _ : state) {
                    }
                    return;
                }
                const Figures& f = row_figures->repetitions[(*next)++];
                for (auto _ : state) {
                    state.SetIterationTime(std::max(f.ticks_per_pass / (tick_mhz * 1e6), REPLAY_MIN_TIME));
                }
                // A sweep row's cycles are per element of one thread's part, the cycles each core
                // spends on an element of its own; its ticks and bytes are all threads'.
                const double count = row.threads != 0 ? elements_per_thread(row) : element_count(row.bytes);
                const double threads = std::max(row.threads, 1u);
                const double bytes = count * threads * sizeof(std::uint64_t);
                state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
                state.counters["ticks_per_element"] = f.ticks_per_pass / (count * threads);
                state.counters["cycles_per_element"] = f.cycles_per_pass / count;
                state.counters["bytes_per_tick"] = bytes / f.ticks_per_pass;
                if (row.threads != 0) {
                    state.counters["threads"] = threads;
                    state.counters["imbalance"] = f.imbalance;
                    const std::size_t r = *next - 1;
                    if (r < row_figures->efficiency.size()) {
                        state.counters["efficiency"] = row_figures->efficiency[r];
                    }
                }
                state.counters["vs_limit"] = f.vs_limit;
                state.counters["typical_vs_figure"] =
                    f.ticks_per_pass > 0 ? f.typical_ticks_per_pass / f.ticks_per_pass : 0;
                if (predicted > 0) {
                    state.counters["predicted_cycles_per_element"] = predicted;
                }
                if (track_processor && row.threads == 0) {
                    state.counters["migrations"] = f.migrations;
                }
                // What is said of the row as a whole, the same on each of its repetitions.
                state.counters[BEATS_LIMIT_COUNTER] = row_figures->beats_limit ? 1 : 0;
                state.counters[SHARED_CORE_COUNTER] = row_figures->typical >= SHARED_CORE_TYPICAL ? 1 : 0;
                state.counters[INTERVAL_LOW_COUNTER] = row_figures->cycles_interval.low / count;
                state.counters[INTERVAL_HIGH_COUNTER] = row_figures->cycles_interval.high / count;
                state.counters[CLUSTERS_COUNTER] = static_cast<double>(row_figures->clusters.size());
                if (row_figures->clusters.size() > 1) {
                    for (std::size_t c = 0; c < row_figures->clusters.size(); ++c) {
                        const std::string prefix = "cluster" + std::to_string(c + 1);
                        state.counters[prefix + "_share"] = row_figures->clusters[c].share;
                        state.counters[prefix + "_cycles_per_element"] =
                            row_figures->clusters[c].cycles_per_pass / count;
                    }
                }
                state.SetLabel(row_label(*row_figures, count));
            })
            ->UseManualTime()
            ->ComputeStatistics("min", minimum);
    }
}
