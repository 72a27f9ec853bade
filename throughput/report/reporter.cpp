/*
 * Edits a copy of each batch of runs and hands one version to the file reporter and another to the
 * display. ReportRuns works in a fixed order: findings are gathered or copied back, non-finite
 * counters dropped, repetitions filtered, and the file served before findings are stripped for the
 * display. The findings map outlives each call, which is how a row's statistics can receive what
 * its earlier repetitions carried.
 */
#include "throughput/report/reporter.hpp"

#include <cmath>

#include "throughput/report/json_reporter.hpp"
#include "throughput/report/results_format.hpp"

bool is_row_finding(const std::string& counter) {
    for (const char* finding : results_format::FINDINGS) {
        if (counter == finding) {
            return true;
        }
    }
    // Every clusterN_... counter.
    return counter.rfind(results_format::counter::CLUSTER_PREFIX, 0) == 0;
}

std::unique_ptr<benchmark::BenchmarkReporter> make_file_reporter(const std::string& format,
                                                                 std::map<std::string, std::string> rows) {
    // Any format other than "console" gets JSON, and `rows` is used only there.
    if (format == "console") {
        return std::make_unique<benchmark::ConsoleReporter>(benchmark::ConsoleReporter::OO_None);
    }
    return std::make_unique<JsonFileReporter>(std::move(rows));
}

SuiteReporter::SuiteReporter(std::unique_ptr<benchmark::BenchmarkReporter> display,
                             std::unique_ptr<benchmark::BenchmarkReporter> file, const Choices& choices)
    : display_(std::move(display)),
      file_(std::move(file)),
      console_(dynamic_cast<benchmark::ConsoleReporter*>(display_.get()) != nullptr),
      choices_(choices) {
    // `display` must not be null, since its streams become this reporter's own; `file` may be
    // null.
    SetOutputStream(&display_->GetOutputStream());
    SetErrorStream(&display_->GetErrorStream());
}

bool SuiteReporter::ReportContext(const Context& context) {
    // Called before the return expression, so a display that answers false does not keep the
    // context from the file.
    const bool display = display_->ReportContext(context);
    return (file_ ? file_->ReportContext(context) : true) && display;
}

void SuiteReporter::ReportRuns(const std::vector<Run>& runs) {
    std::vector<Run> finite = runs;
    for (Run& run : finite) {
        // A finding is the row's, not a statistic: every aggregate row carries it as it is (a
        // row's repetitions are reported before its statistics), where a stddev would make it 0.
        if (run.run_type == Run::RT_Aggregate) {
            // The run name leaves out the statistic's suffix, so a row's mean and cv find the same
            // entry as its repetitions.
            const auto seen = findings_.find(run.run_name.str());
            if (seen != findings_.end()) {
                for (const auto& [name, counter] : seen->second) {
                    run.counters[name] = counter;
                }
            }
        } else {
            benchmark::UserCounters& findings = findings_[run.run_name.str()];
            for (const auto& [name, counter] : run.counters) {
                if (is_row_finding(name)) {
                    // A later repetition overwrites an earlier one's value, so the last one
                    // reported wins.
                    findings[name] = counter;
                }
            }
        }
        // Runs after the findings are copied in, so a non-finite finding is dropped from
        // statistics too.
        for (auto it = run.counters.begin(); it != run.counters.end();) {
            it = std::isfinite(it->second.value) ? std::next(it) : run.counters.erase(it);
        }
    }
    // The library reports a row's repetitions and its statistics in separate calls; a row repeated
    // once has no statistics, and its one repetition stays.
    std::vector<Run> aggregates;
    for (const Run& run : finite) {
        // With 5 repetitions only the statistics pass; with 1 the run itself does.
        if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) {
            aggregates.push_back(run);
        }
    }
    if (file_) {
        file_->ReportRuns(choices_.file_aggregates_only ? aggregates : finite);
    }
    if (choices_.display_aggregates_only) {
        finite = aggregates;
    }
    // On the console the row's label says them.
    for (Run& run : finite) {
        for (auto it = run.counters.begin(); it != run.counters.end();) {
            it = is_row_finding(it->first) ? run.counters.erase(it) : std::next(it);
        }
    }
    if (console_) {
        for (Run& run : finite) {
            // For a cv row this field holds a ratio, not a time: with a limit of 0.05, 0.08 is
            // labelled and exactly 0.05 is not. The file has already been served, so its labels
            // stay unchanged.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "cv" &&
                run.real_accumulated_time > choices_.unstable_cv) {
                run.report_label += run.report_label.empty() ? "UNSTABLE" : " UNSTABLE";
            }
        }
    }
    display_->ReportRuns(finite);
}

void SuiteReporter::Finalize() {
    display_->Finalize();
    if (file_) {
        file_->Finalize();
    }
}
