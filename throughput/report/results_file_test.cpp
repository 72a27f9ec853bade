// The results file's writer on what a results name can be (a new file, a pipe, a descriptor), and
// on a write that fails part way. (suite_test.py runs the program into an existing file, a link, a
// descriptor opened for appending, /dev/full and a missing folder; these are the cases it does not.)
#include "throughput/report/results_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"

namespace {

constexpr const char* kResults = "{\"benchmarks\": []}\n";

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A new file gets the permissions any program's new file gets under the umask, not mkstemp's 0600:
// catches results that only their writer can read. Only the file named is there afterwards.
TEST(ResultsFile, ANewFileGetsTheUsualPermissions) {
    const TempDir dir;
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
        const std::string path = dir / ("new-" + std::to_string(mask) + ".json");
        const mode_t saved = umask(mask);
        const Status written = write_file_atomically(path, kResults);
        umask(saved);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(file_text(path), kResults);
        EXPECT_EQ(mode_of(path) & 0777, 0666 & ~mask) << "umask " << mask;
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"new-18.json", "new-23.json", "new-63.json"}));
}

// A replaced file keeps its mode and, where this process may set it (as root), its owner: catches a
// 0600 file of another user made root's and readable by all.
TEST(ResultsFile, AReplacedFileKeepsItsModeAndOwner) {
    const TempDir dir;
    const std::string path = dir / "kept.json";
    ASSERT_TRUE(write_file_atomically(path, "old"));
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path.c_str(), 1234, 2345), 0);
    }
    const Status written = write_file_atomically(path, kResults);
    ASSERT_TRUE(written) << written.error();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 2345u);
    }
    EXPECT_EQ(file_text(path), kResults);
}

// A name without a folder is written in the working directory, its temporary file beside it:
// catches the folder of a bare name taken from the name itself, where mkstemp then fails.
TEST(ResultsFile, ANameWithoutAFolderIsWrittenInTheWorkingDirectory) {
    const TempDir dir;
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const Status written = write_file_atomically("results.json", kResults);
    EXPECT_EQ(chdir(saved), 0);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(file_text(dir / "results.json"), kResults);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"results.json"});
}

// A FIFO, named or through a link, is written into as it is, the way `> fifo` would: catches a file
// renamed over it, which leaves its reader waiting and a regular file in its place.
TEST(ResultsFile, AFifoIsWrittenInPlace) {
    const TempDir dir;
    const std::string fifo = dir / "results.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
    ASSERT_EQ(symlink("results.fifo", (dir / "latest").c_str()), 0);
    for (const std::string& name : {fifo, dir / "latest"}) {
        // Open for reading first, so that the writer's open does not wait; the text fits in the pipe.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0) << std::strerror(errno);
        const Status written = write_file_atomically(name, kResults);
        char buffer[256] = {};
        const ssize_t got = read(reader, buffer, sizeof buffer - 1);
        close(reader);
        ASSERT_TRUE(written) << name << ": " << written.error();
        EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), kResults) << name;
        EXPECT_TRUE(S_ISFIFO(mode_of(fifo))) << name << ": the FIFO was replaced";
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"latest", "results.fifo"}));
}

// One of the process's own descriptors (a pipe here, as in `2>&1 | tee`) is written through the
// descriptor: catches the pipe's /proc link taken for a file to replace.
TEST(ResultsFile, AnOwnDescriptorIsWrittenThroughTheDescriptor) {
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const Status written = write_file_atomically(prefix + std::to_string(pipe_fds[1]), kResults);
        ASSERT_TRUE(written) << prefix << ": " << written.error();
        char buffer[256] = {};
        const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer - 1);
        EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), kResults) << prefix;
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// Holds RLIMIT_FSIZE at `bytes` for its lifetime, with SIGXFSZ ignored as the suite ignores it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

// A write that stops part way (the first write short, the next one EFBIG) fails in one line, and
// leaves neither the temporary file nor a part of the results where none was: catches a short
// write taken for the whole, and a half-written file renamed into place.
TEST(ResultsFile, AWriteThatFailsPartWayLeavesNothing) {
    const TempDir dir;
    const std::string path = dir / "results.json";
    const std::string contents(64 * 1024, 'x');
    Status written = ok();
    {
        const FileSizeLimit limit(1024);
        written = write_file_atomically(path, contents);
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "cannot write " + path + ": File too large");
    EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "a temporary or partial file was left";
}

// What cannot be written is one line naming it and the reason, and creates nothing: catches a
// descriptor that is not open written as a file named "/dev/fd/N", and write_all's reason lost.
TEST(ResultsFile, SaysWhatCouldNotBeWritten) {
    const TempDir dir;
    const std::string folder = dir / "a-folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    int closed[2];
    ASSERT_EQ(pipe2(closed, O_CLOEXEC), 0);
    close(closed[0]);
    close(closed[1]);
    const std::string not_open = "/dev/fd/" + std::to_string(closed[1]);
    const std::pair<std::string, std::string> cases[] = {
        {"", "cannot write the results: empty file name"},
        {not_open, "cannot write " + not_open + ": Bad file descriptor"},
        {folder, "cannot open " + folder + ": Is a directory"},
        {dir / "none/r.json", "cannot create a temporary file in " + dir.path() + "/none: No such file or directory"},
    };
    for (const auto& [path, message] : cases) {
        const Status written = write_file_atomically(path, kResults);
        EXPECT_FALSE(written) << path;
        EXPECT_EQ(written.error(), message);
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a-folder"});

    const Status to_stdout = write_all(closed[1], "table\n", "the console table to stdout");
    ASSERT_FALSE(to_stdout);
    EXPECT_EQ(to_stdout.error(), "cannot write the console table to stdout: Bad file descriptor");
}

// A standard descriptor that is closed at start gets /dev/null and is reported: catches the results
// file's temporary taking number 1, so that the console table would be written into it.
TEST(ResultsFile, AClosedStandardDescriptorIsReserved) {
    const int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved, 0);
    close(STDIN_FILENO);
    const unsigned closed = reserve_standard_descriptors();
    struct stat reserved {};
    struct stat null {};
    const bool is_null = fstat(STDIN_FILENO, &reserved) == 0 && stat("/dev/null", &null) == 0 &&
                         reserved.st_rdev == null.st_rdev && S_ISCHR(reserved.st_mode);
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_EQ(closed, 1u << STDIN_FILENO);
    EXPECT_TRUE(is_null) << "descriptor 0 is not /dev/null";
    EXPECT_EQ(reserve_standard_descriptors(), 0u) << "open descriptors reported as closed";
}

}  // namespace
