// The built bswap-bench run as a user runs it: its report, its exit status, and its failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "bench/report.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define BSWAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BSWAP_ASAN 1
#endif
#endif

namespace {

enum class Stdout { Pipe, DevFull, Closed, File };

// For Stdout::File: the descriptor stdout gets, and the file-size limit the program runs under.
struct FileStdout {
    int fd = -1;
    rlim_t size_limit = RLIM_INFINITY;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

void drain(int fd, std::string& into) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
    }
}

RunResult run_bench(const std::vector<std::string>& args, Stdout mode = Stdout::Pipe,
                    rlim_t address_space = RLIM_INFINITY, FileStdout file = {}) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (mode == Stdout::Pipe) {
            dup2(out_pipe[1], STDOUT_FILENO);
        } else if (mode == Stdout::DevFull) {
            const int full = open("/dev/full", O_WRONLY);
            dup2(full, STDOUT_FILENO);
        } else if (mode == Stdout::File) {
            dup2(file.fd, STDOUT_FILENO);
            const rlimit size{file.size_limit, file.size_limit};
            setrlimit(RLIMIT_FSIZE, &size);
        } else {
            close(STDOUT_FILENO);
        }
        dup2(err_pipe[1], STDERR_FILENO);
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        const rlimit limit{address_space, address_space};
        setrlimit(RLIMIT_AS, &limit);
        std::vector<char*> argv{const_cast<char*>(BSWAP_BENCH_PATH)};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(BSWAP_BENCH_PATH, argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunResult run;
    drain(out_pipe[0], run.out);
    drain(err_pipe[0], run.err);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    if (WIFEXITED(wait_status)) {
        run.status = WEXITSTATUS(wait_status);
    }
    return run;
}

bool is_one_line(const std::string& text) {
    return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

// The report is exactly three lines, the third consistent with the two counts printed above it
// (catches the counts passed to the percentage in the wrong order), and arguments change nothing.
TEST(Program, PrintsOnlyTheThreeLineReportAndExitsZeroWhateverTheArguments) {
    const std::vector<std::vector<std::string>> argument_lists = {{}, {"--help"}, {"-n", "42", "extra", ""}};
    const std::regex report("Reference: ([0-9]+) cycles\nSSE2: ([0-9]+) cycles\n(.*)% Slower\n");
    for (const auto& args : argument_lists) {
        const RunResult run = run_bench(args);
        EXPECT_EQ(run.status, 0) << "with " << args.size() << " arguments";
        EXPECT_EQ(run.err, "");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(run.out, match, report)) << run.out;
        const std::uint64_t reference = std::stoull(match[1]);
        const std::uint64_t sse2 = std::stoull(match[2]);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%f", slowdown_percentage(reference, sse2));
        EXPECT_EQ(match[3].str(), expected) << run.out;
        EXPECT_GT(reference, 0u);
        EXPECT_GT(sse2, 0u);
    }
}

// A report that never reaches its destination must not end in exit status 0.
TEST(Program, UnwritableReportFailsWithOneLineOnStderr) {
    for (Stdout mode : {Stdout::DevFull, Stdout::Closed}) {
        const RunResult run = run_bench({}, mode);
        const char* name = mode == Stdout::DevFull ? "stdout on /dev/full" : "stdout closed";
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_TRUE(is_one_line(run.err)) << name << ": stderr was \"" << run.err << "\"";
        EXPECT_NE(run.err.find("cannot write the report"), std::string::npos) << name << ": " << run.err;
    }
}

// A report that a file-size limit cuts names the cause, not a generic I/O error (it once said
// "Input/output error"), and the file is left as it was, with no partial line, whether stdout was
// opened for writing at its start or for appending after earlier content.
TEST(Program, ReportCutByAFileSizeLimitNamesTheCauseAndLeavesTheFileAsItWas) {
    const std::string earlier = "earlier log line\n";
    for (const bool append : {false, true}) {
        char path[] = "/tmp/bswap_bench_report.XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, earlier.data(), earlier.size()), static_cast<ssize_t>(earlier.size()));
        const int out = append ? open(path, O_WRONLY | O_APPEND) : open(path, O_WRONLY);
        ASSERT_GE(out, 0);
        if (!append) {
            lseek(out, static_cast<off_t>(earlier.size()), SEEK_SET);
        }
        // Room for the earlier line and part of the report's first line.
        const RunResult run = run_bench({}, Stdout::File, RLIM_INFINITY, {out, earlier.size() + 10});
        close(out);
        const char* name = append ? "appending" : "writing";
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_TRUE(is_one_line(run.err)) << name << ": stderr was \"" << run.err << "\"";
        EXPECT_NE(run.err.find("cannot write the report: File too large"), std::string::npos)
            << name << ": " << run.err;
        lseek(fd, 0, SEEK_SET);
        std::string contents;
        drain(fd, contents);
        EXPECT_EQ(contents, earlier) << name;
        close(fd);
        unlink(path);
    }
}

// On a terminal stdio writes each line on its own, so concurrent runs interleave their reports:
// the report must leave in one write(2) whatever stdout is (catches a return to fprintf).
TEST(Program, ReportLeavesInOneWriteEvenOnATerminal) {
#ifdef BSWAP_ASAN
    GTEST_SKIP() << "LeakSanitizer does not run under ptrace, which strace needs";
#endif
    if (access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "strace is not installed (Debian: strace)";
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string log = ::testing::TempDir() + "bswap_bench_writes.log";
    const pid_t pid = fork();
    if (pid == 0) {
        const int terminal = open(ptsname(master), O_RDWR);
        dup2(terminal, STDOUT_FILENO);
        execl("/usr/bin/strace", "strace", "-qq", "-s", "256", "-e", "trace=write", "-o", log.c_str(), BSWAP_BENCH_PATH,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << "status " << wait_status;
    std::FILE* trace = std::fopen(log.c_str(), "r");
    ASSERT_NE(trace, nullptr) << log;
    std::vector<std::string> writes;
    char line[512];
    while (std::fgets(line, sizeof line, trace) != nullptr) {
        if (std::string(line).rfind("write(1,", 0) == 0) {
            writes.push_back(line);
        }
    }
    std::fclose(trace);
    ASSERT_EQ(writes.size(), 1u) << "writes to stdout:\n" << (writes.empty() ? std::string() : writes[0]);
    EXPECT_NE(writes[0].find("Slower\\n\""), std::string::npos) << writes[0];
}

// With too little address space for the buffer the program says so and stops before any pass.
TEST(Program, FailedAllocationFailsWithOneLineOnStderr) {
#ifdef BSWAP_ASAN
    GTEST_SKIP()
        << "AddressSanitizer reserves its shadow memory at start-up and cannot run under an address-space limit";
#else
    const RunResult run = run_bench({}, Stdout::Pipe, 16u << 20);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(is_one_line(run.err)) << "stderr was \"" << run.err << "\"";
    EXPECT_NE(run.err.find("cannot allocate"), std::string::npos) << run.err;
#endif
}

}  // namespace
