// Rows with their figures: each related to the right limit and the right one-thread row, found by
// what the rows are, whatever order they come in.
#include "throughput/measure/row_figures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void fake_swap(std::uint64_t*, std::uint32_t) {}
void fake_copy(std::uint64_t*, std::uint32_t) {}
const Pass FAKE_PASS = {"swap_bytes_fake", fake_swap, nullptr, true};
const Pass FAKE_LIMIT = {"inplace_copy", fake_copy, nullptr, false};
const Pass OTHER_PASS = {"swap_bytes_other", fake_swap, nullptr, true};
const Pass THIRD_PASS = {"swap_bytes_third", fake_swap, nullptr, true};

// A row whose every sample took `ticks` per pass (and `limit_ticks` for a limit timed beside it).
SampledRow sampled(const Row& row, double ticks, double limit_ticks = 0, const Pass* beside = nullptr) {
    SampledRow s;
    s.row = row;
    s.timed = row.pass;
    s.limit = beside;
    for (int i = 0; i < 6; ++i) {
        s.samples.push_back({ticks, 1.25, false, 1, limit_ticks});
    }
    return s;
}

const MeasuredRow& find(const std::vector<MeasuredRow>& rows, const std::string& name) {
    for (const MeasuredRow& m : rows) {
        if (m.row.name == name) {
            return m;
        }
    }
    throw std::logic_error("no row " + name);
}

// Catches a row related to the limit's row at another size or of the other phase (the one-thread
// row at 16 KiB and the one-thread sweep row at 16 KiB both run one thread), a limit matched by its
// place in the list, and a sweep row that ignores the limit timed beside it.
TEST(RowFigures, EachRowIsRelatedToTheLimitOfItsSetting) {
    const std::vector<SampledRow> rows = {
        sampled(one_thread_row(FAKE_LIMIT, 64 * 1024), 400),
        sampled(one_thread_row(FAKE_PASS, 16 * 1024), 300),
        sampled(sweep_row(FAKE_PASS, 16 * 1024, 1, false), 330, 110, &FAKE_LIMIT),
        sampled(one_thread_row(FAKE_PASS, 64 * 1024), 800),
        sampled(one_thread_row(FAKE_LIMIT, 16 * 1024), 100),
        sampled(sweep_row(FAKE_LIMIT, 16 * 1024, 1, false), 120),
    };
    double cycles_per_tick = 0;
    const std::vector<MeasuredRow> measured = measure_rows(rows, 3, cycles_per_tick);
    ASSERT_EQ(measured.size(), rows.size());
    const struct {
        const char* name;
        double vs_limit;
    } expected[] = {
        {"swap_bytes_fake/16384", 3.0},
        {"swap_bytes_fake/16384/threads:1", 3.0},
        {"swap_bytes_fake/65536", 2.0},
        {"inplace_copy/65536", 1.0},
    };
    for (const auto& e : expected) {
        for (const Figures& f : find(measured, e.name).figures.repetitions) {
            EXPECT_DOUBLE_EQ(f.vs_limit, e.vs_limit) << e.name;
        }
    }
    EXPECT_DOUBLE_EQ(cycles_per_tick, 1.25);
}

// The limit of a setting is, in each repetition, the median over its rows' copies (its own row's
// and those timed beside each row) of their least. Catches a row related to the copy's own row
// alone (on a shared host that copy can be unlucky for seconds while the row is not: AVX-512 then
// read 0.8 of the limit), a row related to the copies beside it alone (a compute-bound row's
// vs_limit then followed the copy's luck at its moments, 12% apart between two runs), a limit that
// is the least of every copy sample (past L2 it sat 5-15% under every pass at the memory's speed:
// the least of ten times the samples), and a limit row that reports other figures than the limit
// the rows were related to.
TEST(RowFigures, TheLimitIsTheMedianOverTheSettingsRowsOfTheirLeastCopySample) {
    const std::vector<SampledRow> rows = {
        sampled(one_thread_row(FAKE_LIMIT, 16 * 1024), 120),
        sampled(one_thread_row(FAKE_PASS, 16 * 1024), 300, 100, &FAKE_LIMIT),
        sampled(one_thread_row(OTHER_PASS, 16 * 1024), 240, 150, &FAKE_LIMIT),
        sampled(one_thread_row(THIRD_PASS, 16 * 1024), 360, 130, &FAKE_LIMIT),
    };
    double cycles_per_tick = 0;
    const std::vector<MeasuredRow> measured = measure_rows(rows, 3, cycles_per_tick);
    const struct {
        const char* name;
        double ticks;
        double vs_limit;
    } expected[] = {
        {"inplace_copy/16384", 120, 1.0},
        {"swap_bytes_fake/16384", 300, 2.5},
        {"swap_bytes_other/16384", 240, 2.0},
        {"swap_bytes_third/16384", 360, 3.0},
    };
    for (const auto& e : expected) {
        for (const Figures& f : find(measured, e.name).figures.repetitions) {
            EXPECT_DOUBLE_EQ(f.ticks_per_pass, e.ticks) << e.name;
            EXPECT_DOUBLE_EQ(f.vs_limit, e.vs_limit) << e.name;
        }
    }
}

