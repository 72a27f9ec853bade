#include "throughput/report/results_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

std::string failure(const std::string& what, const std::string& path, int error) {
    return "cannot " + what + " " + path + ": " + std::strerror(error);
}

// Blocks the usual interrupt signals for its lifetime, so a temporary file is never left behind
// by a signal that arrives between its creation and its rename or removal.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            sigaddset(&held, signal);
        }
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

std::string write_in_place(const std::string& path, std::string_view contents) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return failure("open", path, errno);
    }
    const int error = write_all(fd, contents);
    if (close(fd) != 0 && error == 0) {
        return failure("write", path, errno);
    }
    return error == 0 ? "" : failure("write", path, error);
}

}  // namespace

int write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t n = write(fd, contents.data(), contents.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        contents.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::string write_file_atomically(const std::string& path, std::string_view contents) {
    if (path.empty()) {
        return "cannot write the results: empty file name";
    }
    // Through a link, replace the file it names, not the link.
    std::string target = path;
    struct stat existing {};
    if (stat(path.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            return write_in_place(path, contents);
        }
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr) {
            target = resolved;
        }
    }
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary = directory + "/." + base + ".XXXXXX";

    SignalsHeld held;
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return failure("create a temporary file in", directory, errno);
    }
    const mode_t mask = umask(0);
    umask(mask);
    int error = fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    if (error == 0) {
        error = write_all(fd, contents);
    }
    if (error == 0 && fsync(fd) != 0 && errno != EINVAL) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temporary.c_str());
        return failure("write", path, error);
    }
    return "";
}

unsigned reserve_standard_descriptors() {
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            closed |= 1u << fd;
            const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
    return closed;
}
