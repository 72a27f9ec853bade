// llvm-mca predictions: the loop taken from objdump's listing, llvm-mca's summary, the choice of
// tool and of model, and the whole chain on the built bswap-bench.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kernels/kernels.hpp"
#include "testing/test_data.hpp"
#include "throughput/predict/mca.hpp"

namespace {

struct LoopCase {
    const char* symbol;
    const char* expected;
};

const LoopCase LOOP_CASES[] = {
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
    for (const LoopCase& c : LOOP_CASES) {
        const auto source = mca_loop_source(objdump_fixture_listing(), c.symbol);
        ASSERT_TRUE(source) << c.symbol << ": " << source.error();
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
        const auto source = mca_loop_source(objdump_fixture_listing(), c.symbol);
        EXPECT_FALSE(source) << c.symbol << " gave:\n" << *source;
        EXPECT_NE(source.error().find(c.reason_contains), std::string::npos)
            << c.symbol << ": expected a reason with \"" << c.reason_contains << "\", got \"" << source.error() << "\"";
    }
}

// llvm-mca 14's summary for swap_bytes_sse2's block loop on znver3.
constexpr const char* SSE2_SUMMARY =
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
    const auto summary = mca_summary_from_output(SSE2_SUMMARY);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->iterations, 500u);
    EXPECT_EQ(summary->total_cycles, 5518u);
    EXPECT_DOUBLE_EQ(summary->cycles_per_iteration, 5518.0 / 500.0);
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
        const auto summary = mca_summary_from_output(output);
        EXPECT_FALSE(summary) << "input:\n" << output << "gave " << summary->cycles_per_iteration;
        EXPECT_FALSE(summary.error().empty()) << "input:\n" << output;
    }
}

// Which llvm-mca: catches the plain name taken before a numbered one, a string comparison of the
// numbers (9 above 10), a fixed range of numbers, a later PATH entry winning a tie, odd names taken
// for a version, and the /usr/lib fallback taken before anything on PATH.
TEST(FindLlvmMca, ChoosesTheNewestInstalled) {
    struct Case {
        std::vector<std::string> on_path;
        std::vector<std::string> in_lib;
        const char* expected;  // nullptr: none
    };
    const Case cases[] = {
        {{"/usr/bin/llvm-mca", "/usr/bin/llvm-mca-14", "/usr/bin/llvm-mca-19"}, {}, "/usr/bin/llvm-mca-19"},
        {{"/a/llvm-mca-9", "/b/llvm-mca-10"}, {}, "/b/llvm-mca-10"},
        {{"/a/llvm-mca-20", "/a/llvm-mca-123"}, {}, "/a/llvm-mca-123"},
        {{"/a/llvm-mca-19", "/b/llvm-mca-19"}, {}, "/a/llvm-mca-19"},
        {{"/a/llvm-mca-19.1", "/a/llvm-mca-", "/a/llvm-mca-x", "/a/llvm-mcad", "/a/llvm-mca-99999999999999999999999",
          "/b/llvm-mca", "/c/llvm-mca"},
         {},
         "/b/llvm-mca"},
        {{},
         {"/usr/lib/llvm-9/bin/llvm-mca", "/usr/lib/llvm-14/bin/llvm-mca", "/usr/lib/llvm-11/bin/llvm-mca"},
         "/usr/lib/llvm-14/bin/llvm-mca"},
        {{"/usr/bin/llvm-mca-13"}, {"/usr/lib/llvm-19/bin/llvm-mca"}, "/usr/bin/llvm-mca-13"},
        {{}, {"/usr/lib/llvm-x/bin/llvm-mca", "/usr/lib/llvm-19/bin/llvm-mc"}, nullptr},
        {{}, {}, nullptr},
    };
    for (const Case& c : cases) {
        const auto chosen = choose_llvm_mca(c.on_path, c.in_lib);
        const std::string first = c.on_path.empty() ? "(none on PATH)" : c.on_path.front();
        if (c.expected != nullptr) {
            EXPECT_EQ(chosen.value_or("(none)"), c.expected) << "PATH starting " << first;
        } else {
            EXPECT_FALSE(chosen.has_value()) << "gave " << *chosen;
        }
    }
}