// Each vector width's rows are timed beside the fastest copy no wider than themselves, apart from
// the others. The limit is the width whose copies ran fastest, and every row of the setting is held
// against it, whatever its width. Catches a
// limit taken from one width's copies alone (an xmm row held against an xmm copy where a zmm copy
// is faster, or every row against a zmm copy that a ymm copy beats, as on an Ice Lake-SP), a median
// that mixes the widths' copies, the least of the widths' medians taken in each repetition (past
// the caches that read every pass up to 1.3x the limit), and the limit's row reporting another
// width's figures.
TEST(RowFigures, TheLimitIsTheFastestOfEachWidthsCopiesTimedApart) {
    const auto of_width = [](SampledRow row, unsigned vector_bytes) {
        row.vector_bytes = vector_bytes;
        return row;
    };
    const std::vector<SampledRow> rows = {
        // the limit's own row runs the fastest copy of the trial, here a zmm one
        of_width(sampled(one_thread_row(FAKE_LIMIT, 16 * 1024), 130), 64),
        of_width(sampled(one_thread_row(FAKE_PASS, 16 * 1024), 260, 128, &FAKE_LIMIT), 64),
        // a ymm copy beside the ymm rows, timed in their own state, is faster still
        of_width(sampled(one_thread_row(OTHER_PASS, 16 * 1024), 200, 100, &FAKE_LIMIT), 32),
        of_width(sampled(one_thread_row(THIRD_PASS, 16 * 1024), 300, 104, &FAKE_LIMIT), 32),
    };
    double cycles_per_tick = 0;
    const std::vector<MeasuredRow> measured = measure_rows(rows, 3, cycles_per_tick);
    const struct {
        const char* name;
        double vs_limit;
    } expected[] = {
        {"inplace_copy/16384", 1.0},
        {"swap_bytes_fake/16384", 2.6},
        {"swap_bytes_other/16384", 2.0},
        {"swap_bytes_third/16384", 3.0},
    };
    for (const auto& e : expected) {
        for (const Figures& f : find(measured, e.name).figures.repetitions) {
            EXPECT_DOUBLE_EQ(f.vs_limit, e.vs_limit) << e.name;
        }
    }
    // The limit's row reports the limit: the ymm copies' median (the lower of 100 and 104).
    EXPECT_DOUBLE_EQ(find(measured, "inplace_copy/16384").figures.repetitions.front().ticks_per_pass, 100);
}

// Each repetition's least is the row's figure, so a repetition where the copies beside the rows
// rank differently takes its own median. Catches a median over the rows' whole samples, or the
// ranking of one repetition used for all.
TEST(RowFigures, EachRepetitionTakesItsOwnMedianRow) {
    SampledRow limit = sampled(one_thread_row(FAKE_LIMIT, 16 * 1024), 0);
    SampledRow pass = sampled(one_thread_row(FAKE_PASS, 16 * 1024), 200, 0, &FAKE_LIMIT);
    SampledRow other = sampled(one_thread_row(OTHER_PASS, 16 * 1024), 200, 0, &FAKE_LIMIT);
    // Two repetitions of three samples: repetition 0 holds samples 0, 2, 4.
    const double own[] = {100, 90, 110, 90, 120, 90};
    const double beside_pass[] = {130, 70, 130, 70, 130, 70};
    const double beside_other[] = {80, 95, 80, 95, 80, 95};
    for (std::size_t i = 0; i < 6; ++i) {
        limit.samples[i].pass_ticks = own[i];
        pass.samples[i].limit_ticks = beside_pass[i];
        other.samples[i].limit_ticks = beside_other[i];
    }
    double cycles_per_tick = 0;
    const std::vector<MeasuredRow> measured = measure_rows({limit, pass, other}, 2, cycles_per_tick);
    const std::vector<Figures>& figures = find(measured, "swap_bytes_fake/16384").figures.repetitions;
    ASSERT_EQ(figures.size(), 2U);
    EXPECT_DOUBLE_EQ(figures[0].vs_limit, 2.0);         // least copies 100, 130, 80: the median 100
    EXPECT_DOUBLE_EQ(figures[1].vs_limit, 200.0 / 90);  // 90, 70, 95: the median 90
}

// Catches the one-thread suite row taken as a sweep row's base (it runs one thread too), a shared
// buffer's efficiency not divided among its threads, and a base at another size.
TEST(RowFigures, EfficiencyIsOverThePassesOneThreadSweepRow) {
    const std::vector<SampledRow> rows = {
        sampled(one_thread_row(FAKE_PASS, 16 * 1024), 50),
        sampled(one_thread_row(FAKE_LIMIT, 16 * 1024), 50),
        sampled(sweep_row(FAKE_PASS, 16 * 1024, 4, false), 200, 1, &FAKE_LIMIT),
        sampled(sweep_row(FAKE_PASS, 16 * 1024, 1, false), 100, 1, &FAKE_LIMIT),
        sampled(sweep_row(FAKE_PASS, 1 << 28, 4, true), 300, 1, &FAKE_LIMIT),
        sampled(sweep_row(FAKE_PASS, 1 << 28, 1, true), 600, 1, &FAKE_LIMIT),
        sampled(sweep_row(FAKE_PASS, 256 * 1024, 2, false), 100, 1, &FAKE_LIMIT),
    };
    double cycles_per_tick = 0;
    std::vector<MeasuredRow> measured = measure_rows(rows, 3, cycles_per_tick);
    add_efficiency(measured);
    const struct {
        const char* name;
        std::vector<double> efficiency;
    } expected[] = {
        {"swap_bytes_fake/16384", {}},
        {"swap_bytes_fake/16384/threads:1", {1, 1, 1}},
        {"swap_bytes_fake/16384/threads:4", {0.5, 0.5, 0.5}},
        {"swap_bytes_fake/268435456/threads:4", {0.5, 0.5, 0.5}},
        {"swap_bytes_fake/262144/threads:2", {}},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(find(measured, e.name).figures.efficiency, e.efficiency) << e.name;
    }
}

}  // namespace
