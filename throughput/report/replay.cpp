#include "throughput/report/replay.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "throughput/measure/small_calls.hpp"
#include "throughput/report/reporter.hpp"
#include "throughput/report/results_format.hpp"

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

namespace {

// A shown row as each call of its body replays it.
struct Replayed {
    Row row;
    const RowFigures* row_figures;
    std::shared_ptr<std::size_t> next;  // the repetition the next call replays
    double tick_mhz;
    bool track_processor;
    double predicted;  // llvm-mca's cycles per element; 0: none
};

// The counters of one repetition, `f`, of a row of `count` elements per thread's part.
void set_repetition_counters(benchmark::State& state, const Replayed& r, const Figures& f, double count) {
    using namespace results_format;
    const Row& row = r.row;
    const RowFigures* row_figures = r.row_figures;
    const double threads = row.threads;
    const double bytes = count * threads * row.element_bits / 8;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters[counter::TICKS_PER_ELEMENT] = f.ticks_per_pass / (count * threads);
    state.counters[counter::CYCLES_PER_ELEMENT] = f.cycles_per_pass / count;
    state.counters[counter::BYTES_PER_TICK] = bytes / f.ticks_per_pass;
    if (row.phase == Phase::ThreadSweep) {
        state.counters[counter::THREADS] = threads;
        state.counters[counter::IMBALANCE] = f.imbalance;
        const std::size_t rep = *r.next - 1;
        if (rep < row_figures->efficiency.size()) {
            state.counters[counter::EFFICIENCY] = row_figures->efficiency[rep];
        }
    }
    if (is_small_call_row(row)) {
        const PerCall call = per_call(f);
        state.counters[counter::TICKS_PER_CALL] = call.ticks;
        state.counters[counter::CYCLES_PER_CALL] = call.cycles;
    }
    state.counters[counter::VS_LIMIT] = f.vs_limit;
    state.counters[counter::TYPICAL_VS_FIGURE] = f.ticks_per_pass > 0 ? f.typical_ticks_per_pass / f.ticks_per_pass : 0;
    if (r.predicted > 0) {
        state.counters[counter::PREDICTED_CYCLES_PER_ELEMENT] = r.predicted;
    }
    if (r.track_processor && row.phase == Phase::OneThread) {
        state.counters[counter::MIGRATIONS] = f.migrations;
    }
}

// What is said of the row as a whole, the same on each of its repetitions.
void set_row_counters(benchmark::State& state, const RowFigures* row_figures, double count) {
    using namespace results_format;
    state.counters[counter::BEATS_LIMIT] = row_figures->beats_limit ? 1 : 0;
    state.counters[counter::SHARED_CORE] = row_figures->typical >= SHARED_CORE_TYPICAL ? 1 : 0;
    state.counters[counter::CYCLES_PER_ELEMENT_LOW] = row_figures->cycles_interval.low / count;
    state.counters[counter::CYCLES_PER_ELEMENT_HIGH] = row_figures->cycles_interval.high / count;
    state.counters[counter::CLUSTERS] = static_cast<double>(row_figures->clusters.size());
    if (row_figures->clusters.size() > 1) {
        for (std::size_t c = 0; c < row_figures->clusters.size(); ++c) {
            const std::string prefix = counter::CLUSTER_PREFIX + std::to_string(c + 1);
            state.counters[prefix + counter::CLUSTER_SHARE_SUFFIX] = row_figures->clusters[c].share;
            state.counters[prefix + counter::CLUSTER_CYCLES_SUFFIX] = row_figures->clusters[c].cycles_per_pass / count;
        }
    }
    state.SetLabel(row_label(*row_figures, count));
}

// One call of a row's body: its next repetition, replayed.
void replay(benchmark::State& state, const Replayed& r) {
    const Row& row = r.row;
    const RowFigures* row_figures = r.row_figures;
    // The library calls a body again only while its time falls short of the minimum
    // time; no replayed time does, so each call is the next repetition. A body called
    // more often than that reports an error instead of a figure of another repetition.
    if (*r.next >= row_figures->repetitions.size()) {
        state.SkipWithError("the library ran this row more often than it has repetitions");
        for (auto _ : state) {
        }
        return;
    }
    const Figures& f = row_figures->repetitions[(*r.next)++];
    for (auto _ : state) {
        state.SetIterationTime(std::max(f.ticks_per_pass / (r.tick_mhz * 1e6), REPLAY_MIN_TIME));
    }
    // A sweep row's cycles are per element of one thread's part, the cycles each core
    // spends on an element of its own; its ticks and bytes are all threads'.
    // Per element of the row's width: a 16-bit row's 64-bit words hold four each.
    const double count = static_cast<double>(elements_per_thread(row)) * 64 / row.element_bits;
    set_repetition_counters(state, r, f, count);
    set_row_counters(state, row_figures, count);
}

}  // namespace

void register_replays(const std::vector<MeasuredRow>& rows, const Predictions& predictions, double tick_mhz,
                      bool track_processor) {
    for (const MeasuredRow& measured : rows) {
        const Row& row = measured.row;
        if (!row.shown) {
            continue;
        }
        const RowFigures* row_figures = &measured.figures;
        const auto prediction = predictions.cycles.find(row.pass->name);
        const double predicted = prediction == predictions.cycles.end() ? 0 : prediction->second;
        auto next = std::make_shared<std::size_t>(0);
        const Replayed replayed{row, row_figures, next, tick_mhz, track_processor, predicted};
        benchmark::RegisterBenchmark(row.name.c_str(), [replayed](benchmark::State& state) { replay(state, replayed); })
            ->UseManualTime()
            ->ComputeStatistics("min", minimum);
    }
}
