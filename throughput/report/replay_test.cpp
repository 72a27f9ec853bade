// The sampled figures replayed through Google Benchmark's own runner: each reported repetition is
// that repetition's figure, and the row's findings (beating the limit, clusters, a shared core, the
// median's interval) reach the results file on every row and never the console, whose label says
// them.
#include "throughput/report/replay.hpp"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "throughput/report/reporter.hpp"

namespace {

using BenchmarkRun = benchmark::BenchmarkReporter::Run;

// Initialize parses the library's global flags: once per test program, with the suite's two flags.
void initialize_library_once() {
    static const bool initialized = [] {
        std::string program = "replay_test";
        std::string repetitions = "--benchmark_repetitions=3";
        std::string min_time = replay_min_time_flag();
        char* argv[] = {program.data(), repetitions.data(), min_time.data(), nullptr};
        int argc = 3;
        benchmark::Initialize(&argc, argv);
        return true;
    }();
    (void)initialized;
}

class CapturingReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<BenchmarkRun>& reported) override {
        runs.insert(runs.end(), reported.begin(), reported.end());
    }
    std::vector<BenchmarkRun> runs;
};

constexpr double TICK_MHZ = 1000;        // a tick is a nanosecond
constexpr std::size_t ROW_BYTES = 4096;  // 512 elements

const Pass FAKE_PASS = {"swap_bytes_fake", nullptr, nullptr, true};

// Three rows, the first beating the limit, in two clusters and on a shared core; the third is the
// limit's, measured but not shown. Each first repetition is zero ticks: a body that reported no time
// would be called again by the library, as short of its minimum time, and hand it the next
// repetition's figures.
struct Replay {
    std::vector<Row> rows = {one_thread_row(FAKE_PASS, ROW_BYTES), one_thread_row(FAKE_PASS, 2 * ROW_BYTES),
                             hidden(4 * ROW_BYTES)};
    std::vector<RowFigures> figures = {
        {{{0, 1000, 0, 0.5, 0}, {2048, 1000, 4096, 0.9, 1}, {1024, 1000, 2048, 0.7, 2}},
         true,
         {{0.6, 1000, 512}, {0.4, 2000, 1024}},
         {256, 1024},
         1.3,
         {}},
        {{{0, 1000, 0, 1.5, 0}, {8192, 1000, 16384, 1.1, 0}, {4096, 1000, 8192, 1.3, 3}},
         false,
         {{1.0, 1000, 1000}},
         {1000, 1200},
         1.05,
         {}},
        {{{1, 1, 1, 1, 0}, {1, 1, 1, 1, 0}, {1, 1, 1, 1, 0}}, false, {}, {}, 1, {}},
    };
    Predictions predictions;
    std::vector<MeasuredRow> measured;

    static Row hidden(std::size_t bytes) {
        Row row = one_thread_row(FAKE_PASS, bytes);
        row.shown = false;
        return row;
    }

    Replay() { predictions.cycles[FAKE_PASS.name] = 0.75; }
    ~Replay() { benchmark::ClearRegisteredBenchmarks(); }

    void run(benchmark::BenchmarkReporter& reporter) {
        initialize_library_once();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            measured.push_back({rows[i], figures[i]});
        }
        register_replays(measured, predictions, TICK_MHZ, true);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
};

std::vector<BenchmarkRun> repetitions_of(const std::vector<BenchmarkRun>& runs, const std::string& row) {
    std::vector<BenchmarkRun> out;
    std::copy_if(runs.begin(), runs.end(), std::back_inserter(out), [&](const BenchmarkRun& run) {
        return run.run_type == BenchmarkRun::RT_Iteration && run.run_name.function_name == row;
    });
    return out;
}

double counter(const BenchmarkRun& run, const std::string& name) {
    const auto it = run.counters.find(name);
    EXPECT_NE(it, run.counters.end()) << run.benchmark_name() << " has no " << name;
    return it == run.counters.end() ? -1 : it->second.value;
}

// Catches a repetition that reports another's figure (the library calling a body twice for one
// repetition, or the figures handed out of order), a time other than the figure's, the finding
// or its label on the wrong row, and a lost prediction or migration count.
TEST(Replay, EachRepetitionReportsItsOwnFigureInOrder) {
    Replay replay;
    CapturingReporter reporter;
    replay.run(reporter);
    for (std::size_t r = 0; r < 2; ++r) {
        const Row& row = replay.rows[r];
        const RowFigures& figures = replay.figures[r];
        const std::vector<BenchmarkRun> runs = repetitions_of(reporter.runs, row.name);
        ASSERT_EQ(runs.size(), figures.repetitions.size()) << row.name;
        const double elements = static_cast<double>(row.bytes / 8);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const BenchmarkRun& run = runs[i];
            const Figures& f = figures.repetitions[i];
            const std::string context = row.name + " repetition " + std::to_string(i);
            EXPECT_FALSE(run.error_occurred) << context << ": " << run.error_message;
            EXPECT_EQ(run.repetition_index, static_cast<std::int64_t>(i)) << context;
            EXPECT_EQ(run.iterations, 1) << context;
            EXPECT_DOUBLE_EQ(run.real_accumulated_time, std::max(f.ticks_per_pass / (TICK_MHZ * 1e6), REPLAY_MIN_TIME))
                << context;
            EXPECT_DOUBLE_EQ(counter(run, "ticks_per_element"), f.ticks_per_pass / elements) << context;
            EXPECT_DOUBLE_EQ(counter(run, "cycles_per_element"), f.cycles_per_pass / elements) << context;
            EXPECT_DOUBLE_EQ(counter(run, "vs_limit"), f.vs_limit) << context;
            EXPECT_DOUBLE_EQ(counter(run, "typical_vs_figure"),
                             f.ticks_per_pass > 0 ? f.typical_ticks_per_pass / f.ticks_per_pass : 0)
                << context;
            EXPECT_DOUBLE_EQ(counter(run, "migrations"), f.migrations) << context;
            EXPECT_DOUBLE_EQ(counter(run, "predicted_cycles_per_element"), 0.75) << context;
            EXPECT_EQ(run.report_label, row_label(figures, elements)) << context;
        }
    }
    EXPECT_TRUE(repetitions_of(reporter.runs, "swap_bytes_fake/16384").empty()) << "a row not shown was reported";
}

