// Running outside tools: small shell scripts in a folder of the test's own stand in for objdump and
// llvm-mca, each doing the one thing a real tool might (fail, hang, write a lot, die).
#include "support/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/interrupts.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

class ChildProcessTest : public ::testing::Test {
protected:
    // An executable shell script `name` in the test's folder.
    std::string tool(const std::string& name, const std::string& body) const {
        return dir_.write(name, "#!/bin/sh\n" + body + "\n", 0755);
    }
    TempDir dir_;
};

// Each stream captured whole and apart, and the exit status as the tool gave it: catches the streams
// swapped or merged (first_error reads stderr alone), or a status lost to a signal-style decoding.
TEST_F(ChildProcessTest, CapturesBothStreamsAndTheExitStatus) {
    struct Case {
        std::string path;
        int status;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"/bin/true", 0, "", ""},
        {"/bin/false", 1, "", ""},
        {tool("three", "printf 'one\\ntwo'; printf 'oops\\n' >&2; exit 3"), 3, "one\ntwo", "oops\n"},
        {tool("stderr-only", "echo 'error: bad' >&2; exit 0"), 0, "", "error: bad\n"},
    };
    for (const Case& c : cases) {
        const Outcome<ToolRun> run = run_tool({c.path});
        ASSERT_TRUE(run) << c.path << ": " << run.error();
        EXPECT_EQ(run->exit_status, c.status) << c.path;
        EXPECT_EQ(run->out, c.out) << c.path;
        EXPECT_EQ(run->err, c.err) << c.path;
    }
}

// Arguments reach the tool as they are, stdin is empty and the locale is C whatever the caller's:
// catches a command line built for a shell (a file name with spaces or "$(...)"), a tool that waits
// on the caller's stdin, and translated messages that the readers of tools' output would not find.
TEST_F(ChildProcessTest, PassesArgumentsAsTheyAreWithNoInputInTheCLocale) {
    const std::string echo = tool("echo-args", "printf '[%s]\\n' \"$@\"");
    const Outcome<ToolRun> run = run_tool({echo, "a b", "'q'", "\"d\"", "$(false)", ";", ""});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->out, "[a b]\n['q']\n[\"d\"]\n[$(false)]\n[;]\n[]\n");

    // The caller's stdin holds text; the tool must not see it.
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    ASSERT_EQ(write(feed[1], "the caller's input\n", 19), 19);
    close(feed[1]);
    const int saved_stdin = dup(STDIN_FILENO);
    dup2(feed[0], STDIN_FILENO);
    close(feed[0]);
    const Outcome<ToolRun> input = run_tool({"/bin/cat"}, 10s);
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->out, "");

    const char* saved = std::getenv("LC_ALL");
    const std::string saved_value = saved != nullptr ? saved : "";
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    const Outcome<ToolRun> locale = run_tool({tool("locale", "printf '%s' \"$LC_ALL\"")});
    if (saved != nullptr) {
        setenv("LC_ALL", saved_value.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
    ASSERT_TRUE(locale) << locale.error();
    EXPECT_EQ(locale->out, "C");
}

// A tool that cannot start, or that dies from a signal, is a one-line failure naming it: catches
// posix_spawn's error taken for an exit status of 127 (read as the tool's own failure), and a
// crashed tool's partial output taken for a listing.
TEST_F(ChildProcessTest, SaysWhyAToolDidNotRun) {
    const std::string missing = dir_ / "no-such-tool";
    const std::string not_executable = dir_.write("not-executable", "#!/bin/sh\nexit 0\n", 0644);
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {missing, "cannot run " + missing + ": No such file or directory"},
        {not_executable, "cannot run " + not_executable + ": Permission denied"},
        {tool("crash", "echo partial; kill -KILL $$"), "crash was killed by signal 9"},
    };
    for (const Case& c : cases) {
        const Outcome<ToolRun> run = run_tool({c.path});
        EXPECT_FALSE(run) << c.path << " ran, exit status " << run->exit_status;
        EXPECT_EQ(run.error(), c.reason);
    }
}

