/*
 * Predicts how many cycles one iteration of a compiled function's main loop takes, by simulating
 * it with llvm-mca. predict_main_loop drives the chain: objdump lists the function,
 * mca_loop_source turns its largest loop into assembly, run_llvm_mca hands that to the simulator
 * in a temporary file, and mca_summary_from_output reads the report. mca_model is a separate step
 * that finds the name of the model to simulate. The functions that only parse text start no
 * process, so they also work on saved output. Failure travels as an empty optional, with the
 * reason in *why when the caller passed a string.
 */
#include "throughput/mca.hpp"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

extern char** environ;

namespace {

// Both tools take well under a second on one function; a hung one must not hang the suite.
constexpr std::chrono::seconds kToolTimeout{30};
// 64 MiB for stdout and stderr together. It is checked after each round of reads, so a run can go
// over by up to two read buffers before it is stopped.
constexpr std::size_t kMaxToolOutput = std::size_t{64} << 20;
// Enough that the ramp-up at the start of the simulation is a small part of the average.
constexpr const char* kIterations = "-iterations=500";
// The kernels are x86-64 code whatever target this llvm-mca builds for by default.
constexpr const char* kTriple = "-mtriple=x86_64-unknown-linux-gnu";

// T cannot be deduced from the arguments, so callers spell it out, as in fail<ToolRun>(why, ...).
// A null `why` means the caller does not want the reason, and *why is left alone on success.
template <typename T>
std::optional<T> fail(std::string* why, std::string reason) {
    if (why != nullptr) {
        *why = std::move(reason);
    }
    return std::nullopt;
}

// The result is a view into the same characters, so it lives no longer than the text passed in.
// Text that is all whitespace gives an empty view.
std::string_view trim(std::string_view s) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && is_space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// The views point into `text`, which must outlive them. Blank lines are kept, but a final line
// break adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Splits at runs of spaces and tabs only and copies the words, so unlike the result of split_lines
// they do not depend on `s` staying alive.
std::vector<std::string> split_words(std::string_view s) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') {
            ++i;
        }
        if (i > start) {
            words.emplace_back(s.substr(start, i - start));
        }
    }
    return words;
}

// The whole string must be hex digits: "15e0" gives 0x15e0, while "", "*%rax", a value past 64
// bits and "0x10" (from_chars takes no 0x prefix) give nothing. Callers use this to tell addresses
// from other text.
std::optional<std::uint64_t> parse_hex(std::string_view s) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

std::string hex(std::uint64_t value) {
    // A 64-bit value needs at most 16 digits. to_chars writes no terminator, so the string is
    // built from the end pointer it returns.
    char text[17];
    const auto result = std::to_chars(text, text + sizeof text, value, 16);
    return std::string(text, result.ptr);
}

// ---- Running the tools ----

struct ToolRun {
    int exit_status = 0;
    std::string out;
    std::string err;
};

// Sole owner of a file descriptor, with -1 for none. It cannot be copied, because two owners would
// close the same number twice, and the second close could hit a descriptor opened in between.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    // Closes what is held before taking the new descriptor. With no argument it closes early,
    // which run_tool relies on to see the end of the tool's output.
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
    for (int& fd : fds) {
        if (fd <= 2) {
            // The duplicate is the lowest free descriptor from 3 up, with close-on-exec set again.
            // If the process started with stdin closed, pipe2 may hand out 0, and this moves it. A
            // failed duplicate leaves -1, which the return value reports.
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            ::close(fd);
            fd = moved;
        }
    }
    // Both ends get their owners before the check, so that when one could not be moved the other
    // is still closed.
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return fds[0] >= 0 && fds[1] >= 0;
}

