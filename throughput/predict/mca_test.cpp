// llvm-mca predictions: the loop taken from objdump's listing, llvm-mca's summary, the choice of
// model, and the whole chain on the built bswap-bench.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kernels/kernels.hpp"
#include "testing/test_data.hpp"
#include "throughput/predict/mca.hpp"

namespace {

struct LoopCase {
    const char* symbol;
    const char* expected;
};

const LoopCase kLoopCases[] = {
    {"fixture_avx2",
     "# fixture_avx2: main loop, 0x1040 to 0x1067, 9 instructions\n"
     ".Lloop:\n"
     "\tvmovdqa (%rdi),%ymm0\n"
     "\tvmovdqa 0x20(%rdi),%ymm1\n"
     "\tvpshufb %ymm5,%ymm0,%ymm0\n"
     "\tvpshufb 0xfa9(%rip),%ymm1,%ymm1\n"
     "\tvmovdqa %ymm0,(%rdi)\n"
     "\tvmovdqa %ymm1,0x20(%rdi)\n"
     "\tlea 0x40(%rdi),%rdi\n"
     "\tsub $0x1,%ecx\n"
     "\tjne .Lloop\n"},
    {"fixture_avx512",
     "# fixture_avx512: main loop, 0x10b0 to 0x10ce, 7 instructions\n"
     ".Lloop:\n"
     "\tvmovdqa64 (%rdi),%zmm0\n"
     "\tvpshufb %zmm5,%zmm0,%zmm0\n"
     "\tvmovdqu8 %zmm0,(%rdi){%k1}\n"
     "\tvmovdqa64 %zmm0,(%rdi)\n"
     "\tadd $0x40,%rdi\n"
     "\tdec %ecx\n"
     "\tjne .Lloop\n"},
    {"fixture_branchy",
     "# fixture_branchy: main loop, 0x10e4 to 0x10fe, 10 instructions\n"
     ".Lloop:\n"
     "\tmov (%rdi),%rax\n"
     "\ttest %rax,%rax\n"
     "\tje .L10ef\n"
     "\tbswap %rax\n"
     ".L10ef:\n"
     "\tmov %rax,(%rdi)\n"
     "\tcmp $0xffffffffffffffff,%rax\n"
     "\tje .Lexit\n"
     "\tadd $0x8,%rdi\n"
     "\tdec %esi\n"
     "\tjne .Lloop\n"
     ".Lexit:\n"},
};

// The largest loop of each function, as llvm-mca source: catches picking the head or tail loop
// instead of the main one, keeping padding NOPs, objdump's "# <SHUF>" notes or addresses, leaving a
// numeric branch target, and reading past the function into the next one.
TEST(McaLoopSource, IsTheLargestLoopWithLabelsForItsBranches) {
    for (const LoopCase& c : kLoopCases) {
        std::string why;
        const auto source = mca_loop_source(objdump_fixture_listing(), c.symbol, &why);
        ASSERT_TRUE(source.has_value()) << c.symbol << ": " << why;
        EXPECT_EQ(*source, c.expected) << c.symbol;
    }
}

struct NoLoopCase {
    const char* symbol;
    const char* reason_contains;
};

// No loop to give: catches taking a backward jump into another function (fixture_noloop jumps to
// fixture_avx2) for a loop, or a missing symbol for an empty loop.
TEST(McaLoopSource, SaysWhyThereIsNoLoop) {
    const NoLoopCase cases[] = {
        {"fixture_noloop", "no loop"},
        {"fixture_missing", "no function fixture_missing"},
        {"fixture_avx", "no function fixture_avx"},  // a prefix of fixture_avx2 is not that function
    };
    for (const NoLoopCase& c : cases) {
        std::string why;
        const auto source = mca_loop_source(objdump_fixture_listing(), c.symbol, &why);
        EXPECT_FALSE(source.has_value()) << c.symbol << " gave:\n" << source.value_or("");
        EXPECT_NE(why.find(c.reason_contains), std::string::npos)
            << c.symbol << ": expected a reason with \"" << c.reason_contains << "\", got \"" << why << "\"";
    }
}

// llvm-mca 14's summary for swap_bytes_sse2's block loop on znver3.
constexpr const char* kSse2Summary =
    "Iterations:        500\n"
    "Instructions:      33000\n"
    "Total Cycles:      5518\n"
    "Total uOps:        33000\n"
    "\n"
    "Dispatch Width:    6\n"
    "uOps Per Cycle:    5.98\n"
    "IPC:               5.98\n"
    "Block RThroughput: 11.0\n";

// Cycles per iteration are Total Cycles over Iterations: catches reading the wrong field (Block
// RThroughput, Instructions) or an integer division.
TEST(McaSummary, CyclesPerIterationAreTotalCyclesOverIterations) {
    std::string why;
    const auto summary = mca_summary_from_output(kSse2Summary, &why);
    ASSERT_TRUE(summary.has_value()) << why;
    EXPECT_EQ(summary->iterations, 500u);
    EXPECT_EQ(summary->total_cycles, 5518u);
    EXPECT_DOUBLE_EQ(summary->cycles_per_iteration, 5518.0 / 500.0);
    ASSERT_TRUE(summary->block_rthroughput.has_value());
    EXPECT_DOUBLE_EQ(*summary->block_rthroughput, 11.0);
}

// Output without a usable summary is an error, not a figure: catches a zero or missing field
// turning into 0, infinity or NaN cycles.
TEST(McaSummary, RejectsOutputWithoutAUsableSummary) {
    const char* const outputs[] = {
        "error: no assembly instructions found.\n",
        "Iterations:        500\nInstructions:      33000\n",
        "Iterations:        0\nTotal Cycles:      0\n",
        "Iterations:        many\nTotal Cycles:      5518\n",
    };
    for (const char* output : outputs) {
        std::string why;
        const auto summary = mca_summary_from_output(output, &why);
        EXPECT_FALSE(summary.has_value()) << "input:\n" << output << "gave " << summary->cycles_per_iteration;
        EXPECT_FALSE(why.empty()) << "input:\n" << output;
    }
}

constexpr const char* kVersionHead =
    "Debian LLVM version 14.0.6\n"
    "  Optimized build.\n"
    "  Default target: x86_64-pc-linux-gnu\n";

struct ModelCase {
    const char* host_line;
    const char* expected;         // nullptr: no model
    const char* reason_contains;  // when there is none
};

// The host CPU LLVM detects, if this llvm-mca has it: catches accepting "generic", a CPU that is
// newer than the LLVM, or a name that is only a feature (x87), and failing on a listed one.
TEST(McaModel, IsTheDetectedHostCpuWhenLlvmMcaListsIt) {
    const std::string help = read_test_data("llvm_mca_14_cpu_help.txt");
    const ModelCase cases[] = {
        {"  Host CPU: znver3\n", "znver3", nullptr},
        {"  Host CPU: skylake-avx512\n", "skylake-avx512", nullptr},
        {"  Host CPU: generic\n", nullptr, "Host CPU: generic"},
        {"  Host CPU: znver5\n", nullptr, "no model for this processor (Host CPU: znver5)"},
        {"  Host CPU: x87\n", nullptr, "no model for this processor (Host CPU: x87)"},
        {"", nullptr, "names no host CPU"},
    };
    for (const ModelCase& c : cases) {
        const std::string version = std::string(kVersionHead) + c.host_line;
        std::string why;
        const auto model = mca_model_from_tool_output(version, help, &why);
        if (c.expected != nullptr) {
            EXPECT_EQ(model.value_or("(none: " + why + ")"), c.expected) << "host line: " << c.host_line;
        } else {
            EXPECT_FALSE(model.has_value()) << "host line: " << c.host_line << " gave " << *model;
            EXPECT_NE(why.find(c.reason_contains), std::string::npos)
                << "host line: " << c.host_line << " expected a reason with \"" << c.reason_contains << "\", got \""
                << why << "\"";
        }
    }
}

// llvm-mca takes the loops as extracted, in objdump's spelling of zmm, mask registers, RIP-relative
// operands and labels: catches a syntax it rejects. A fixed model, one that has AVX-512BW and MOVBE.
TEST(McaRealTools, AcceptsTheExtractedLoops) {
    std::string why;
    if (!find_llvm_mca(&why)) {
        GTEST_SKIP() << why;
    }
    for (const LoopCase& c : kLoopCases) {
        const auto summary = run_llvm_mca(c.expected, "skylake-avx512", &why);
        ASSERT_TRUE(summary.has_value()) << c.symbol << ": " << why << "\nsource:\n" << c.expected;
        EXPECT_GT(summary->cycles_per_iteration, 0.0) << c.symbol;
    }
}

// The whole chain on the built program, on this machine's model: catches a break anywhere between
// objdump and llvm-mca's summary, and a loop other than the 8-element block loop (the scalar tail
// alone would give about 2 cycles, the whole function far more than 40).
TEST(McaRealTools, PredictsAPlausibleFigureForTheBuiltSse2Kernel) {
    std::string why;
    const auto model = mca_model(&why);
    if (!model) {
        GTEST_SKIP() << why;
    }
    const auto cycles = predict_cycles_per_iteration(BSWAP_BENCH_PATH, "swap_bytes_sse2", *model, &why);
    ASSERT_TRUE(cycles.has_value()) << why;
    EXPECT_TRUE(std::isfinite(*cycles)) << *cycles;
    EXPECT_GE(*cycles, 2.0) << "model " << *model;
    EXPECT_LE(*cycles, 40.0) << "model " << *model;
}

// The suite asks about its own binary as /proc/self/exe; this test links the same assembly, so the
// figure must be bswap-bench's: catches objdump being handed /proc/self/exe, which is objdump itself.
TEST(McaRealTools, ReadsTheCallersOwnBinaryThroughProcSelfExe) {
    std::string why;
    const auto model = mca_model(&why);
    if (!model) {
        GTEST_SKIP() << why;
    }
    volatile KernelFunction keep = swap_bytes_sse2;  // so that the linker keeps the kernel in this binary
    (void)keep;
    const auto own = predict_cycles_per_iteration("/proc/self/exe", "swap_bytes_sse2", *model, &why);
    ASSERT_TRUE(own.has_value()) << why;
    const auto built = predict_cycles_per_iteration(BSWAP_BENCH_PATH, "swap_bytes_sse2", *model, &why);
    ASSERT_TRUE(built.has_value()) << why;
    EXPECT_DOUBLE_EQ(*own, *built);
}

// Failures come back as one line naming what is missing: catches a missing file or symbol being
// reported as "no loop", or not at all.
TEST(McaRealTools, SaysWhyThereIsNoPrediction) {
    struct Case {
        std::string binary;
        const char* symbol;
        const char* reason_contains;
    };
    const Case cases[] = {
        {BSWAP_BENCH_PATH, "no_such_kernel", "no function no_such_kernel"},
        {std::string(BSWAP_BENCH_PATH) + ".missing", "swap_bytes_sse2", "No such file"},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto cycles = predict_cycles_per_iteration(c.binary, c.symbol, "znver3", &why);
        EXPECT_FALSE(cycles.has_value()) << c.binary << " " << c.symbol << " gave " << *cycles;
        EXPECT_NE(why.find(c.reason_contains), std::string::npos)
            << c.binary << " " << c.symbol << ": expected a reason with \"" << c.reason_contains << "\", got \"" << why
            << "\"";
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    }
}

}  // namespace