// A small call's repetitions also say their figures per call, the pass's ticks and cycles (elements
// times the per-element figures); a larger row's say nothing of calls. Catches the per-call figures
// counted per element or per 64-bit word, or written on every row.
TEST(Replay, SmallCallsReportTheirFiguresPerCall) {
    Replay replay;
    replay.rows[1] = one_thread_row(FAKE_PASS, 256);
    CapturingReporter reporter;
    replay.run(reporter);
    const std::vector<BenchmarkRun> small = repetitions_of(reporter.runs, replay.rows[1].name);
    ASSERT_EQ(small.size(), replay.figures[1].repetitions.size());
    for (std::size_t i = 0; i < small.size(); ++i) {
        const Figures& f = replay.figures[1].repetitions[i];
        EXPECT_DOUBLE_EQ(counter(small[i], "ticks_per_call"), f.ticks_per_pass) << i;
        EXPECT_DOUBLE_EQ(counter(small[i], "cycles_per_call"), f.cycles_per_pass) << i;
        EXPECT_DOUBLE_EQ(counter(small[i], "ticks_per_call"), counter(small[i], "ticks_per_element") * 32) << i;
    }
    for (const BenchmarkRun& run : repetitions_of(reporter.runs, replay.rows[0].name)) {
        EXPECT_EQ(run.counters.count("ticks_per_call"), 0u) << run.benchmark_name();
        EXPECT_EQ(run.counters.count("cycles_per_call"), 0u) << run.benchmark_name();
    }
}

// One label tells every finding of a row, and a row with none has none (catches a finding that
// reaches the JSON and not the console, which shows no finding counter).
TEST(Replay, LabelTellsEveryFinding) {
    const Replay replay;
    EXPECT_EQ(row_label(replay.figures[0], 512),
              std::string(BEATS_LIMIT_LABEL) +
                  "; 2 clusters: 60% at 1.000, 40% at 2.000 cycles/element"
                  "; typical sample 1.30x the figure: the host shared the core or its caches");
    EXPECT_EQ(row_label(replay.figures[1], 1024), "");
}

// The findings are for the results file, on every row it holds: each repetition and each statistic,
// as the row's own value (a stddev of it would be 0, a cv not a number), and never on the console,
// where the label says them. With --benchmark_report_aggregates_only the file holds the statistics
// alone, each still carrying them.
TEST(Replay, FindingsReachTheFileOnEveryRowAndNeverTheDisplay) {
    for (const bool file_aggregates_only : {false, true}) {
        Replay replay;
        auto display = std::make_unique<CapturingReporter>();
        auto file = std::make_unique<CapturingReporter>();
        const CapturingReporter& shown = *display;
        const CapturingReporter& written = *file;
        SuiteReporter reporter(std::move(display), std::move(file),
                               {.unstable_cv = 0.02,
                                .display_aggregates_only = file_aggregates_only,
                                .file_aggregates_only = file_aggregates_only});
        replay.run(reporter);

        ASSERT_FALSE(shown.runs.empty());
        for (const BenchmarkRun& run : shown.runs) {
            for (const auto& [name, value] : run.counters) {
                EXPECT_FALSE(is_row_finding(name)) << name << " on the display: " << run.benchmark_name();
            }
        }
        for (std::size_t r = 0; r < 2; ++r) {
            const std::string& row = replay.rows[r].name;
            std::size_t repetitions = 0;
            std::size_t statistics = 0;
            for (const BenchmarkRun& run : written.runs) {
                if (run.run_name.function_name != row) {
                    continue;
                }
                ++(run.run_type == BenchmarkRun::RT_Aggregate ? statistics : repetitions);
                const RowFigures& f = replay.figures[r];
                const double elements = static_cast<double>(replay.rows[r].bytes / 8);
                const std::string context = run.benchmark_name() + (file_aggregates_only ? ", aggregates only" : "");
                EXPECT_EQ(counter(run, "beats_limit"), f.beats_limit ? 1 : 0) << context;
                EXPECT_EQ(counter(run, "shared_core"), f.typical >= SHARED_CORE_TYPICAL ? 1 : 0) << context;
                EXPECT_DOUBLE_EQ(counter(run, "cycles_per_element_low"), f.cycles_interval.low / elements) << context;
                EXPECT_DOUBLE_EQ(counter(run, "cycles_per_element_high"), f.cycles_interval.high / elements) << context;
                EXPECT_EQ(counter(run, "clusters"), f.clusters.size()) << context;
                if (f.clusters.size() > 1) {
                    EXPECT_DOUBLE_EQ(counter(run, "cluster2_share"), f.clusters[1].share) << context;
                    EXPECT_DOUBLE_EQ(counter(run, "cluster2_cycles_per_element"),
                                     f.clusters[1].cycles_per_pass / elements)
                        << context;
                } else {
                    EXPECT_EQ(run.counters.count("cluster1_share"), 0u) << context;
                }
            }
            EXPECT_EQ(repetitions, file_aggregates_only ? 0u : 3u) << row;
            EXPECT_GE(statistics, 4u) << row << ": mean, median, stddev, cv and min expected";
        }
    }
}

}  // namespace