// Shortens a tool's path for messages: "/usr/bin/objdump" gives "objdump", and a name without a
// slash is returned as it is.
std::string base_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The child's environment: the caller's, in the C locale so that the tools' messages are the ones
// parsed here.
std::vector<std::string> child_environment() {
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // The inherited LC_ALL is dropped, not just followed by a second one, because which of two
        // entries with the same name counts depends on who reads them. LANG and the other LC_
        // variables may stay, as LC_ALL overrides them.
        if (std::strncmp(*entry, "LC_ALL=", 7) != 0) {
            env.emplace_back(*entry);
        }
    }
    env.emplace_back("LC_ALL=C");
    return env;
}

// Runs args[0] (a path) with args, stdin from /dev/null, both outputs captured, no shell. Fails if
// the tool cannot start, runs past kToolTimeout (it is then killed) or dies from a signal; its exit
// status is the caller's to judge.
std::optional<ToolRun> run_tool(const std::vector<std::string>& args, std::string* why) {
    const std::string name = base_name(args.at(0));
    Fd out_read, out_write, err_read, err_write;
    if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
        return fail<ToolRun>(why, "cannot create a pipe for " + name + ": " + std::strerror(errno));
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies that dup2 makes on 1 and 2 do not inherit close-on-exec, so they survive into the
    // tool while the pipe descriptors themselves are closed there.
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
    // The caller may block or ignore signals; the tool should start with the defaults.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    // The set is reused: the empty signal mask was stored by the call above, so adding SIGPIPE now
    // affects only the list of signals put back to their default action.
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
    // envp holds pointers into these strings, so they must stay alive and unchanged until
    // posix_spawn has returned. argv points into the caller's `args` in the same way.
    std::vector<std::string> env_strings = child_environment();
    std::vector<char*> envp;
    for (std::string& entry : env_strings) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawn_error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent has to drop its write ends. While it held them, the pipes would never report end
    // of file, and the loop below would wait until the deadline even for a tool that had exited.
    out_write.reset();
    err_write.reset();
    if (spawn_error != 0) {
        return fail<ToolRun>(why, "cannot run " + args[0] + ": " + std::strerror(spawn_error));
    }

    ToolRun run;
    std::string problem;
    const auto deadline = std::chrono::steady_clock::now() + kToolTimeout;
    // Both pipes are drained together. Reading one to its end first could block forever: the tool
    // would stall on the other pipe once it was full and never close the first.
    pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    while (problem.empty() && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The time left is cut to whole milliseconds, so less than one counts as expired. It is
        // worked out anew in each round, so steady output or interrupted polls do not extend the
        // deadline.
        if (left.count() <= 0) {
            problem = name + " did not finish within " + std::to_string(kToolTimeout.count()) + " s and was killed";
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (ready < 0) {
            if (errno != EINTR) {
                problem = "cannot wait for " + name + ": " + std::strerror(errno);
            }
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // revents may hold POLLHUP without POLLIN when the tool has closed its end. That is
            // not skipped: the read then returns 0 and retires the descriptor.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[65536];
            // One read for each ready stream per round. poll has just reported the descriptor, so
            // this does not wait, and whatever does not fit the buffer is picked up in the next
            // round.
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;  // poll skips negative descriptors
            }
        }
        if (run.out.size() + run.err.size() > kMaxToolOutput) {
            problem = name + " wrote more than " + std::to_string(kMaxToolOutput >> 20) + " MiB and was killed";
        }
    }
    // A negative pid addresses the process group, whose id equals the child's pid because of
    // setpgroup(0) above. The child has not been waited for yet, so its number cannot have passed
    // to another process.
    if (!problem.empty()) {
        ::kill(-pid, SIGKILL);
    }
    // The child is reaped on the failure paths too, or it would stay a zombie for as long as this
    // process runs.
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Must come before the signal check: after a timeout the status says "killed by signal 9",
    // which is this function's own doing, and `problem` holds the real cause.
    if (!problem.empty()) {
        return fail<ToolRun>(why, problem);
    }
    if (waited < 0) {
        return fail<ToolRun>(why, "cannot get the exit status of " + name + ": " + std::strerror(errno));
    }
    if (WIFSIGNALED(status)) {
        return fail<ToolRun>(why, name + " was killed by signal " + std::to_string(WTERMSIG(status)));
    }
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Whitespace runs, tabs and line breaks folded into single spaces.
std::string one_line(std::string_view text) {
    std::string line;
    for (const std::string& word : split_words(text)) {
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}

// One line from a tool's stderr that says what went wrong: its first error, with the offending
// source line or instruction llvm-mca prints under it.
std::string first_error_line(const ToolRun& run) {
    const std::vector<std::string_view> lines = split_lines(run.err);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The text before "error:" (a file position or the tool's name) is cut off, and only the
        // first match is used, since later errors are often consequences of it.
        const std::size_t at = lines[i].find("error:");
        if (at == std::string_view::npos) {
            continue;
        }
        std::string reason(trim(lines[i].substr(at)));
        const std::string_view next = i + 1 < lines.size() ? trim(lines[i + 1]) : std::string_view();
        const std::string_view note = "note: instruction:";
        if (next.substr(0, note.size()) == note) {
            reason += " (" + std::string(trim(next.substr(note.size()))) + ")";
        } else if (at > 0 && !next.empty()) {
            reason += " (" + std::string(next) + ")";  // "<file>:<line>:<col>: error:" then the line
        }
        return reason;
    }
    // No line has "error:", so the first line that is not blank has to do, and the bare exit
    // status if stderr was empty.
    for (std::string_view line : lines) {
        if (!trim(line).empty()) {
            return std::string(trim(line));
        }
    }
    return "exit status " + std::to_string(run.exit_status);
}

// Folds the tabs and repeated spaces of a quoted source line, so that the reason reads well inside
// a longer message.
std::string first_error(const ToolRun& run) {
    return one_line(first_error_line(run));
}

bool is_executable_file(const std::string& path) {
    struct stat st;
    // The file type is checked as well because a directory passes the X_OK test too. stat follows
    // symbolic links, so a link to a program counts.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = dirs.find(':');
        // Without a further colon, `colon` is npos and substr takes the rest, so the last entry is
        // tried before the loop gives up below. For "/a::/b" the entries are "/a", "." and "/b".
        std::string_view dir = dirs.substr(0, colon);
        if (dir.empty()) {
            dir = ".";  // an empty entry is the working directory
        }
        std::string candidate;
        candidate.append(dir).append("/").append(name);
        if (is_executable_file(candidate)) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        dirs.remove_prefix(colon + 1);
    }
}

std::optional<std::string> find_gnu_objdump(std::string* why) {
    std::string not_gnu;
    for (const char* name : {"objdump", "x86_64-linux-gnu-objdump"}) {
        const auto path = find_on_path(name);
        if (!path) {
            continue;
        }
        // The reason for a failed run is dropped on purpose with the null argument: a candidate
        // that cannot run is treated like one that is not GNU, and the next name is tried.
        const auto version = run_tool({*path, "--version"}, nullptr);
        if (version && version->exit_status == 0 && version->out.find("GNU objdump") != std::string::npos) {
            return path;
        }
        // Remembers the last rejected candidate, so that the message can tell "found, but the
        // wrong kind" from "not installed".
        not_gnu = *path;
    }
    if (!not_gnu.empty()) {
        return fail<std::string>(why, not_gnu + " is not GNU objdump (Debian: binutils)");
    }
    return fail<std::string>(why, "objdump not found (Debian: binutils)");
}

// ---- Reading objdump's listing ----

struct Instruction {
    std::uint64_t address = 0;
    std::vector<std::string> prefixes;    // "data16", "cs", "bnd", ... before the mnemonic
    std::string mnemonic;                 // empty for a line of prefixes only
    std::string operands;                 // AT&T, without objdump's "# ..." and "<sym+off>"
    std::optional<std::uint64_t> target;  // of a direct jump or call
    bool padding = false;
    bool jump = false;  // a jump (not a call)
};

bool is_prefix(const std::string& word) {
    // Prefixes are printed as separate words before the mnemonic. Without this list "data16 cs
    // nopw 0x0(%rax)" would get "data16" as its mnemonic and not be recognised as padding.
    static const char* const prefixes[] = {"data16", "data32", "addr32", "cs",  "ds",     "es",
                                           "ss",     "fs",     "gs",     "bnd", "notrack"};
    return std::find_if(std::begin(prefixes), std::end(prefixes), [&](const char* p) { return word == p; }) !=
               std::end(prefixes) ||
           word.rfind("rex", 0) == 0;
}

// "    15e0:\tsub    $0x8,%ecx" (and the rest of objdump's line) as an instruction.
std::optional<Instruction> parse_instruction(std::string_view line) {
    const std::string_view body = trim(line);
    // The colon followed by a tab marks an instruction line. A function header also has an address
    // and a colon, but nothing after the colon, so it is rejected here along with blank lines.
    const std::size_t colon = body.find(":\t");
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    Instruction insn;
    const auto address = parse_hex(body.substr(0, colon));
    if (!address) {
        return std::nullopt;
    }
    insn.address = *address;
    std::string_view text = body.substr(colon + 2);
    text = text.substr(0, text.find('#'));  // "# 20c0 <MASK_BYTES_0_2>": objdump's note, not an operand
    text = text.substr(0, text.find('<'));  // "<swap_bytes_sse2+0x30>" after a branch target
    const std::vector<std::string> words = split_words(text);
    std::size_t i = 0;
    while (i < words.size() && is_prefix(words[i])) {
        insn.prefixes.push_back(words[i++]);
    }
    if (i < words.size()) {
        insn.mnemonic = words[i++];
    }
    for (; i < words.size(); ++i) {
        insn.operands += (insn.operands.empty() ? "" : " ") + words[i];
    }
    // Padding fills space up to an aligned address. mca_loop_source leaves it out both when it
    // compares loop sizes and when it writes the source.
    insn.padding = insn.mnemonic.empty() || insn.mnemonic.find("nop") != std::string::npos ||
                   (insn.mnemonic == "xchg" && insn.operands == "%ax,%ax");
    const std::string& m = insn.mnemonic;
    // Covers the loop, loope and loopne instructions, which also branch, besides the mnemonics
    // that start with j. Calls stay out: a call to a lower address is not the end of a loop.
    insn.jump = (!m.empty() && m[0] == 'j') || m.rfind("loop", 0) == 0;
    if (insn.jump || m.rfind("call", 0) == 0) {
        insn.target = parse_hex(insn.operands);  // nothing for "*%rax" and other indirect forms
    }
    return insn;
}

// Matches a line such as "00000000000015c0 <swap_bytes>:". The name is compared whole, with its
// brackets, so asking for swap_bytes does not stop at swap_bytes_sse2.
bool is_function_header(std::string_view line, std::string_view symbol) {
    line = trim(line);
    const std::size_t space = line.find(' ');
    return space != std::string_view::npos && parse_hex(line.substr(0, space)) &&
           line.substr(space + 1) == "<" + std::string(symbol) + ">:";
}

// Marks where a function's listing ends: at the next symbol of any name or at a new section. The
// length test guarantees that "<" and ">:" are separate characters before they are looked at.
bool is_any_header(std::string_view line) {
    line = trim(line);
    const std::size_t space = line.find(' ');
    return (space != std::string_view::npos && parse_hex(line.substr(0, space)) && line.size() > space + 3 &&
            line[space + 1] == '<' && line.substr(line.size() - 2) == ">:") ||
           line.rfind("Disassembly of section", 0) == 0;
}

// Operands are passed separately because the caller may have replaced a numeric branch target with
// a label. Prefixes are kept, as they are part of the instruction.
std::string text_of(const Instruction& insn, const std::string& operands) {
    std::string text;
    for (const std::string& prefix : insn.prefixes) {
        text += prefix + " ";
    }
    text += insn.mnemonic;
    if (!operands.empty()) {
        text += " " + operands;
    }
    return text;
}

}  // namespace

