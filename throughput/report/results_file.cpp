#include "throughput/report/results_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "support/interrupts.hpp"

namespace {

std::string failure(const std::string& what, const std::string& path, int error) {
    return "cannot " + what + " " + path + ": " + std::strerror(error);
}

// A device or a pipe: written as it is, the way a shell's redirection would.
Status write_in_place(const std::string& target, const std::string& path, std::string_view contents) {
    const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return Failure{failure("open", path, errno)};
    }
    const Status written = write_all(fd, contents, path);
    if (close(fd) != 0 && written) {
        return Failure{failure("write", path, errno)};
    }
    return written;
}

// The descriptor number of one of this process's own open descriptors named by path
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N, /proc/<this pid>/fd/N), or -1. Such a name is written
// through the descriptor itself: opening it again would start a new description at offset 0
// without the O_APPEND a shell's ">>" gave it, and renaming over it would replace the file the
// descriptor has open.
int own_descriptor(const std::string& path) {
    if (path == "/dev/stdin" || path == "/dev/stdout" || path == "/dev/stderr") {
        return path == "/dev/stdin" ? 0 : (path == "/dev/stdout" ? 1 : 2);
    }
    const std::string pid = std::to_string(getpid());
    const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/", "/proc/" + pid + "/fd/"};
    for (const std::string& prefix : prefixes) {
        if (path.rfind(prefix, 0) == 0) {
            const std::string number = path.substr(prefix.size());
            if (!number.empty() && number.size() < 10 && number.find_first_not_of("0123456789") == std::string::npos) {
                return std::atoi(number.c_str());
            }
        }
    }
    return -1;
}

struct Target {
    enum class Kind { Replace, InPlace, Descriptor, Failed } kind = Kind::Failed;
    std::string path;      // Replace, InPlace: the file to write
    int fd = -1;           // Descriptor
    bool existed = false;  // Replace: a file is there already
    mode_t mode = 0;       // Replace: that file's mode
    uid_t owner = 0;       // and owner
    gid_t group = 0;
    int error = 0;  // Failed: errno
};

// Follows `path` through its links, one at a time, to what is written: the file a link names,
// whether or not it exists yet; a device or a pipe in place; an open descriptor of this process
// through the descriptor. A loop of links fails with ELOOP.
Target resolve_target(const std::string& path) {
    constexpr int MAX_LINKS = 40;  // as the kernel allows in one lookup
    std::string current = path;
    for (int links = 0; links <= MAX_LINKS; ++links) {
        Target t;
        if (const int fd = own_descriptor(current); fd >= 0) {
            if (fcntl(fd, F_GETFD) == -1) {
                t.error = errno;
                return t;
            }
            t.kind = Target::Kind::Descriptor;
            t.fd = fd;
            return t;
        }
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                t.error = errno;
                return t;
            }
            t.kind = Target::Kind::Replace;  // a new file, where its directory is
            t.path = current;
            return t;
        }
        if (S_ISLNK(st.st_mode)) {
            std::string link(static_cast<std::size_t>(PATH_MAX), '\0');
            const ssize_t n = readlink(current.c_str(), link.data(), link.size());
            if (n < 0) {
                t.error = errno;
                return t;
            }
            link.resize(static_cast<std::size_t>(n));
            const std::size_t slash = current.rfind('/');
            current = link.front() == '/' || slash == std::string::npos ? link : current.substr(0, slash + 1) + link;
            continue;
        }
        t.path = current;
        if (!S_ISREG(st.st_mode)) {
            t.kind = Target::Kind::InPlace;
            return t;
        }
        t.kind = Target::Kind::Replace;
        t.existed = true;
        t.mode = st.st_mode;
        t.owner = st.st_uid;
        t.group = st.st_gid;
        return t;
    }
    Target loop;
    loop.error = ELOOP;
    return loop;
}

// The folder that holds `file`.
std::string folder_of(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
}

}  // namespace

