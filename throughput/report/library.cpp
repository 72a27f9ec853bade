#include "throughput/report/library.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "throughput/report/json_reporter.hpp"
#include "throughput/report/replay.hpp"
#include "throughput/report/reporter.hpp"
#include "throughput/report/results_file.hpp"
#include "throughput/report/row_identity.hpp"

namespace {

// A repetition's cv above this marks the row UNSTABLE on the console.
constexpr double UNSTABLE_CV = 0.02;

}  // namespace

std::vector<CacheLevel> machine_caches() {
    std::vector<CacheLevel> caches;
    for (const auto& cache : benchmark::CPUInfo::Get().caches) {
        if (cache.type != "Instruction" && cache.level > 0 && cache.size > 0) {
            caches.push_back({static_cast<unsigned>(cache.level), static_cast<std::size_t>(cache.size)});
        }
    }
    return caches;
}

// The library runs each row's repetitions itself but times nothing: every repetition is one
// iteration that replays a sampled figure. Set as flags, these two stay out of the row names.
bool initialize_library(int argc, char** argv, const SuiteOptions& options) {
    std::string repetitions_flag = "--benchmark_repetitions=" + std::to_string(options.repetitions);
    std::string min_time_flag = replay_min_time_flag();
    std::vector<char*> library_argv(argv, argv + argc);
    library_argv.insert(library_argv.begin() + 1, {repetitions_flag.data(), min_time_flag.data()});
    library_argv.push_back(nullptr);
    int library_argc = argc + 2;
    benchmark::Initialize(&library_argc, library_argv.data(), [] { std::fputs(suite_help(), stdout); });
    return !benchmark::ReportUnrecognizedArguments(library_argc, library_argv.data());
}

Status report(const SuiteOptions& options, const std::vector<MeasuredRow>& rows) {
    std::ostringstream console_text;
    std::ostringstream file_text;
    auto display = owned(benchmark::CreateDefaultDisplayReporter());
    display->SetOutputStream(&console_text);
    std::unique_ptr<benchmark::BenchmarkReporter> file;
    if (!options.out_path.empty()) {
        file = make_file_reporter(options.out_format, row_identities(rows, machine_caches()));
        file->SetOutputStream(&file_text);
        file->SetErrorStream(&file_text);
    }
    const auto* json = dynamic_cast<const JsonFileReporter*>(file.get());
    SuiteReporter reporter(
        std::move(display), std::move(file),
        {.unstable_cv = UNSTABLE_CV,
         .display_aggregates_only = options.display_aggregates_only || options.report_aggregates_only,
         .file_aggregates_only = options.report_aggregates_only});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!options.out_path.empty()) {
        if (json != nullptr && !json->error().empty()) {
            return Failure{json->error()};
        }
        if (Status written = write_file_atomically(options.out_path, file_text.str()); !written) {
            return written;
        }
    }
    if (Status written = write_all(STDOUT_FILENO, console_text.str(), "the console table to stdout"); !written) {
        return written;
    }
    return ok();
}