// ---- The pure parts ----

std::optional<std::string> mca_model_from_tool_output(std::string_view version_text, std::string_view cpu_help_text,
                                                      std::string* why) {
    std::string host;
    std::string llvm_version;
    for (std::string_view line : split_lines(version_text)) {
        line = trim(line);
        const std::string_view host_key = "Host CPU:";
        if (line.substr(0, host_key.size()) == host_key) {
            host = std::string(trim(line.substr(host_key.size())));
        }
        const std::size_t at = line.find("LLVM version ");
        if (at != std::string_view::npos && llvm_version.empty()) {
            // 13 is the length of "LLVM version ", so "LLVM version 18.1.3" becomes "LLVM 18.1.3".
            // This is used in messages only and has no part in choosing the model.
            llvm_version = "LLVM " + std::string(trim(line.substr(at + 13)));
        }
    }
    if (llvm_version.empty()) {
        llvm_version = "this LLVM";
    }
    if (host.empty()) {
        return fail<std::string>(why, "llvm-mca --version names no host CPU");
    }
    if (host == "generic" || host == "(unknown)") {
        return fail<std::string>(why, llvm_version + " does not recognise this processor (Host CPU: " + host + ")");
    }

    bool in_cpus = false;
    bool saw_cpu_list = false;
    for (std::string_view line : split_lines(cpu_help_text)) {
        if (line.find("Available CPUs for this target:") != std::string_view::npos) {
            // in_cpus follows the current section while saw_cpu_list stays set, so that a help
            // text without a list can be told apart from a list that lacks this host.
            in_cpus = saw_cpu_list = true;
            continue;
        }
        if (line.find("Available features for this target:") != std::string_view::npos) {
            in_cpus = false;  // feature names are not models
            continue;
        }
        const std::vector<std::string> words = split_words(line);
        // A model line has the form "skylake - Select the skylake processor.". The first word must
        // equal the host name exactly, so a longer name that merely starts with it does not match.
        if (in_cpus && words.size() >= 2 && words[1] == "-" && words[0] == host) {
            return host;
        }
    }
    if (!saw_cpu_list) {
        return fail<std::string>(why, "llvm-mca -mcpu=help printed no list of CPUs");
    }
    return fail<std::string>(why, llvm_version + "'s llvm-mca has no model for this processor (Host CPU: " + host +
                                      "); a newer LLVM may have one");
}

