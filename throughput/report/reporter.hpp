// The suite's reporter: Google Benchmark's display reporter and, when --benchmark_out names a
// file, a file reporter, both fed the same runs. The suite, not the library, owns the results file,
// so that it can be written atomically at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

// Counters that say something of a row as a whole (results_format.hpp's beats_limit, shared_core,
// the interval and the clusters), the same on each of its rows, statistics included, and in the
// results file only: the console's label says them.
bool is_row_finding(const std::string& counter);

// CreateDefaultDisplayReporter returns a raw pointer in 1.7 and a std::unique_ptr later.
inline std::unique_ptr<benchmark::BenchmarkReporter> owned(benchmark::BenchmarkReporter* reporter) {
    return std::unique_ptr<benchmark::BenchmarkReporter>(reporter);
}
inline std::unique_ptr<benchmark::BenchmarkReporter> owned(std::unique_ptr<benchmark::BenchmarkReporter> reporter) {
    return reporter;
}

// A reporter for --benchmark_out_format: json (the suite's own, JsonFileReporter, with each row's
// identity by run name) or console (without colour). Google Benchmark deprecates its CSV reporter,
// so the results file is never CSV.
std::unique_ptr<benchmark::BenchmarkReporter> make_file_reporter(const std::string& format,
                                                                 std::map<std::string, std::string> rows);

// Forwards every call to both reporters. On the way it leaves out counters whose value is not a
// finite number (a cv of figures that are all zero), which JSON cannot hold, gives every statistic
// of a row the row's findings as they are, keeps them out of the display, and, on the console
// only, labels each cv row above `unstable_cv` as UNSTABLE.
class SuiteReporter : public benchmark::BenchmarkReporter {
public:
    // How the rows reach the two reporters. With aggregates_only, a reporter gets a row's
    // statistics without its repetitions (when the row has statistics), as
    // --benchmark_display_aggregates_only and --benchmark_report_aggregates_only ask.
    struct Choices {
        double unstable_cv = 0;
        bool display_aggregates_only = false;
        bool file_aggregates_only = false;
    };

    SuiteReporter(std::unique_ptr<benchmark::BenchmarkReporter> display,
                  std::unique_ptr<benchmark::BenchmarkReporter> file, const Choices& choices);

    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    std::unique_ptr<benchmark::BenchmarkReporter> display_;
    std::unique_ptr<benchmark::BenchmarkReporter> file_;
    bool console_;
    Choices choices_;
    std::map<std::string, benchmark::UserCounters> findings_;  // by row name
};

// Reports nothing: selects benchmarks through the library's own filter without running them.
class SilentReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>&) override {}
};
