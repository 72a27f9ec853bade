#include "bench/report.hpp"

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
    ssize_t written;
    do {
        written = write(fd, text, static_cast<std::size_t>(length));
    } while (written < 0 && errno == EINTR);
    if (written >= 0 && written != length) {
        errno = EIO;  // a short write to a terminal or pipe: the report is cut
        return false;
    }
    return written == length;
}
