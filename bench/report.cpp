#include "bench/report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
// Both the multiplier and the value the product is subtracted from.
constexpr double HUNDRED = 100.0;
}  // namespace

double slowdown_percentage(std::uint64_t reference_cycles, std::uint64_t sse2_cycles) {
    const double q = static_cast<double>(reference_cycles) / static_cast<double>(sse2_cycles);
    const double m = q * HUNDRED;
    return HUNDRED - m;
}

bool write_report(std::FILE* out, std::uint64_t reference_cycles, std::uint64_t sse2_cycles) {
    // Formatted into memory and written with one write(2), so that the three lines reach a
    // terminal (where stdio would write each line on its own) in one piece.
    char text[256];
    const int length =
        std::snprintf(text, sizeof text, REPORT_FORMAT, static_cast<unsigned long long>(reference_cycles),
                      static_cast<unsigned long long>(sse2_cycles), slowdown_percentage(reference_cycles, sse2_cycles));
    const int fd = std::fflush(out) == 0 ? fileno(out) : -1;
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof text || fd < 0) {
        return false;
    }
    // A regular file that fills (no space left, a file-size limit) is cut back to what it held, so
    // that no partial report stays in it.
    struct stat before {};
    const bool regular = fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
    const off_t start = regular ? lseek(fd, 0, SEEK_CUR) : -1;
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(length)) {
        const ssize_t written = write(fd, text + done, static_cast<std::size_t>(length) - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // The write after a short one says why the destination took no more (ENOSPC, EFBIG).
            const int error = written == 0 ? EIO : errno;
            if (regular && done > 0) {
                const bool appending = (fcntl(fd, F_GETFL) & O_APPEND) != 0;
                if (ftruncate(fd, appending ? before.st_size : start) == 0 && !appending) {
                    lseek(fd, start, SEEK_SET);
                }
            }
            errno = error;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}