Status check_results_target(const std::string& path) {
    if (path.empty()) {
        return Failure{"cannot write the results: empty file name"};
    }
    const Target target = resolve_target(path);
    if (target.kind == Target::Kind::Failed) {
        return Failure{failure("write", path, target.error)};
    }
    if (target.kind == Target::Kind::Descriptor) {
        return ok();
    }
    if (target.kind == Target::Kind::InPlace) {
        // A device or a FIFO is written as it is; a folder cannot be.
        struct stat st {};
        const bool folder = stat(target.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        return folder ? Status{Failure{failure("write", path, EISDIR)}} : ok();
    }
    const std::string directory = folder_of(target.path);
    struct stat st {};
    if (stat(directory.c_str(), &st) != 0) {
        return Failure{failure("write", path, errno) + " (the folder " + directory + ")"};
    }
    if (!S_ISDIR(st.st_mode)) {
        return Failure{failure("write", path, ENOTDIR) + " (" + directory + ")"};
    }
    // The file is replaced by a rename: the folder must take a new file.
    if (access(directory.c_str(), W_OK | X_OK) != 0) {
        return Failure{failure("write", path, errno) + " (the folder " + directory + ")"};
    }
    return ok();
}

Status write_all(int fd, std::string_view contents, const std::string& what) {
    while (!contents.empty()) {
        const ssize_t n = write(fd, contents.data(), contents.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Failure{failure("write", what, errno)};
        }
        contents.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
}

namespace {

// The template of a hidden temporary file beside `file` in `directory`, for mkstemp.
std::string temporary_template(const std::string& file, const std::string& directory) {
    const std::size_t slash = file.rfind('/');
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    // "." and ".XXXXXX" around the name must still fit in a name the filesystem allows.
    const long name_max = pathconf(directory.c_str(), _PC_NAME_MAX);
    const std::size_t room = name_max > 8 ? static_cast<std::size_t>(name_max) - 8 : 0;
    base = base.substr(0, std::min(base.size(), room));
    return directory + "/." + base + ".XXXXXX";
}

// The permissions of the file that replaces the target: the replaced file's, or a new file's usual ones.
mode_t replacement_mode(const Target& target) {
    if (target.existed) {
        return target.mode;
    }
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Writes the temporary file open as `fd` and renames it over the target, each step only after the
// ones before it succeeded; the descriptor is closed whatever happened, and the temporary file
// removed unless it was renamed.
Status fill_and_rename(int fd, const std::string& temporary, const Target& target, const std::string& path,
                       std::string_view contents) {
    Status written = fchmod(fd, replacement_mode(target) & 07777) == 0 ? ok() : Failure{failure("write", path, errno)};
    if (written) {
        written = write_all(fd, contents, path);
    }
    if (written && fsync(fd) != 0 && errno != EINVAL) {
        written = Failure{failure("write", path, errno)};
    }
    if (close(fd) != 0 && written) {
        written = Failure{failure("write", path, errno)};
    }
    if (written && rename(temporary.c_str(), target.path.c_str()) != 0) {
        written = Failure{failure("write", path, errno)};
    }
    if (!written) {
        unlink(temporary.c_str());
    }
    return written;
}

// Replaces the regular file (or the one to be created) that `target` names through a temporary
// file beside it; `path` is the name the messages give.
Status replace_file(const Target& target, const std::string& path, std::string_view contents) {
    const std::string directory = folder_of(target.path);
    std::string temporary = temporary_template(target.path, directory);
    // An interrupt between the temporary file's creation and its rename or removal waits for them,
    // so that it never leaves the file behind.
    const InterruptDeferral deferred;
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return Failure{failure("create a temporary file in", directory, errno)};
    }
    // A file that is replaced keeps its owner where this process may give it one (only root may
    // give a file to another user: it becomes this user's, as an editor's would) and its
    // permissions, set after the owner, which clears set-user-ID bits; a new one gets the usual ones.
    if (target.existed && fchown(fd, target.owner, target.group) != 0 && errno != EPERM) {
        const int error = errno;
        close(fd);
        unlink(temporary.c_str());
        return Failure{failure("write", path, error)};
    }
    return fill_and_rename(fd, temporary, target, path, contents);
}

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view contents) {
    if (path.empty()) {
        return Failure{"cannot write the results: empty file name"};
    }
    const Target target = resolve_target(path);
    switch (target.kind) {
        case Target::Kind::Failed:
            return Failure{failure("write", path, target.error)};
        case Target::Kind::Descriptor:
            return write_all(target.fd, contents, path);
        case Target::Kind::InPlace:
            return write_in_place(target.path, path, contents);
        case Target::Kind::Replace:
            break;
    }
    return replace_file(target, path, contents);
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
