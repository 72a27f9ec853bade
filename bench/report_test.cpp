// The slowdown percentage and the report's exact bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <regex>
#include <string>

#include "bench/report.hpp"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string report_text(std::uint64_t reference_cycles, std::uint64_t sse2_cycles) {
    File file(std::tmpfile());
    EXPECT_TRUE(write_report(file.get(), reference_cycles, sse2_cycles));
    std::rewind(file.get());
    std::string text;
    for (int ch; (ch = std::fgetc(file.get())) != EOF;) {
        text.push_back(static_cast<char>(ch));
    }
    return text;
}

// Catches a divisor on the wrong side (200/100 would give -50), a lost sign, a signed conversion
// of a wrapped count (it would give 105), and a changed format.
TEST(Report, BytesMatchForKnownCycleCounts) {
    struct Case {
        std::uint64_t reference;
        std::uint64_t sse2;
        const char* expected;
    };
    const Case cases[] = {
        {200, 100, "Reference: 200 cycles\nSSE2: 100 cycles\n-100.000000% Slower\n"},
        {100, 200, "Reference: 100 cycles\nSSE2: 200 cycles\n50.000000% Slower\n"},
        {3, 7, "Reference: 3 cycles\nSSE2: 7 cycles\n57.142857% Slower\n"},
        {12345, 12345, "Reference: 12345 cycles\nSSE2: 12345 cycles\n0.000000% Slower\n"},
        // A zero SSE2 count is printed as it comes: 100 - infinity.
        {5, 0, "Reference: 5 cycles\nSSE2: 0 cycles\n-inf% Slower\n"},
        // An end reading of 5 after a start of 10 wraps to 2^64 - 5, a huge positive count.
        {5 - std::uint64_t{10}, 100,
         "Reference: 18446744073709551611 cycles\nSSE2: 100 cycles\n-18446744073709551616.000000% Slower\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(report_text(c.reference, c.sse2), c.expected) << "reference " << c.reference << ", SSE2 " << c.sse2;
    }
}

// Both counts zero: 0/0 is NaN and must not trap; the line holds whatever %f writes for NaN.
TEST(Report, BothCountsZeroGiveNotANumber) {
    EXPECT_TRUE(std::isnan(slowdown_percentage(0, 0)));
    const std::string text = report_text(0, 0);
    EXPECT_TRUE(std::regex_match(text, std::regex("Reference: 0 cycles\nSSE2: 0 cycles\n-?nan% Slower\n"))) << text;
}

// Counts of 2^63 and more are unsigned: converted as signed they would flip the sign of the ratio.
TEST(SlowdownPercentage, CountsAboveTwoToThe63AreConvertedAsPositive) {
    const std::uint64_t top = std::uint64_t{1} << 63;
    EXPECT_EQ(slowdown_percentage(top, top >> 1), -100.0);
    EXPECT_EQ(slowdown_percentage(top + (top >> 1), top), -50.0);
}

// A full device must come back as a failure, not be lost in the stream's buffer.
TEST(Report, WriteToFullDeviceIsReportedAsFailure) {
    File full(std::fopen("/dev/full", "w"));
    ASSERT_NE(full, nullptr) << "no /dev/full";
    errno = 0;
    EXPECT_FALSE(write_report(full.get(), 200, 100));
    EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
