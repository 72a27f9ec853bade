// The suite's JSON file reporter: the library's document, each entry with its row's identity.
#include "throughput/report/json_reporter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Catches a quote, a backslash or a control character written raw, which would end the string
// early or make the file invalid JSON.
TEST(JsonReporter, StringsAreEscaped) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"plain", R"("plain")"},
        {"a \"quoted\" word", R"("a \"quoted\" word")"},
        {"C:\\path", R"("C:\\path")"},
        {"two\nlines\tand\x01", R"("two\u000alines\u0009and\u0001")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_string(c.text), c.json) << c.text;
    }
}

// The library's number format, and its words for what JSON has no number for.
TEST(JsonReporter, NumbersAreWrittenAsTheLibraryWritesThem) {
    EXPECT_EQ(json_double(958.27298849188799), "9.5827298849188799e+02");
    EXPECT_EQ(json_double(0), "0.0000000000000000e+00");
    EXPECT_EQ(json_double(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(json_double(std::numeric_limits<double>::infinity()), "Infinity");
    EXPECT_EQ(json_double(-std::numeric_limits<double>::infinity()), "-Infinity");
}

benchmark::BenchmarkReporter::Run run_of(const std::string& name, bool aggregate) {
    benchmark::BenchmarkReporter::Run run;
    run.run_name.function_name = name;
    run.family_index = 0;  // the library leaves these to the runner
    run.per_family_instance_index = 0;
    run.run_type =
        aggregate ? benchmark::BenchmarkReporter::Run::RT_Aggregate : benchmark::BenchmarkReporter::Run::RT_Iteration;
    run.aggregate_name = aggregate ? "median" : "";
    run.repetitions = 3;
    run.repetition_index = aggregate ? -1 : 0;
    run.real_accumulated_time = 1e-6;
    run.cpu_accumulated_time = 2e-6;
    run.counters["vs_limit"] = benchmark::Counter(1.5);
    return run;
}

// Every entry, an iteration's and a statistic's, has the library's keys in its order with the
// row's identity right after run_name (catches a key missing, moved or added, and the statistic's
// repetition_index the library leaves out); a name the suite did not measure is an error.
TEST(JsonReporter, EntriesHaveTheLibrarysKeysAndTheRow) {
    std::ostringstream out;
    JsonFileReporter reporter(std::map<std::string, std::string>{{"pass/4096/manual_time", R"({"pass": "pass"})"}});
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&out);
    ASSERT_TRUE(reporter.ReportContext(benchmark::BenchmarkReporter::Context()));
    reporter.ReportRuns({run_of("pass/4096/manual_time", false)});
    reporter.ReportRuns({run_of("pass/4096/manual_time", true)});
    reporter.Finalize();
    const std::string text = out.str();
    EXPECT_EQ(reporter.error(), "");
    const std::string iteration =
        "      \"name\": \"pass/4096/manual_time\",\n      \"family_index\": 0,\n"
        "      \"per_family_instance_index\": 0,\n"
        "      \"run_name\": \"pass/4096/manual_time\",\n      \"row\": {\"pass\": \"pass\"},\n"
        "      \"run_type\": \"iteration\",\n      \"repetitions\": 3,\n"
        "      \"repetition_index\": 0,\n      \"threads\": 1,\n      \"iterations\": 1,\n"
        "      \"real_time\": 1.0000000000000000e+03,\n"
        "      \"cpu_time\": 2.0000000000000000e+03,\n      \"time_unit\": \"ns\",\n"
        "      \"vs_limit\": 1.5000000000000000e+00\n    },\n";
    EXPECT_NE(text.find(iteration), std::string::npos) << text;
    const std::string aggregate =
        "      \"run_type\": \"aggregate\",\n      \"repetitions\": 3,\n"
        "      \"threads\": 1,\n      \"aggregate_name\": \"median\",\n"
        "      \"aggregate_unit\": \"time\",\n      \"iterations\": 1,\n";
    EXPECT_NE(text.find(aggregate), std::string::npos) << text;
    EXPECT_EQ(text.rfind("{\n  \"context\": {\n    \"date\": ", 0), 0U) << text;
    EXPECT_NE(text.find("\n  },\n  \"benchmarks\": [\n    {\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 12), "    }\n  ]\n}\n") << text;

    reporter.ReportRuns({run_of("other/4096/manual_time", false)});
    EXPECT_EQ(reporter.error(), "the results hold a row the suite did not measure: other/4096/manual_time");
}

}  // namespace