// What a process dies of, or "gone", polled until it has died of it.
bool ended(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (stat == "(unreadable)" || (close != std::string::npos && stat.substr(close + 2, 1) == "Z")) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A hung tool is killed at its time, with what it started, said once and not waited on again:
// catches a suite held for the whole 30 s per kernel, a grandchild left running, and a timeout
// message in milliseconds where the user gave seconds.
TEST_F(ChildProcessTest, AHungToolIsKilledWithWhatItStartedAndNotRunAgain) {
    const std::string pid_file = dir_ / "sleeper.pid";
    const std::string hang = tool("hang", "sleep 300 & echo $! > '" + pid_file + "'; wait");
    const Outcome<ToolRun> run = run_tool({hang}, 1000ms);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "hang did not finish within 1 s and was killed");
    EXPECT_EQ(tool_timeout(), run.error());

    const pid_t sleeper = std::atoi(file_text(pid_file).c_str());
    ASSERT_GT(sleeper, 0) << "the tool did not start its sleep";
    EXPECT_TRUE(ended(sleeper)) << "the tool's own child, " << sleeper << ", was left running";

    const Outcome<ToolRun> again = run_tool({hang}, 1000ms);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "hang did not finish in time earlier in this run and is not run again");
}

// Both streams are drained as they fill: a tool that writes 1 MiB to stderr before a byte of stdout
// would block on a full pipe if stdout were read to its end first. Catches that deadlock (here it
// would end at the timeout) and output lost or cut at a read's size.
TEST_F(ChildProcessTest, ReadsBothStreamsAsTheyFill) {
    const Outcome<ToolRun> run =
        run_tool({tool("chatty", "head -c 1048576 /dev/zero >&2; head -c 3000000 /dev/zero; exit 0")}, 20s);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->err.size(), 1048576u);
    EXPECT_EQ(run->out.size(), 3000000u);
}

// A tool that writes without end is stopped once it has written more than the suite ever reads:
// catches the suite's memory growing until it is killed.
TEST_F(ChildProcessTest, AToolThatWritesWithoutEndIsKilled) {
    const Outcome<ToolRun> run = run_tool({tool("flood", "exec cat /dev/zero")}, 20s);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "flood wrote more than 64 MiB and was killed");
}

// An interrupt deferred while a tool runs stops the tool at once and, once the step is done, ends
// the process by that signal: catches a tool waited on to its timeout after ^C, and an interrupt
// swallowed by the deferral.
TEST(ChildProcessInterrupt, ADeferredInterruptStopsTheTool) {
    TempDir dir;
    const std::string hang = dir.write("hang", "#!/bin/sh\nexec sleep 300\n", 0755);
    EXPECT_EXIT(
        {
            const InterruptDeferral deferral;
            std::raise(SIGTERM);
            const Outcome<ToolRun> run = run_tool({hang}, 60s);
            std::fprintf(stderr, "%s\n", run ? "ran to the end" : run.error().c_str());
        },
        ::testing::KilledBySignal(SIGTERM), "hang was stopped: the suite was interrupted");
}

// One line that says what went wrong, for the suite's message: the first error with the offending
// source line or instruction beneath it, else the first line, else the exit status. Catches the
// context lost, a line of the tool's usage taken for its error, or a message on several lines.
TEST(FirstError, IsTheToolsFirstErrorOnOneLine) {
    struct Case {
        const char* err;
        int status;
        const char* expected;
    };
    const Case cases[] = {
        {"<stdin>:3:9: error: invalid operand for instruction\n\tvpshufb %ymm4, %ymm0\n\t        ^\n", 1,
         "error: invalid operand for instruction (vpshufb %ymm4, %ymm0)"},
        {"warning: x\nerror: unsupported instruction\nnote: instruction:   vpermb %zmm1, %zmm2\n", 1,
         "error: unsupported instruction (vpermb %zmm1, %zmm2)"},
        {"error: the first\nerror: the second\n", 1, "error: the first"},
        {"\n  objdump: 'x': No such file\n  more\n", 1, "objdump: 'x': No such file"},
        {"", 2, "exit status 2"},
    };
    for (const Case& c : cases) {
        ToolRun run;
        run.err = c.err;
        run.exit_status = c.status;
        EXPECT_EQ(first_error(run), c.expected) << c.err;
    }
}

}  // namespace
