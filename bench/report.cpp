#include "bench/report.hpp"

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
    const int written =
        std::fprintf(out, REPORT_FORMAT, static_cast<unsigned long long>(reference_cycles),
                     static_cast<unsigned long long>(sse2_cycles), slowdown_percentage(reference_cycles, sse2_cycles));
    const bool flushed = std::fflush(out) == 0;
    return written >= 0 && flushed && std::ferror(out) == 0;
}
