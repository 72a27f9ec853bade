// The progress line's text and its pace, without a terminal or a clock.
#include "throughput/report/progress.hpp"

#include <gtest/gtest.h>

namespace {

// Percent, elapsed and time left from the rounds done (catches time left from the rounds to come
// counted as done, and a division by zero before the first round).
TEST(Progress, TextSaysPercentElapsedAndTimeLeft) {
    EXPECT_EQ(progress_text("80 rows", 0, 100, 0.4), "bswap-throughput: sampling 80 rows: 0%, 0 s");
    EXPECT_EQ(progress_text("80 rows", 25, 100, 10), "bswap-throughput: sampling 80 rows: 25%, 10 s, about 30 s left");
    EXPECT_EQ(progress_text("80 rows", 100, 100, 40), "bswap-throughput: sampling 80 rows: 100%, 40 s, about 0 s left");
    EXPECT_EQ(progress_text("no rows", 0, 0, 0), "bswap-throughput: sampling no rows: 0%, 0 s");
}

// At most one redraw a quarter of a second, however often the sampler calls (catches a redraw per
// round, which would write to the terminal thousands of times a second between samples).
TEST(Progress, RedrawsAtMostFourTimesASecond) {
    ProgressLine line("rows", false);
    int drawn = 0;
    for (int i = 0; i <= 1000; ++i) {
        drawn += line.due(i * 0.001) ? 1 : 0;  // a call every millisecond for one second
    }
    EXPECT_EQ(drawn, 5);  // at 0, 0.25, 0.5, 0.75 and 1.0 s
}

}  // namespace
