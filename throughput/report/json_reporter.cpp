#include "throughput/report/json_reporter.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <utility>

#include "throughput/report/results_format.hpp"

namespace {

std::string kv(const std::string& key, const std::string& value) {
    return json_string(key) + ": " + json_string(value);
}
std::string kv(const std::string& key, const char* value) {
    return kv(key, std::string(value));
}
std::string kv(const std::string& key, bool value) {
    return json_string(key) + ": " + (value ? "true" : "false");
}
std::string kv(const std::string& key, std::int64_t value) {
    return json_string(key) + ": " + std::to_string(value);
}
std::string kv(const std::string& key, double value) {
    return json_string(key) + ": " + json_double(value);
}

// The library's date: local time with the offset as +hh:mm.
std::string local_date() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[64];
    char zone[16];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    // +hhmm as +hh:mm.
    const std::string offset = zone;
    std::string text = date;
    if (offset.size() == 5) {
        text.append(offset, 0, 3).append(":").append(offset, 3, 2);
    } else {
        text.append(offset);
    }
    return text;
}

// The library says how it was built only in its console context: a debug build warns there.
const char* library_build_type(const benchmark::BenchmarkReporter::Context& context) {
    std::ostringstream basic;
    benchmark::BenchmarkReporter::PrintBasicContext(&basic, context);
    return basic.str().find("built as DEBUG") != std::string::npos ? "debug" : "release";
}

void write_caches(std::ostream& out, const benchmark::CPUInfo& info) {
    out << "    \"caches\": [\n";
    for (std::size_t i = 0; i < info.caches.size(); ++i) {
        const auto& cache = info.caches[i];
        out << "      {\n";
        out << "        " << kv("type", cache.type) << ",\n";
        out << "        " << kv("level", static_cast<std::int64_t>(cache.level)) << ",\n";
        out << "        " << kv("size", static_cast<std::int64_t>(cache.size)) << ",\n";
        out << "        " << kv("num_sharing", static_cast<std::int64_t>(cache.num_sharing)) << "\n";
        out << "      }" << (i + 1 != info.caches.size() ? "," : "") << "\n";
    }
    out << "    ],\n";
}

// 1.8 replaced a run's error_occurred and error_message with skipped and skip_message (an error or
// a message); whichever this library's Run has.
template <class R>
auto write_skip(std::ostream& out, const R& run, int) -> decltype(run.error_occurred, void()) {
    if (run.error_occurred) {
        out << "      " << kv("error_occurred", true) << ",\n";
        out << "      " << kv("error_message", run.error_message) << ",\n";
    }
}
template <class R>
auto write_skip(std::ostream& out, const R& run, long) -> decltype(run.skip_message, void()) {
    using Skipped = decltype(run.skipped);
    if (run.skipped == Skipped::SkippedWithError) {
        out << "      " << kv("error_occurred", true) << ",\n";
        out << "      " << kv("error_message", run.skip_message) << ",\n";
    } else if (run.skipped == Skipped::SkippedWithMessage) {
        out << "      " << kv("skipped", true) << ",\n";
        out << "      " << kv("skip_message", run.skip_message) << ",\n";
    }
}

}  // namespace

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_double(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-Infinity" : "Infinity";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.16e", value);
    return text;
}

JsonFileReporter::JsonFileReporter(std::map<std::string, std::string> rows) : rows_(std::move(rows)) {}

