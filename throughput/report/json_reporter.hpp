// The results file in JSON: the document Google Benchmark's JSON reporter writes (the same context
// keys in the same order, the same entry keys), with each row's identity written into every entry
// of the row by the suite itself, right after its run_name.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class JsonFileReporter : public benchmark::BenchmarkReporter {
public:
    // `rows`: each row's identity object (row_identities) by the library's run name of it.
    explicit JsonFileReporter(std::map<std::string, std::string> rows);

    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

    // Empty, or what made the document unfit to write: an entry that names no row of `rows`, which
    // no reader could place.
    const std::string& error() const { return error_; }

private:
    void entry(const Run& run);

    std::map<std::string, std::string> rows_;
    bool first_ = true;
    std::string error_;
};

// `text` as a JSON string, quotes included: quotes, backslashes and control characters escaped.
std::string json_string(const std::string& text);
// A double as the library writes one: 17 significant digits in scientific notation; NaN,
// Infinity and -Infinity for what JSON has no number for, as the library does.
std::string json_double(double value);
