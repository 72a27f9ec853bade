// The suite's command line: what each of its own flags sets, what is left for Google Benchmark,
// and the one line said for each bad value. (suite_test.py runs the program on a few of these; here
// every form is parsed without running anything.)
#include "throughput/report/options.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernels/choice.hpp"

extern char** environ;

namespace {

// An argv of "bswap-throughput" and `args`, with room for parse_options's closing null.
class Argv {
public:
    explicit Argv(std::vector<std::string> args) : strings_(std::move(args)) {
        strings_.insert(strings_.begin(), "bswap-throughput");
        for (std::string& s : strings_) {
            pointers_.push_back(s.data());
        }
        pointers_.push_back(nullptr);
        argc_ = static_cast<int>(strings_.size());
    }
    int& argc() { return argc_; }
    char** argv() { return pointers_.data(); }
    std::vector<std::string> left() const {
        std::vector<std::string> out;
        for (int i = 1; i < argc_; ++i) {
            out.emplace_back(pointers_[static_cast<std::size_t>(i)]);
        }
        return out;
    }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
    int argc_ = 0;
};

// The environment without the library's variables and BSWAP_KERNEL, put back afterwards.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            if (name.rfind("BENCHMARK_", 0) == 0 || name == KERNEL_OVERRIDE_VARIABLE) {
                saved_.emplace_back(name, text.substr(name.size() + 1));
            }
        }
        for (const auto& [name, value] : saved_) {
            unsetenv(name.c_str());
        }
    }
    void TearDown() override {
        unsetenv(KERNEL_OVERRIDE_VARIABLE);
        unsetenv("BENCHMARK_MIN_WARMUP_TIME");
        for (const auto& [name, value] : saved_) {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }

    // Parses `args` into `options`; the failure's message, or "" when they parse.
    static std::string parse(std::vector<std::string> args, SuiteOptions& options, std::vector<std::string>* left) {
        Argv argv(std::move(args));
        const Status parsed = parse_options(argv.argc(), argv.argv(), options);
        EXPECT_EQ(argv.argv()[argv.argc()], nullptr) << "argv is not closed by a null";
        if (left != nullptr) {
            *left = argv.left();
        }
        return parsed ? "" : parsed.error();
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

// Each accepted form of the suite's own flags sets what it says, at the ends of each range: catches
// an off-by-one at a limit, "none" read as processor 0, the "s" of later Google Benchmark releases
// refused, and the library's aggregate flags left on where the suite writes the file itself.
TEST_F(OptionsTest, EachGoodFlagSetsItsOption) {
    struct Case {
        const char* arg;
        void (*check)(const SuiteOptions&);
    };
    const Case cases[] = {
        {"--benchmark_repetitions=1", [](const SuiteOptions& o) { EXPECT_EQ(o.repetitions, 1u); }},
        {"--benchmark_repetitions=1000", [](const SuiteOptions& o) { EXPECT_EQ(o.repetitions, 1000u); }},
        {"--benchmark_min_time=0.25", [](const SuiteOptions& o) { EXPECT_DOUBLE_EQ(o.min_time, 0.25); }},
        {"--benchmark_min_time=0.005s", [](const SuiteOptions& o) { EXPECT_DOUBLE_EQ(o.min_time, 0.005); }},
        {"--benchmark_min_time=10", [](const SuiteOptions& o) { EXPECT_DOUBLE_EQ(o.min_time, 10.0); }},
        {"--benchmark_min_time=2e-3", [](const SuiteOptions& o) { EXPECT_DOUBLE_EQ(o.min_time, 0.002); }},
        {"--pin_cpu=0",
         [](const SuiteOptions& o) {
             EXPECT_TRUE(o.pin);
             EXPECT_EQ(o.pin_cpu, 0);
         }},
        {"--pin_cpu=1023", [](const SuiteOptions& o) { EXPECT_EQ(o.pin_cpu, 1023); }},
        {"--pin_cpu=none",
         [](const SuiteOptions& o) {
             EXPECT_FALSE(o.pin);
             EXPECT_EQ(o.pin_cpu, std::nullopt);
         }},
        {"--benchmark_out=r.json",
         [](const SuiteOptions& o) {
             EXPECT_EQ(o.out_path, "r.json");
             EXPECT_EQ(o.out_format, "json");
         }},
        {"--benchmark_out_format=console",
         [](const SuiteOptions& o) {
             EXPECT_EQ(o.out_format, "console");
             EXPECT_EQ(o.out_path, "");
         }},
        {"--benchmark_display_aggregates_only", [](const SuiteOptions& o) { EXPECT_TRUE(o.display_aggregates_only); }},
        {"--benchmark_report_aggregates_only=Yes",
         [](const SuiteOptions& o) { EXPECT_TRUE(o.report_aggregates_only); }},
        {"--benchmark_report_aggregates_only=off",
         [](const SuiteOptions& o) { EXPECT_FALSE(o.report_aggregates_only); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        SuiteOptions options;
        std::vector<std::string> left;
        ASSERT_EQ(parse({c.arg}, options, &left), "");
        c.check(options);
        EXPECT_TRUE(left.empty()) << "passed on to the library: " << ::testing::PrintToString(left);
    }
}

// Flags of the library's that the suite only checks are passed on in their order, and names that
// merely begin like one of the suite's flags are not taken for it: catches "--pin_cpus=3" read as
// --pin_cpu, the library's list flag read but not passed on, and argv compacted out of order.
TEST_F(OptionsTest, LeavesTheLibrarysFlagsInOrder) {
    SuiteOptions options;
    std::vector<std::string> left;
    ASSERT_EQ(parse({"--benchmark_filter=sse2", "--pin_cpus=3", "--benchmark_repetitions=4", "--benchmark_list_tests",
                     "--benchmark_format=csv", "--benchmark_min_time=0.5", "--benchmark_context=site=lab,run=2"},
                    options, &left),
              "");
    EXPECT_EQ(left, (std::vector<std::string>{"--benchmark_filter=sse2", "--pin_cpus=3", "--benchmark_list_tests",
                                              "--benchmark_format=csv", "--benchmark_context=site=lab,run=2"}));
    EXPECT_TRUE(options.list_tests);
    EXPECT_EQ(options.pin_cpu, std::nullopt);
    EXPECT_EQ(options.repetitions, 4u);
    EXPECT_DOUBLE_EQ(options.min_time, 0.5);
}

// The last --pin_cpu counts, as the library's flags and every other flag here: catches a
// "--pin_cpu=none" that an earlier or later processor number did not undo or override.
TEST_F(OptionsTest, TheLastPinCpuCounts) {
    const struct {
        std::vector<std::string> args;
        bool pin;
        std::optional<int> cpu;
    } cases[] = {
        {{"--pin_cpu=none", "--pin_cpu=12"}, true, 12},
        {{"--pin_cpu=12", "--pin_cpu=none"}, false, std::nullopt},
        {{"--pin_cpu=3", "--pin_cpu=5"}, true, 5},
        {{"--pin_cpu=none", "--pin_cpu=none"}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SuiteOptions options;
        ASSERT_EQ(parse(c.args, options, nullptr), "") << c.args[0] << " " << c.args[1];
        EXPECT_EQ(options.pin, c.pin) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(options.pin_cpu, c.cpu) << c.args[0] << " " << c.args[1];
    }
}

// Each bad value is refused with one line that names the flag, the value and what is accepted:
// catches a value clamped or wrapped into range (-1 repetitions, processor 4096 taken as 0), a
// number read from its first digits ("3x"), a non-finite time, and the flags the suite does by
// itself accepted and then ignored.
TEST_F(OptionsTest, EachBadValueIsOneClearLine) {
    const std::string booleans = "true or false (also yes, no, on, off, 1, 0; no value is true)";
    const std::string times = "seconds, finite, above 0 and at most 10 (e.g. 0.005 or 0.005s)";
    const std::string processors = "a processor number from 0 to 1023, or none";
    const std::string by_itself = "not used by this suite: it warms up, interleaves and counts cycles by itself";
    const std::pair<const char*, std::string> cases[] = {
        {"--benchmark_repetitions=1001", "--benchmark_repetitions=1001: a whole number from 1 to 1000"},
        {"--benchmark_repetitions=3x", "--benchmark_repetitions=3x: a whole number from 1 to 1000"},
        {"--benchmark_repetitions=", "--benchmark_repetitions=: a whole number from 1 to 1000"},
        {"--benchmark_repetitions=99999999999999999999",
         "--benchmark_repetitions=99999999999999999999: a whole "
         "number from 1 to 1000"},
        {"--benchmark_min_time=10.5", "--benchmark_min_time=10.5: " + times},
        {"--benchmark_min_time=-0.1", "--benchmark_min_time=-0.1: " + times},
        {"--benchmark_min_time=inf", "--benchmark_min_time=inf: " + times},
        {"--benchmark_min_time=1e999", "--benchmark_min_time=1e999: " + times},
        {"--benchmark_min_time=0.1ss", "--benchmark_min_time=0.1ss: " + times},
        {"--benchmark_min_time=100x", "--benchmark_min_time=100x: " + times},
        {"--pin_cpu=1024", "--pin_cpu=1024: " + processors},
        {"--pin_cpu=-1", "--pin_cpu=-1: " + processors},
        {"--pin_cpu", "--pin_cpu=: " + processors},
        {"--pin_cpu=all", "--pin_cpu=all: " + processors},
        {"--benchmark_out=", "--benchmark_out=: a file name"},
        {"--benchmark_out_format=csv", "--benchmark_out_format=csv: one of json, console"},
        {"--benchmark_report_aggregates_only=maybe", "--benchmark_report_aggregates_only=maybe: " + booleans},
        {"--benchmark_min_warmup_time=1", "--benchmark_min_warmup_time=1: " + by_itself},
        {"--benchmark_enable_random_interleaving=true", "--benchmark_enable_random_interleaving=true: " + by_itself},
        {"--benchmark_perf_counters=CYCLES", "--benchmark_perf_counters=CYCLES: " + by_itself},
        {"--benchmark_context=", "--benchmark_context=: key=value pairs separated by commas"},
        {"--benchmark_context=a=1,", "--benchmark_context=a=1,: key=value pairs separated by commas"},
        {"--benchmark_context=tsc_mhz=1",
         "--benchmark_context=tsc_mhz=1: \"tsc_mhz\" is a fact the run records "
         "itself"},
    };
    for (const auto& [arg, message] : cases) {
        SuiteOptions options;
        EXPECT_EQ(parse({"--benchmark_filter=x", arg}, options, nullptr), message) << arg;
    }
}

// The library would read its flags from the environment behind the suite's checks, and BSWAP_KERNEL
// names the entry point's kernel: an empty one is no choice, a name the entry point cannot use is
// refused. Catches BSWAP_KERNEL= refused as an unknown kernel, or a refusal that does not say how to
// give the flag instead.
TEST_F(OptionsTest, RefusesWhatTheEnvironmentWouldSetBehindTheSuite) {
    struct Case {
        const char* variable;
        const char* value;
        std::string message;
    };
    const Case cases[] = {
        {KERNEL_OVERRIDE_VARIABLE, "", ""},
        {KERNEL_OVERRIDE_VARIABLE, "swap_bytes_reference", ""},
        {KERNEL_OVERRIDE_VARIABLE, "reference",
         "BSWAP_KERNEL=\"reference\": no kernel or level has that name (the levels: scalar, ssse3, avx2, avx512; "
         "the kernels: swap_bytes_reference, swap_bytes_sse2, swap_bytes_bswap64, swap_bytes_movbe, "
         "swap_bytes_ssse3, swap_bytes_avx2, swap_bytes_avx512, or one of another width or placement, such as "
         "copy16_avx2 or swap64_avx2; any case)"},
        // Quoted, escaped and cut short as the library's own line shows it.
        {KERNEL_OVERRIDE_VARIABLE, " avx2\r\x1b[2J",
         "BSWAP_KERNEL=\" avx2\\x0d\\x1b[2J\": no kernel or level has that name (the levels: scalar, ssse3, "
         "avx2, avx512; the kernels: swap_bytes_reference, swap_bytes_sse2, swap_bytes_bswap64, swap_bytes_movbe, "
         "swap_bytes_ssse3, swap_bytes_avx2, swap_bytes_avx512, or one of another width or placement, such as "
         "copy16_avx2 or swap64_avx2; any case)"},
        {"BENCHMARK_MIN_WARMUP_TIME", "1",
         "BENCHMARK_MIN_WARMUP_TIME is set in the environment: this suite takes its flags from the command line "
         "only; unset it and give --benchmark_min_warmup_time=... instead"},
    };
    for (const Case& c : cases) {
        setenv(c.variable, c.value, 1);
        SuiteOptions options;
        EXPECT_EQ(parse({"--benchmark_repetitions=2"}, options, nullptr), c.message) << c.variable << "=" << c.value;
        unsetenv(c.variable);
    }
}

}  // namespace
