#include "throughput/report/replay.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

double minimum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

}  // namespace

std::string replay_min_time_flag() {
    char text[64];
    std::snprintf(text, sizeof text, "--benchmark_min_time=%.9f", REPLAY_MIN_TIME);
    return text;
}

void register_replays(const std::vector<Row>& rows, const std::vector<RowFigures>& figures,
                      const Predictions& predictions, double tick_mhz, bool track_processor) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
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
                const double count = element_count(row.bytes);
                state.SetBytesProcessed(static_cast<std::int64_t>(row.bytes));
                state.counters["ticks_per_element"] = f.ticks_per_pass / count;
                state.counters["cycles_per_element"] = f.cycles_per_pass / count;
                state.counters["bytes_per_tick"] = static_cast<double>(row.bytes) / f.ticks_per_pass;
                state.counters["vs_limit"] = f.vs_limit;
                state.counters["beats_limit"] = row_figures->beats_limit ? 1 : 0;
                if (predicted > 0) {
                    state.counters["predicted_cycles_per_element"] = predicted;
                }
                if (track_processor) {
                    state.counters["migrations"] = f.migrations;
                }
                if (row_figures->beats_limit) {
                    state.SetLabel(BEATS_LIMIT_LABEL);
                }
            })
            ->UseManualTime()
            ->ComputeStatistics("min", minimum);
    }
}
