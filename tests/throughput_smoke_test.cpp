// bswap-throughput run end to end on one small size: its JSON must carry every pass, counter,
// statistic and context entry that the plot and the README rely on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "throughput/cpu_info.hpp"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `"key":` as it stands in the JSON.
std::string json_key(const std::string& key) {
    return '"' + key + "\":";
}

// The JSON object of the row named `name`, from its name to its closing brace.
std::string row(const std::string& json, const std::string& name) {
    const auto start = json.find("\"name\": \"" + name + "\"");
    if (start == std::string::npos) {
        return "";
    }
    return json.substr(start, json.find('}', start) - start);
}

TEST(ThroughputSuite, SmallRunReportsEveryPassCounterStatisticAndContextEntry) {
    const std::string out = ::testing::TempDir() + "bswap_throughput_smoke.json";
    const std::string command = std::string(BSWAP_THROUGHPUT_PATH) +
                                " --benchmark_filter=/4096/ --benchmark_min_time=0.001 --benchmark_repetitions=2"
                                " --benchmark_out=" +
                                out + " --benchmark_out_format=json >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string json = read_file(out);

    std::vector<std::string> counters = {"bytes_per_second", "ticks_per_element", "bytes_per_tick", "vs_limit"};
    if (read_cpu_info().rdtscp) {
        counters.push_back("migrations");
    }
    for (const char* pass : {"swap_bytes_reference", "swap_bytes_sse2", "inplace_copy", "compiler_bswap64"}) {
        const std::string name = std::string(pass) + "/4096/manual_time";
        for (const char* statistic : {"", "_mean", "_median", "_stddev", "_cv", "_min"}) {
            const std::string text = row(json, name + statistic);
            ASSERT_FALSE(text.empty()) << "no row " << name << statistic << " in " << out;
            for (const std::string& counter : counters) {
                EXPECT_NE(text.find(json_key(counter)), std::string::npos)
                    << name << statistic << " lacks " << counter << ":\n"
                    << text;
            }
        }
    }
    for (const char* key : {"cpu_brand", "tsc_invariant", "hypervisor", "tsc_mhz", "sse2", "ssse3", "avx2", "avx512bw",
                            "caches", "read_overhead_ticks", "inplace_copy_vector_bytes"}) {
        EXPECT_NE(json.find(json_key(key)), std::string::npos) << "context lacks " << key;
    }
}

}  // namespace
