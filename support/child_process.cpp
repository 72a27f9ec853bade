#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "support/interrupts.hpp"
#include "support/outcome.hpp"
#include "support/text.hpp"

extern char** environ;

namespace {

constexpr std::size_t MAX_TOOL_OUTPUT = std::size_t{64} << 20;

// Tools that ran past their time in this run: one that hangs once is not waited on again.
std::set<std::string>& timed_out_tools() {
    static std::set<std::string> tools;
    return tools;
}

std::string& first_timeout() {
    static std::string message;
    return message;
}

// Owns one descriptor, or none at -1, and closes it at scope end, so the early returns in run_tool
// leave none open.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A pipe whose ends are not 0, 1 or 2, so that the child's dup2 onto those never meets itself,
// and close on exec, so that the child keeps only the copies it is given.
bool make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    // pipe2 takes the lowest free numbers, so a caller with stdin closed can get 0 here;
    // F_DUPFD_CLOEXEC with 3 then picks the lowest free number from 3 up.
    for (int& fd : fds) {
        if (fd <= 2) {
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            ::close(fd);
            fd = moved;
        }
    }
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return fds[0] >= 0 && fds[1] >= 0;
}

std::string base_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The child's environment: the caller's, in the C locale so that the tools' messages are the ones
// parsed here.
std::vector<std::string> child_environment() {
    std::vector<std::string> env;
    // LC_ALL overrides LANG and the other LC_ variables, so replacing this one entry is enough;
    // the rest are copied unchanged.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "LC_ALL=", 7) != 0) {
            env.emplace_back(*entry);
        }
    }
    env.emplace_back("LC_ALL=C");
    return env;
}

}  // namespace

namespace {

// The tool's output pipes, both ends of each until the tool is started.
struct ToolPipes {
    Fd out_read, out_write, err_read, err_write;
};

// Starts the tool on `pipes`, with no stdin, the default signal handling and a process group of
// its own; its pid, or spawn's error number.
pid_t spawn_tool(const std::vector<std::string>& args, const ToolPipes& pipes, int& spawn_error) {
    const Fd& out_write = pipes.out_write;
    const Fd& err_write = pipes.err_write;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
    // The caller may block or ignore signals; the tool should start with the defaults.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // Its own process group, so that a kill on timeout also reaches whatever it started.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = child_environment();
    std::vector<char*> envp;
    for (std::string& entry : env_strings) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    spawn_error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// Reads the tool's output into `run` until it closes both pipes; the problem that ended the read
// early (a timeout, an interrupt, too much output), or empty.
std::string collect_output(const std::vector<std::string>& args, std::chrono::milliseconds timeout, ToolPipes& pipes,
                           ToolRun& run) {
    const std::string name = base_name(args.at(0));
    std::string problem;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{pipes.out_read.get(), POLLIN, 0}, {pipes.err_read.get(), POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    while (problem.empty() && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
        if (interrupt_pending()) {
            problem = name + " was stopped: the suite was interrupted";
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            problem = name + " did not finish within " +
                      (timeout.count() % 1000 == 0 ? std::to_string(timeout.count() / 1000) + " s"
                                                   : std::to_string(timeout.count()) + " ms") +
                      " and was killed";
            timed_out_tools().insert(args[0]);
            if (first_timeout().empty()) {
                first_timeout() = problem;
            }
            break;
        }
        // In short slices, so that a signal that lands just before the wait is seen soon.
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 100)));
        if (ready < 0) {
            if (errno != EINTR) {
                problem = "cannot wait for " + name + ": " + std::strerror(errno);
            }
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;  // poll skips negative descriptors
            }
        }
        if (run.out.size() + run.err.size() > MAX_TOOL_OUTPUT) {
            problem = name + " wrote more than " + std::to_string(MAX_TOOL_OUTPUT >> 20) + " MiB and was killed";
        }
    }
    return problem;
}

// Waits for the tool to end; its status as waitpid gives it, or why there is none.
Outcome<int> wait_for(pid_t pid, const std::string& name, const std::string& problem) {
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (!problem.empty()) {
        return Failure{problem};
    }
    if (waited < 0) {
        return Failure{"cannot get the exit status of " + name + ": " + std::strerror(errno)};
    }
    return status;
}

}  // namespace

Outcome<ToolRun> run_tool(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    const std::string name = base_name(args.at(0));
    if (timed_out_tools().count(args[0]) != 0) {
        return Failure{name + " did not finish in time earlier in this run and is not run again"};
    }
    ToolPipes pipes;
    if (!make_pipe(pipes.out_read, pipes.out_write) || !make_pipe(pipes.err_read, pipes.err_write)) {
        return Failure{"cannot create a pipe for " + name + ": " + std::strerror(errno)};
    }
    int spawn_error = 0;
    const pid_t pid = spawn_tool(args, pipes, spawn_error);
    pipes.out_write.reset();
    pipes.err_write.reset();
    if (spawn_error != 0) {
        return Failure{"cannot run " + args[0] + ": " + std::strerror(spawn_error)};
    }

    ToolRun run;
    const std::string problem = collect_output(args, timeout, pipes, run);
    if (!problem.empty()) {
        ::kill(-pid, SIGKILL);
    }
    const Outcome<int> status = wait_for(pid, name, problem);
    if (!status) {
        return Failure{status.error()};
    }
    if (WIFSIGNALED(*status)) {
        return Failure{name + " was killed by signal " + std::to_string(WTERMSIG(*status))};
    }
    run.exit_status = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    return run;
}

namespace {

std::string first_error_line(const ToolRun& run) {
    const std::vector<std::string_view> lines = split_lines(run.err);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t at = lines[i].find("error:");
        if (at == std::string_view::npos) {
            continue;
        }
        std::string reason(trim(lines[i].substr(at)));
        // The next line is context if it is an instruction note, or if something stood before
        // "error:". With "error:" at the line's start, it may be a separate error and is left out.
        const std::string_view next = i + 1 < lines.size() ? trim(lines[i + 1]) : std::string_view();
        const std::string_view note = "note: instruction:";
        if (next.substr(0, note.size()) == note) {
            reason += " (" + std::string(trim(next.substr(note.size()))) + ")";
        } else if (at > 0 && !next.empty()) {
            reason += " (" + std::string(next) + ")";  // "<file>:<line>:<col>: error:" then the line
        }
        return reason;
    }
    // No line has "error:", so the first line that is not blank serves; a blank stderr leaves just
    // the exit status.
    for (std::string_view line : lines) {
        if (!trim(line).empty()) {
            return std::string(trim(line));
        }
    }
    return "exit status " + std::to_string(run.exit_status);
}

}  // namespace

std::string first_error(const ToolRun& run) {
    return one_line(first_error_line(run));
}

const std::string& tool_timeout() {
    return first_timeout();
}