std::optional<std::string> mca_loop_source(std::string_view objdump_text, std::string_view symbol, std::string* why) {
    const std::string name(symbol);
    const std::vector<std::string_view> lines = split_lines(objdump_text);
    auto line =
        std::find_if(lines.begin(), lines.end(), [&](std::string_view l) { return is_function_header(l, symbol); });
    if (line == lines.end()) {
        return fail<std::string>(why, "no function " + name + " in the disassembly");
    }
    std::vector<Instruction> body;
    // Starts after the header and runs to the next one. Lines that are not instructions are
    // skipped and do not end the function.
    for (++line; line != lines.end() && !is_any_header(*line); ++line) {
        if (auto insn = parse_instruction(*line)) {
            body.push_back(std::move(*insn));
        }
    }
    if (body.empty()) {
        return fail<std::string>(why, name + " has no instructions in the disassembly");
    }

    // From an address to its position in `body`. A branch target that is missing here is not the
    // start of one of this function's instructions.
    std::map<std::uint64_t, std::size_t> index_of;
    for (std::size_t i = 0; i < body.size(); ++i) {
        index_of.emplace(body[i].address, i);
    }
    // The main loop: the backward jump whose loop holds the most (non-padding) instructions.
    std::size_t best_head = 0, best_end = 0, best_size = 0;
    for (std::size_t end = 0; end < body.size(); ++end) {
        const Instruction& jump = body[end];
        // A jump to its own address passes as a loop of one instruction. Forward jumps, calls and
        // indirect jumps (no target) cannot close a loop.
        if (!jump.jump || !jump.target || *jump.target > jump.address) {
            continue;
        }
        const auto head = index_of.find(*jump.target);
        if (head == index_of.end()) {
            continue;  // outside the function, or into the middle of an instruction
        }
        const auto size = static_cast<std::size_t>(std::count_if(
            body.begin() + static_cast<std::ptrdiff_t>(head->second),
            body.begin() + static_cast<std::ptrdiff_t>(end) + 1, [](const Instruction& i) { return !i.padding; }));
        // An outer loop contains the instructions of its inner loops, so it wins over them. On
        // equal sizes the strict comparison keeps the one whose closing jump comes first.
        if (size > best_size) {
            best_head = head->second;
            best_end = end;
            best_size = size;
        }
    }
    if (best_size == 0) {
        return fail<std::string>(why, name + " has no loop (no backward jump to one of its instructions)");
    }

    // Branch targets become labels: llvm-mca reads a bare number as an absolute address. RIP-relative
    // operands stay as objdump prints them, "0xaf5(%rip)", which llvm-mca accepts as they are; the
    // simulation does not depend on addresses.
    const std::uint64_t head_address = body[best_head].address;
    const std::uint64_t end_address = body[best_end].address;
    // The head is entered first, and emplace leaves an existing entry alone, so the closing jump
    // goes to .Lloop and not to a second name made from the address.
    std::map<std::uint64_t, std::string> labels{{head_address, ".Lloop"}};
    bool exits = false;
    for (std::size_t i = best_head; i <= best_end; ++i) {
        const auto& target = body[i].target;
        // Targets inside the loop get a label of their own: 0x15f0 becomes .L15f0. Any other
        // direct target, including one between two instructions, is sent to the common .Lexit.
        if (target && *target >= head_address && *target <= end_address && index_of.count(*target) != 0) {
            labels.emplace(*target, ".L" + hex(*target));
        } else if (target) {
            exits = true;
        }
    }
    std::string source = "# " + name + ": main loop, 0x" + hex(head_address) + " to 0x" + hex(end_address) + ", " +
                         std::to_string(best_size) + " instructions\n";
    for (std::size_t i = best_head; i <= best_end; ++i) {
        const Instruction& insn = body[i];
        // The label is written before padding is skipped. A jump to a nop therefore still finds
        // its label, which then stands before the next real instruction.
        const auto label = labels.find(insn.address);
        if (label != labels.end()) {
            source += label->second + ":\n";
        }
        if (insn.padding) {
            continue;
        }
        std::string operands = insn.operands;
        if (insn.target) {
            const auto to = labels.find(*insn.target);
            operands = to != labels.end() ? to->second : ".Lexit";
        }
        source += "\t" + text_of(insn, operands) + "\n";
    }
    // Defined after the last instruction, and only when something refers to it, so that no branch
    // in the source names an undefined symbol.
    if (exits) {
        source += ".Lexit:\n";
    }
    return source;
}

