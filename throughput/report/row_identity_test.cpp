// Each row's identity in the results file, added to Google Benchmark's JSON text.
#include "throughput/report/row_identity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const Pass kPass = {"swap_bytes_avx2", nullptr, nullptr, true};

// The fields of both phases, own and shared buffers: catches a sweep row written as one-thread, a
// shared buffer as own, and the thread count of a one-thread row as anything but 1.
TEST(RowIdentity, FieldsSayWhatTheRowIs) {
    EXPECT_EQ(row_identity_json(one_thread_row(kPass, 4096)),
              R"({"pass": "swap_bytes_avx2", "bytes": 4096, "threads": 1, "phase": "one_thread", "buffers": "own", )"
              R"("element_bits": 64, "placement": "in_place"})");
    EXPECT_EQ(row_identity_json(sweep_row(kPass, 268435456, 8, true)),
              R"({"pass": "swap_bytes_avx2", "bytes": 268435456, "threads": 8, "phase": "thread_sweep", )"
              R"("buffers": "shared", "element_bits": 64, "placement": "in_place"})");
}

// Every entry of a row, iterations and statistics, gets the identity right after its run_name and
// nothing else changes (catches an entry left without one, the statistic of one row given another's,
// and a missing comma); a name the suite did not measure is refused rather than written unplaced.
TEST(RowIdentity, EveryEntryGetsItsRowsIdentity) {
    const std::vector<MeasuredRow> rows = {{one_thread_row(kPass, 4096), {}}, {sweep_row(kPass, 4096, 2, false), {}}};
    const std::string json = R"({
  "benchmarks": [
    {
      "name": "swap_bytes_avx2/4096/manual_time",
      "run_name": "swap_bytes_avx2/4096/manual_time",
      "run_type": "iteration"
    },
    {
      "name": "swap_bytes_avx2/4096/threads:2/manual_time_median",
      "run_name": "swap_bytes_avx2/4096/threads:2/manual_time",
      "run_type": "aggregate"
    }
  ]
}
)";
    const Outcome<std::string> out = with_row_identities(json, rows);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, R"({
  "benchmarks": [
    {
      "name": "swap_bytes_avx2/4096/manual_time",
      "run_name": "swap_bytes_avx2/4096/manual_time",
      "row": )" + row_identity_json(rows[0].row) +
                        R"(,
      "run_type": "iteration"
    },
    {
      "name": "swap_bytes_avx2/4096/threads:2/manual_time_median",
      "run_name": "swap_bytes_avx2/4096/threads:2/manual_time",
      "row": )" + row_identity_json(rows[1].row) +
                        R"(,
      "run_type": "aggregate"
    }
  ]
}
)");
    const Outcome<std::string> stranger =
        with_row_identities(R"(      "run_name": "swap_bytes_avx2/8192/manual_time",)", rows);
    ASSERT_FALSE(stranger);
    EXPECT_EQ(stranger.error(), "the results hold a row the suite did not measure: swap_bytes_avx2/8192/manual_time");
}

}  // namespace