// Numbered Zen models beyond one digit, in no order, and a feature named like one: only a model
// from the CPU list, by its number.
constexpr const char* ZEN_HELP =
    "Available CPUs for this target:\n"
    "\n"
    "  znver9  - Select the znver9 processor.\n"
    "  znver10 - Select the znver10 processor.\n"
    "  znver2  - Select the znver2 processor.\n"
    "  znverx  - Select the znverx processor.\n"
    "\n"
    "Available features for this target:\n"
    "\n"
    "  znver11 - A feature, not a model.\n";

struct ModelCase {
    const char* help;      // a fixture file, or "zen" for ZEN_HELP, or "" for none
    const char* llvm;      // the version --version prints
    const char* vendor;    // CPUID's
    const char* host;      // "Host CPU:" value; nullptr: no such line
    const char* expected;  // the label; nullptr: no model
    const char* says;      // in the note for a model (nullptr: no note), or in the reason for none
};

// What Debian's llvm-mca-14 and llvm-mca-19 print (the help files), and a made-up one (ZEN_HELP).
const ModelCase MODEL_CASES[] = {
    {"14", "14.0.6", "AuthenticAMD", "znver3", "znver3", nullptr},
    {"14", "14.0.6", "GenuineIntel", "skylake-avx512", "skylake-avx512", nullptr},
    {"14", "14.0.6", "HygonGenuine", "znver1", "znver1", nullptr},
    {"14", "14.0.6", "AuthenticAMD", "(unknown)", "znver3 (nearest: LLVM 14.0.6 does not know this CPU)",
     "LLVM 14.0.6's llvm-mca does not know this CPU (Host CPU: (unknown)); the predictions are for znver3, the "
     "newest AMD model it has"},
    {"14", "14.0.6", "AuthenticAMD", "generic", "znver3 (nearest: LLVM 14.0.6 does not know this CPU)",
     "(Host CPU: generic)"},
    {"14", "14.0.6", "AuthenticAMD", "znver5", "znver3 (nearest: LLVM 14.0.6 has no model for znver5)",
     "has no model for this CPU (Host CPU: znver5); the predictions are for znver3"},
    {"14", "14.0.6", "AuthenticAMD", nullptr, "znver3 (nearest: LLVM 14.0.6 names no host CPU)", "names no host CPU"},
    {"14", "14.0.6", "GenuineIntel", "(unknown)", "sapphirerapids (nearest: LLVM 14.0.6 does not know this CPU)",
     "the predictions are for sapphirerapids, the newest Intel model it has"},
    {"14", "14.0.6", "GenuineIntel", "x87", "sapphirerapids (nearest: LLVM 14.0.6 has no model for x87)",
     "(Host CPU: x87)"},
    {"14", "14.0.6", "HygonGenuine", "(unknown)", nullptr,
     "does not know this CPU (Host CPU: (unknown)), and no model is known for this CPU's vendor (HygonGenuine)"},
    {"14", "14.0.6", "", "(unknown)", nullptr, "CPUID named no vendor"},
    {"19", "19.1.7", "AuthenticAMD", "znver5", "znver5", nullptr},
    {"19", "19.1.7", "GenuineIntel", "graniterapids", "graniterapids", nullptr},
    {"19", "19.1.7", "AuthenticAMD", "(unknown)", "znver5 (nearest: LLVM 19.1.7 does not know this CPU)",
     "newest AMD model"},
    {"19", "19.1.7", "GenuineIntel", "x87", "pantherlake (nearest: LLVM 19.1.7 has no model for x87)",
     "newest Intel model"},
    {"zen", "99.0.0", "AuthenticAMD", "(unknown)", "znver10 (nearest: LLVM 99.0.0 does not know this CPU)", "znver10"},
    {"zen", "99.0.0", "GenuineIntel", "(unknown)", nullptr, "no model is known for this CPU's vendor"},
    {"", "14.0.6", "AuthenticAMD", "(unknown)", nullptr, "printed no list of CPUs"},
};