std::optional<McaSummary> mca_summary_from_output(std::string_view mca_output, std::string* why) {
    // Empty means not seen yet, which is different from a printed 0. The two cases give different
    // messages below.
    std::optional<unsigned long> iterations, total_cycles;
    std::optional<double> rthroughput;
    for (std::string_view line : split_lines(mca_output)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view key = trim(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        const char* const first = value.data();
        const char* const last = value.data() + value.size();
        // The first of each: a report with several code regions starts with the first region's.
        if (key == "Iterations" && !iterations) {
            unsigned long v = 0;
            // The number must take up the whole value, so "12 x" is not accepted. An empty value
            // needs its own test, because there from_chars stops at `last` without having read
            // anything.
            if (std::from_chars(first, last, v).ptr == last && !value.empty()) {
                iterations = v;
            }
        } else if (key == "Total Cycles" && !total_cycles) {
            unsigned long v = 0;
            if (std::from_chars(first, last, v).ptr == last && !value.empty()) {
                total_cycles = v;
            }
        } else if (key == "Block RThroughput" && !rthroughput) {
            double v = 0;
            if (std::from_chars(first, last, v).ptr == last && !value.empty()) {
                rthroughput = v;
            }
        }
    }
    // Block RThroughput is not required. When it was not found, the summary is still returned with
    // that field empty.
    if (!iterations || !total_cycles) {
        return fail<McaSummary>(why, "llvm-mca printed no summary (Iterations, Total Cycles)");
    }
    if (*iterations == 0 || *total_cycles == 0) {
        return fail<McaSummary>(why, "llvm-mca simulated nothing (Iterations " + std::to_string(*iterations) +
                                         ", Total Cycles " + std::to_string(*total_cycles) + ")");
    }
    McaSummary summary;
    summary.iterations = *iterations;
    summary.total_cycles = *total_cycles;
    // An average over the whole simulation, ramp-up included: 1510 cycles for 500 iterations give
    // 3.02. The check above keeps the divisor from being zero.
    summary.cycles_per_iteration = static_cast<double>(*total_cycles) / static_cast<double>(*iterations);
    summary.block_rthroughput = rthroughput;
    return summary;
}

// ---- Running the tools ----

std::optional<std::string> find_llvm_mca(std::string* why) {
    if (auto path = find_on_path("llvm-mca")) {
        return path;
    }
    // Tried from the highest number down, so the newest versioned name on PATH wins. A plain
    // "llvm-mca" is preferred to all of these, whatever its version.
    for (int version = 20; version >= 11; --version) {
        if (auto path = find_on_path("llvm-mca-" + std::to_string(version))) {
            return path;
        }
    }
    glob_t found;
    std::vector<std::pair<unsigned long, std::string>> installed;
    if (::glob("/usr/lib/llvm-*/bin/llvm-mca", 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
            const std::string path = found.gl_pathv[i];
            // strtoul stops at the next slash, so "/usr/lib/llvm-18/bin/llvm-mca" gives 18.
            // Comparing numbers ranks 18 above 9, which comparing the paths as text would not.
            const unsigned long version = std::strtoul(path.c_str() + std::strlen("/usr/lib/llvm-"), nullptr, 10);
            if (is_executable_file(path)) {
                installed.emplace_back(version, path);
            }
        }
    }
    ::globfree(&found);
    if (installed.empty()) {
        return fail<std::string>(why, "llvm-mca not found (Debian: llvm)");
    }
    // Pairs compare by version first, and the path only decides between equal versions.
    return std::max_element(installed.begin(), installed.end())->second;
}

std::optional<std::string> mca_model(std::string* why) {
    const auto mca = find_llvm_mca(why);
    if (!mca) {
        return std::nullopt;
    }
    const auto version = run_tool({*mca, "--version"}, why);
    if (!version) {
        return std::nullopt;
    }
    if (version->exit_status != 0) {
        return fail<std::string>(why, "llvm-mca --version failed: " + first_error(*version));
    }
    // Its exit status says nothing here: with no input to analyse after the list, it is 1.
    const auto help = run_tool({*mca, kTriple, "-mcpu=help"}, why);
    if (!help) {
        return std::nullopt;
    }
    // Both streams are passed on, so it does not matter which one the tool prints to. The line
    // break keeps the last line of stdout from running into the first of stderr.
    return mca_model_from_tool_output(version->out + version->err, help->out + "\n" + help->err, why);
}

std::optional<McaSummary> run_llvm_mca(const std::string& source, const std::string& model, std::string* why) {
    const auto mca = find_llvm_mca(why);
    if (!mca) {
        return std::nullopt;
    }
    const char* tmpdir = std::getenv("TMPDIR");
    std::string path = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/bswap-mca-XXXXXX";
    // mkstemp replaces the XXXXXX in `path` itself, so from here on `path` is the name of the file
    // that was created, for the tool's argument as well as for the removal.
    Fd file(::mkstemp(path.data()));
    if (file.get() < 0) {
        return fail<McaSummary>(why, "cannot create a temporary file " + path + ": " + std::strerror(errno));
    }
    // Removes the file on every return below. It holds a reference, so `path` must be declared
    // before it and must not change afterwards.
    struct Unlink {
        const std::string& path;
        ~Unlink() { ::unlink(path.c_str()); }
    } unlink_on_return{path};
    // write may take only part of the data, so the loop continues from what has been written. An
    // interrupted call is repeated without moving on.
    for (std::size_t written = 0; written < source.size();) {
        const ssize_t n = ::write(file.get(), source.data() + written, source.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return fail<McaSummary>(why, "cannot write " + path + ": " + std::strerror(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    file.reset();

    const auto run = run_tool(
        {*mca, kTriple, "-mcpu=" + model, kIterations, "-instruction-info=false", "-resource-pressure=false", path},
        why);
    if (!run) {
        return std::nullopt;
    }
    if (run->exit_status != 0) {
        return fail<McaSummary>(why, "llvm-mca -mcpu=" + model + ": " + first_error(*run));
    }
    // It carries on with a generic model after this warning; that figure would not be for `model`.
    if (run->err.find("is not a recognized processor") != std::string::npos) {
        return fail<McaSummary>(why, "llvm-mca does not know the model " + model);
    }
    return mca_summary_from_output(run->out, why);
}

std::optional<McaSummary> predict_main_loop(const std::string& binary, const std::string& symbol,
                                            const std::string& model, std::string* why) {
    if (symbol.empty()) {
        return fail<McaSummary>(why, "no symbol to disassemble");
    }
    const auto objdump = find_gnu_objdump(why);
    if (!objdump) {
        return std::nullopt;
    }
    // /proc/self in objdump would be objdump; a file name that begins with '-' would be an option.
    std::string file = binary;
    const std::string self = "/proc/self/";
    if (file.rfind(self, 0) == 0) {
        // For "/proc/self/exe" in process 1234 this gives "/proc/1234/exe", which still means this
        // program when objdump opens it.
        file = "/proc/" + std::to_string(::getpid()) + "/" + file.substr(self.size());
    } else if (file.rfind('-', 0) == 0) {
        file = "./" + file;
    }
    // Without --no-show-raw-insn each line would carry the instruction's bytes after the address,
    // and parse_instruction would take the first of them for the mnemonic.
    const auto run = run_tool({*objdump, "-d", "--no-show-raw-insn", "--disassemble=" + symbol, file}, why);
    if (!run) {
        return std::nullopt;
    }
    if (run->exit_status != 0) {
        return fail<McaSummary>(why, first_error(*run));  // objdump names itself
    }
    const auto source = mca_loop_source(run->out, symbol, why);
    if (!source) {
        // The reasons from mca_loop_source name the function but not the file it was looked for
        // in, so the path is added here, as the caller gave it.
        if (why != nullptr) {
            *why += " (" + binary + ")";
        }
        return std::nullopt;
    }
    return run_llvm_mca(*source, model, why);
}

std::optional<double> predict_cycles_per_iteration(const std::string& binary, const std::string& symbol,
                                                   const std::string& model, std::string* why) {
    const auto summary = predict_main_loop(binary, symbol, model, why);
    if (!summary) {
        return std::nullopt;
    }
    // This is total cycles over iterations, not the block's reciprocal throughput, so delays from
    // dependencies between instructions count too.
    return summary->cycles_per_iteration;
}