bool JsonFileReporter::ReportContext(const Context& context) {
    std::ostream& out = GetOutputStream();
    const benchmark::CPUInfo& info = context.cpu_info;
    out << "{\n  \"context\": {\n";
    out << "    " << kv("date", local_date()) << ",\n";
    out << "    " << kv("host_name", context.sys_info.name) << ",\n";
    if (Context::executable_name != nullptr) {
        out << "    " << kv("executable", Context::executable_name) << ",\n";
    }
    out << "    " << kv("num_cpus", static_cast<std::int64_t>(info.num_cpus)) << ",\n";
    out << "    " << kv("mhz_per_cpu", static_cast<std::int64_t>(info.cycles_per_second / 1000000.0 + 0.5)) << ",\n";
    if (info.scaling != benchmark::CPUInfo::UNKNOWN) {
        out << "    " << kv("cpu_scaling_enabled", info.scaling == benchmark::CPUInfo::ENABLED) << ",\n";
    }
    write_caches(out, info);
    std::ostringstream load;
    for (std::size_t i = 0; i < info.load_avg.size(); ++i) {
        load << (i == 0 ? "" : ",") << info.load_avg[i];
    }
    out << "    \"load_avg\": [" << load.str() << "],\n";
    out << "    " << kv("library_build_type", library_build_type(context));
    // What AddCustomContext and --benchmark_context added, in the library's order (by key).
    if (const auto* added = benchmark::internal::GetGlobalContext(); added != nullptr) {
        for (const auto& [key, value] : *added) {
            out << ",\n    " << kv(key, value);
        }
    }
    out << "\n  },\n  \"benchmarks\": [\n";
    return true;
}

void JsonFileReporter::ReportRuns(const std::vector<Run>& runs) {
    if (runs.empty()) {
        return;
    }
    std::ostream& out = GetOutputStream();
    if (!first_) {
        out << ",\n";
    }
    first_ = false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        out << "    {\n";
        entry(runs[i]);
        out << "    }" << (i + 1 != runs.size() ? ",\n" : "");
    }
}

void JsonFileReporter::Finalize() {
    GetOutputStream() << "\n  ]\n}\n";
}

// The suite times nothing through the library's own machinery, so no entry has a complexity, an
// RMS or a memory result; every other key is the library's, in its order.
void JsonFileReporter::entry(const Run& run) {
    std::ostream& out = GetOutputStream();
    const std::string indent(6, ' ');
    const bool aggregate = run.run_type == Run::RT_Aggregate;
    out << indent << kv("name", run.benchmark_name()) << ",\n";
    out << indent << kv("family_index", static_cast<std::int64_t>(run.family_index)) << ",\n";
    out << indent << kv("per_family_instance_index", static_cast<std::int64_t>(run.per_family_instance_index)) << ",\n";
    const std::string run_name = run.run_name.str();
    out << indent << kv("run_name", run_name) << ",\n";
    if (const auto found = rows_.find(run_name); found != rows_.end()) {
        out << indent << json_string(results_format::ROW_KEY) << ": " << found->second << ",\n";
    } else if (error_.empty()) {
        error_ = "the results hold a row the suite did not measure: " + run_name;
    }
    out << indent << kv("run_type", aggregate ? "aggregate" : "iteration") << ",\n";
    out << indent << kv("repetitions", static_cast<std::int64_t>(run.repetitions)) << ",\n";
    if (!aggregate) {
        out << indent << kv("repetition_index", static_cast<std::int64_t>(run.repetition_index)) << ",\n";
    }
    out << indent << kv("threads", static_cast<std::int64_t>(run.threads)) << ",\n";
    if (aggregate) {
        out << indent << kv("aggregate_name", run.aggregate_name) << ",\n";
        out << indent << kv("aggregate_unit", run.aggregate_unit == benchmark::kPercentage ? "percentage" : "time")
            << ",\n";
    }
    write_skip(out, run, 0);
    out << indent << kv("iterations", static_cast<std::int64_t>(run.iterations)) << ",\n";
    out << indent << kv("real_time", run.GetAdjustedRealTime()) << ",\n";
    out << indent << kv("cpu_time", run.GetAdjustedCPUTime()) << ",\n";
    out << indent << kv("time_unit", benchmark::GetTimeUnitString(run.time_unit));
    for (const auto& [name, counter] : run.counters) {
        out << ",\n" << indent << kv(name, static_cast<double>(counter.value));
    }
    if (!run.report_label.empty()) {
        out << ",\n" << indent << kv("label", run.report_label);
    }
    out << "\n";
}