// The host CPU where the tool lists it, else the nearest model of the vendor, said in the label and
// the note; nothing for a vendor without one. Catches accepting "generic", a feature (x87) or a CPU
// newer than the LLVM; picking a nearest model alphabetically (westmere) or in the list's order
// rather than by generation; an Intel model for AMD; and a nearest model without saying so.
TEST(McaModel, IsTheHostCpuElseTheNearestOfItsVendorSaidAsSuch) {
    // What Debian's llvm-mca-14 and llvm-mca-19 print (the latter's feature list cut to a few lines).
    const std::string help14 = read_test_data("llvm_mca_14_cpu_help.txt");
    const std::string help19 = read_test_data("llvm_mca_19_cpu_help.txt");
    for (const ModelCase& c : MODEL_CASES) {
        const std::string help = std::string(c.help) == "14"    ? help14
                                 : std::string(c.help) == "19"  ? help19
                                 : std::string(c.help) == "zen" ? ZEN_HELP
                                                                : "";
        std::string version = std::string("Debian LLVM version ") + c.llvm + "\n  Optimized build.\n";
        if (c.host != nullptr) {
            version += std::string("  Host CPU: ") + c.host + "\n";
        }
        const std::string where =
            std::string("help ") + c.help + ", " + c.vendor + ", host " + (c.host != nullptr ? c.host : "(no line)");
        const auto model = mca_model_from_tool_output(version, help, c.vendor);
        if (c.expected == nullptr) {
            EXPECT_FALSE(model) << where << " gave " << model->label;
            EXPECT_NE(model.error().find(c.says), std::string::npos)
                << where << ": expected a reason with \"" << c.says << "\", got \"" << model.error() << "\"";
            continue;
        }
        ASSERT_TRUE(model) << where << ": " << model.error();
        EXPECT_EQ(model->label, c.expected) << where;
        EXPECT_EQ(model->label.substr(0, model->cpu.size() + 1), model->cpu + (model->note.empty() ? "" : " "))
            << where << ": label " << model->label << " for -mcpu=" << model->cpu;
        if (c.says == nullptr) {
            EXPECT_EQ(model->note, "") << where;
        } else {
            EXPECT_NE(model->note.find(c.says), std::string::npos)
                << where << ": expected a note with \"" << c.says << "\", got \"" << model->note << "\"";
        }
    }
}

