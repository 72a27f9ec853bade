// Each row's identity in the results file, with the size class its bytes stand for.
#include "throughput/report/row_identity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const Pass kPass = {"swap_bytes_avx2", nullptr, nullptr, true};

constexpr std::size_t KiB = std::size_t{1} << 10;
constexpr std::size_t MiB = std::size_t{1} << 20;

// The fields of both phases, own and shared buffers: catches a sweep row written as one-thread, a
// shared buffer as own, and the thread count of a one-thread row as anything but 1.
TEST(RowIdentity, FieldsSayWhatTheRowIs) {
    SizeClasses classes;
    classes.inside[1] = 4096;
    classes.beyond = 268435456;
    EXPECT_EQ(row_identity_json(one_thread_row(kPass, 4096), classes),
              R"({"pass": "swap_bytes_avx2", "bytes": 4096, "threads": 1, "phase": "one_thread", "buffers": "own", )"
              R"("element_bits": 64, "placement": "in_place", "size_class": "L1"})");
    EXPECT_EQ(row_identity_json(sweep_row(kPass, 268435456, 8, true), classes),
              R"({"pass": "swap_bytes_avx2", "bytes": 268435456, "threads": 8, "phase": "thread_sweep", )"
              R"("buffers": "shared", "element_bits": 64, "placement": "in_place", "size_class": "beyond"})");
    EXPECT_EQ(row_identity_json(one_thread_row(kPass, 8192), classes),
              R"({"pass": "swap_bytes_avx2", "bytes": 8192, "threads": 1, "phase": "one_thread", "buffers": "own", )"
              R"("element_bits": 64, "placement": "in_place", "size_class": "none"})");
    // A small call says the bytes each call swaps.
    EXPECT_EQ(row_identity_json(one_thread_row(kPass, 256), classes),
              R"({"pass": "swap_bytes_avx2", "bytes": 256, "threads": 1, "phase": "one_thread", "buffers": "own", )"
              R"("element_bits": 64, "placement": "in_place", "size_class": "none", "call_bytes": 256})");
}

// The classes come from the one-thread rows' sizes only, and a sweep row takes the class of its
// bytes among them (catches classes made of the sweep's sizes too, and a row left out of the map).
// An L4 is no class of the verdict's: beyond is twice the L3 (the summary's rule). A small call
// stands for no level and takes no part in the classes: with 2 KiB the only size in the L1, the L1
// has no class.
TEST(RowIdentity, ClassesComeFromTheOneThreadSizes) {
    const std::vector<CacheLevel> caches = {{1, 32 * KiB}, {2, 512 * KiB}, {3, 32 * MiB}, {4, 128 * MiB}};
    const std::vector<MeasuredRow> rows = {
        {one_thread_row(kPass, 2 * KiB), {}},       {one_thread_row(kPass, 4 * KiB), {}},
        {one_thread_row(kPass, 16 * KiB), {}},      {one_thread_row(kPass, 64 * MiB), {}},
        {sweep_row(kPass, 16 * KiB, 2, false), {}}, {sweep_row(kPass, 8 * KiB, 2, false), {}}};
    const std::map<std::string, std::string> identities = row_identities(rows, caches);
    ASSERT_EQ(identities.size(), rows.size());
    const auto class_of = [&identities](const std::string& name) {
        const std::string& json = identities.at(name);
        const std::size_t at = json.find("\"size_class\": \"") + 15;
        return json.substr(at, json.find('"', at) - at);
    };
    EXPECT_EQ(class_of("swap_bytes_avx2/2048/manual_time"), "none");
    EXPECT_EQ(class_of("swap_bytes_avx2/4096/manual_time"), "none");
    EXPECT_EQ(class_of("swap_bytes_avx2/16384/manual_time"), "L1");
    EXPECT_EQ(class_of("swap_bytes_avx2/67108864/manual_time"), "beyond");
    EXPECT_EQ(class_of("swap_bytes_avx2/16384/threads:2/manual_time"), "L1");
    EXPECT_EQ(class_of("swap_bytes_avx2/8192/threads:2/manual_time"), "none");
    const std::map<std::string, std::string> calls =
        row_identities({{one_thread_row(kPass, 2 * KiB), {}}, {one_thread_row(kPass, 64 * MiB), {}}}, caches);
    EXPECT_NE(calls.at("swap_bytes_avx2/2048/manual_time").find(R"("size_class": "none")"), std::string::npos);
}

}  // namespace
