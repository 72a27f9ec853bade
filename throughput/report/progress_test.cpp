// The progress line's text and its pace, without a terminal or a clock.
#include "throughput/report/progress.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Percent, elapsed and time left (catches a division by zero before the first round, and time left
// shown where there is nothing to go by).
TEST(Progress, TextSaysPercentElapsedAndTimeLeft) {
    EXPECT_EQ(progress_text("80 rows", 0, 0.4, std::nullopt), "bswap-throughput: sampling 80 rows: 0%, 0 s");
    EXPECT_EQ(progress_text("80 rows", 0.25, 10, 30.0),
              "bswap-throughput: sampling 80 rows: 25%, 10 s, about 30 s left");
    EXPECT_EQ(progress_text("80 rows", 1, 40, 0.0), "bswap-throughput: sampling 80 rows: 100%, 40 s, about 0 s left");
    EXPECT_EQ(seconds_left({}, 0, 0, 0, 0), std::nullopt);
    EXPECT_EQ(seconds_left({60, 40}, 0, 0, 0, 0), std::nullopt);
}

// The time left over two phases, planned 60 s and 40 s. Catches the later phase left out of the time
// left (a run a quarter in that said "about 45 s left" with 75 to go), the later phase taken at its
// plan when the run has been slower than planned, the current phase's own pace ignored for the
// run's, and a phase's first rounds taken alone (a sweep whose first rounds were cold once said
// 1385 s left with 250 to go).
TEST(Progress, TimeLeftCountsLaterPhasesAtTheRunsPace) {
    const std::vector<double> planned = {60, 40};
    struct Case {
        std::size_t phase;
        double fraction, phase_elapsed, elapsed;
        double left;
    };
    const Case cases[] = {
        {0, 0.25, 15, 15, 45 + 40},  // on plan: the rest of this phase, then the next as planned
        {1, 0.05, 20, 80, 0.5 * 380 + 0.5 * 40 * 0.95 * 80 / 62},  // half settled: its own pace and the run's
        {1, 0.1, 20, 80, 180},                                     // settled: its own pace alone
        {0, 0.25, 30, 30, 90 + 80},                                // twice as slow as planned: the next phase too
        {0, 1.0, 60, 60, 40},                                      // the first phase done on plan
        {1, 0.0, 0, 120, 80},   // the second not begun: its plan at the run's pace so far (2x)
        {1, 0.5, 60, 120, 60},  // half of it done in 60 s: its own pace, whatever the first's
        {1, 1.0, 40, 100, 0},
    };
    for (const Case& c : cases) {
        const std::optional<double> left = seconds_left(planned, c.phase, c.fraction, c.phase_elapsed, c.elapsed);
        ASSERT_TRUE(left.has_value());
        EXPECT_DOUBLE_EQ(*left, c.left) << "phase " << c.phase << " at " << c.fraction << " after " << c.elapsed
                                        << " s";
    }
    EXPECT_DOUBLE_EQ(work_done(planned, 0, 0.5), 0.3);
    EXPECT_DOUBLE_EQ(work_done(planned, 1, 0.5), 0.8);
}

// At most one redraw a quarter of a second, however often the sampler calls (catches a redraw per
// round, which would write to the terminal thousands of times a second between samples).
TEST(Progress, RedrawsAtMostFourTimesASecond) {
    ProgressLine line("rows", {1}, false);
    int drawn = 0;
    for (int i = 0; i <= 1000; ++i) {
        drawn += line.due(i * 0.001) ? 1 : 0;  // a call every millisecond for one second
    }
    EXPECT_EQ(drawn, 5);  // at 0, 0.25, 0.5, 0.75 and 1.0 s
}

// A short run's first line said "about 41 s left" for 0.7 s of work: the time spent setting up
// before the first round counted in the pace. Catches an estimate on the first line, and a pace
// taken from the start rather than from the first update.
TEST(Progress, TimeLeftIsPacedFromTheFirstUpdate) {
    ProgressLine line("rows", {10}, false);
    line.begin_phase(0);
    EXPECT_EQ(line.left_at(5.0, 0.01), std::nullopt);  // 5 s of setup, then the first round
    // Half the phase done 0.5 s after the first update: about 0.5 s left, not 5.
    const std::optional<double> left = line.left_at(5.5, 0.5);
    ASSERT_TRUE(left);
    EXPECT_LT(*left, 1.0);
    EXPECT_GT(*left, 0.2);
}

// On a narrow terminal a line that wrapped left a line behind at each redraw; TERM=dumb got escape
// sequences. Catches the text not cut to the columns, a shorter line leaving the end of a longer
// one, and any escape character.
TEST(Progress, RedrawFitsTheTerminalAndUsesNoEscapes) {
    const struct {
        const char* text;
        std::size_t previous;
        std::size_t columns;
        const char* expected;
    } cases[] = {
        {"abcdef", 0, 80, "\rabcdef"}, {"abcdef", 0, 5, "\rabcd"},    {"abc", 6, 80, "\rabc   \rabc"},
        {"abc", 40, 5, "\rabc \rabc"}, {"abcdef", 3, 20, "\rabcdef"}, {"abcdef", 0, 1, "\r"},
    };
    for (const auto& c : cases) {
        const std::string line = redraw(c.text, c.previous, c.columns);
        EXPECT_EQ(line, c.expected) << c.text << " over " << c.previous << " in " << c.columns << " columns";
        EXPECT_EQ(line.find('\033'), std::string::npos);
    }
}

}  // namespace