// A folder of fake tools put first on PATH for one test, PATH restored after.
class FakeTools : public ::testing::Test {
protected:
    void SetUp() override {
        std::string dir = (std::filesystem::temp_directory_path() / "bswap-mca-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr) << "cannot create a folder like " << dir;
        dir_ = dir;
        const char* path = std::getenv("PATH");
        saved_path_ = path != nullptr ? std::optional<std::string>(path) : std::nullopt;
        ::setenv("PATH", (dir_ + ":" + saved_path_.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    void TearDown() override {
        if (saved_path_) {
            ::setenv("PATH", saved_path_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string write(const std::string& name, const std::string& text, bool executable) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        std::filesystem::permissions(
            path, executable ? std::filesystem::perms::owner_all
                             : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return path;
    }
    std::string dir_;
    std::optional<std::string> saved_path_;
};

// What LLVM prints, but for a version newer than any: a host it does not know, two vendors' models.
constexpr const char* FAKE_MCA =
    "#!/bin/sh\n"
    "case \"$*\" in\n"
    "  *--version*) echo 'Debian LLVM version 999.0.0'; echo '  Host CPU: (unknown)';;\n"
    "  *-mcpu=help*) printf 'Available CPUs for this target:\\n\\n  alderlake - A.\\n  znver4 - Z.\\n' >&2; exit 1;;\n"
    "esac\n";

// The PATH folders are read, not a fixed list of names: catches a number beyond a fixed range, a
// file that cannot be run or a folder taken for the tool.
TEST_F(FakeTools, FindLlvmMcaScansThePathFolders) {
    const std::string newest = write("llvm-mca-999", FAKE_MCA, true);
    write("llvm-mca-1000", FAKE_MCA, false);
    std::filesystem::create_directory(dir_ + "/llvm-mca-1001");
    const auto found = find_llvm_mca();
    EXPECT_EQ(found ? *found : "(none: " + found.error() + ")", newest);
}

// The tool's own texts (the CPU list on stderr with exit status 1, as llvm-mca prints it) reach the
// choice: catches a list read from stdout only, or a failed -mcpu=help taken for no list.
TEST_F(FakeTools, ModelComesFromTheNewestToolsOwnTexts) {
    write("llvm-mca-999", FAKE_MCA, true);
    for (const auto& [vendor, expected] : {std::pair<const char*, const char*>{"AuthenticAMD", "znver4"},
                                           std::pair<const char*, const char*>{"GenuineIntel", "alderlake"}}) {
        const auto model = mca_model_for_vendor(vendor);
        ASSERT_TRUE(model) << vendor << ": " << model.error();
        EXPECT_EQ(model->cpu, expected) << vendor;
        EXPECT_EQ(model->label, std::string(expected) + " (nearest: LLVM 999.0.0 does not know this CPU)") << vendor;
    }
}

// A model every llvm-mca since LLVM 4 has, whatever this machine is.
constexpr const char* FIXED_MODEL = "skylake-avx512";

// llvm-mca takes the loops as extracted, in objdump's spelling of zmm, mask registers, RIP-relative
// operands and labels: catches a syntax it rejects. The fixed model has AVX-512BW and MOVBE.
TEST(McaRealTools, AcceptsTheExtractedLoops) {
    if (const auto mca = find_llvm_mca(); !mca) {
        GTEST_SKIP() << mca.error();
    }
    for (const LoopCase& c : LOOP_CASES) {
        const auto summary = run_llvm_mca(c.expected, FIXED_MODEL);
        ASSERT_TRUE(summary) << c.symbol << ": " << summary.error() << "\nsource:\n" << c.expected;
        EXPECT_GT(summary->cycles_per_iteration, 0.0) << c.symbol;
    }
}

// The whole chain on the built program: catches a break anywhere between objdump and llvm-mca's
// summary, and a loop other than the 8-element block loop (the scalar tail alone would give about
// 2 cycles, the whole function far more than 40).
TEST(McaRealTools, PredictsAPlausibleFigureForTheBuiltSse2Kernel) {
    if (const auto mca = find_llvm_mca(); !mca) {
        GTEST_SKIP() << mca.error();
    }
    const auto cycles = predict_cycles_per_iteration(BSWAP_BENCH_PATH, "swap_bytes_sse2", FIXED_MODEL);
    ASSERT_TRUE(cycles) << cycles.error();
    EXPECT_TRUE(std::isfinite(*cycles)) << *cycles;
    EXPECT_GE(*cycles, 2.0);
    EXPECT_LE(*cycles, 40.0);
}

// The suite asks about its own binary as /proc/self/exe; this test links the same assembly, so the
// figure must be bswap-bench's: catches objdump being handed /proc/self/exe, which is objdump itself.
TEST(McaRealTools, ReadsTheCallersOwnBinaryThroughProcSelfExe) {
    if (const auto mca = find_llvm_mca(); !mca) {
        GTEST_SKIP() << mca.error();
    }
    volatile KernelFunction keep = swap_bytes_sse2;  // so that the linker keeps the kernel in this binary
    (void)keep;
    const auto own = predict_cycles_per_iteration("/proc/self/exe", "swap_bytes_sse2", FIXED_MODEL);
    ASSERT_TRUE(own) << own.error();
    const auto built = predict_cycles_per_iteration(BSWAP_BENCH_PATH, "swap_bytes_sse2", FIXED_MODEL);
    ASSERT_TRUE(built) << built.error();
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
        const auto cycles = predict_cycles_per_iteration(c.binary, c.symbol, "znver3");
        const std::string& why = cycles.error();
        EXPECT_FALSE(cycles) << c.binary << " " << c.symbol << " gave " << *cycles;
        EXPECT_NE(why.find(c.reason_contains), std::string::npos)
            << c.binary << " " << c.symbol << ": expected a reason with \"" << c.reason_contains << "\", got \"" << why
            << "\"";
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    }
}

}  // namespace
