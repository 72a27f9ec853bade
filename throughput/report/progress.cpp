#include "throughput/report/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>

double work_done(const std::vector<double>& planned, std::size_t phase, double phase_fraction) {
    const double total = std::accumulate(planned.begin(), planned.end(), 0.0);
    if (total <= 0 || phase >= planned.size()) {
        return total <= 0 ? 0 : 1;
    }
    const double before = std::accumulate(planned.begin(), planned.begin() + static_cast<long>(phase), 0.0);
    return (before + phase_fraction * planned[phase]) / total;
}

std::optional<double> seconds_left(const std::vector<double>& planned, std::size_t phase, double phase_fraction,
                                   double phase_elapsed, double elapsed) {
    if (phase >= planned.size()) {
        return std::nullopt;
    }
    const double total = std::accumulate(planned.begin(), planned.end(), 0.0);
    const double done = work_done(planned, phase, phase_fraction) * total;
    if (done <= 0 || elapsed <= 0) {
        return std::nullopt;
    }
    const double pace = elapsed / done;  // seconds taken per planned second, over the whole run
    // The phase's own pace once it is PHASE_SETTLED in; before that its first few rounds, which
    // can be a row's cold first samples, count in proportion, the rest at the run's pace.
    const double planned_rest = planned[phase] * (1 - phase_fraction) * pace;
    const double own_rest = phase_fraction > 0 ? phase_elapsed * (1 - phase_fraction) / phase_fraction : planned_rest;
    const double weight = std::min(1.0, phase_fraction / PHASE_SETTLED);
    double left = weight * own_rest + (1 - weight) * planned_rest;
    for (std::size_t later = phase + 1; later < planned.size(); ++later) {
        left += planned[later] * pace;
    }
    return left;
}

std::string progress_text(const std::string& what, double fraction, double elapsed, std::optional<double> left) {
    char text[200];
    if (left) {
        std::snprintf(text, sizeof text, "bswap-throughput: sampling %s: %.0f%%, %.0f s, about %.0f s left",
                      what.c_str(), 100 * fraction, elapsed, *left);
    } else {
        std::snprintf(text, sizeof text, "bswap-throughput: sampling %s: %.0f%%, %.0f s", what.c_str(), 100 * fraction,
                      elapsed);
    }
    return text;
}

std::string redraw(const std::string& text, std::size_t previous_length, std::size_t columns) {
    // Appended piece by piece: g++ 12 warns (-Wrestrict) on "\r" + text.substr(...) here.
    const std::size_t room = columns > 1 ? columns - 1 : 0;
    const std::size_t length = std::min(text.size(), room);
    std::string line(1, '\r');
    line.append(text, 0, length);
    if (previous_length > length) {
        line.append(std::min(previous_length, room) - length, ' ');
        // Back over the spaces, so that the cursor ends where the text does.
        line += '\r';
        line.append(text, 0, length);
    }
    return line;
}

std::size_t terminal_columns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(columns, &end, 10);
        if (end != columns && *end == '\0' && n > 0 && n < 10000) {
            return n;
        }
    }
    return 80;
}

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

ProgressLine::ProgressLine(std::string what, std::vector<double> planned, bool enabled)
    : what_(std::move(what)),
      planned_(std::move(planned)),
      enabled_(enabled),
      start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() {
    clear();
}

double ProgressLine::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

bool ProgressLine::due(double now) {
    if (last_ >= 0 && now - last_ < REDRAW_SECONDS) {
        return false;
    }
    last_ = now;
    return true;
}

std::optional<double> ProgressLine::left_at(double now, double fraction) {
    if (origin_ < 0) {
        origin_ = now;
        return std::nullopt;
    }
    return seconds_left(planned_, phase_, fraction, now - std::max(phase_start_, origin_), now - origin_);
}

void ProgressLine::begin_phase(std::size_t phase) {
    phase_ = phase;
    phase_start_ = now();
}

void ProgressLine::update(std::size_t done, std::size_t total) {
    if (!enabled_) {
        return;
    }
    const double t = now();
    if (!due(t)) {
        return;
    }
    const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    const std::optional<double> left = left_at(t, fraction);
    const std::string text = progress_text(what_, work_done(planned_, phase_, fraction), t, left);
    const std::size_t columns = terminal_columns();
    std::fputs(redraw(text, drawn_length_, columns).c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
    drawn_length_ = std::min(text.size(), columns > 1 ? columns - 1 : 0);
}

void ProgressLine::finish() {
    clear();
    enabled_ = false;
}

void ProgressLine::clear() {
    if (drawn_) {
        std::string blank(drawn_length_ + 2, ' ');
        blank.front() = '\r';
        blank.back() = '\r';
        std::fputs(blank.c_str(), stderr);
        std::fflush(stderr);
        drawn_ = false;
        drawn_length_ = 0;
    }
}
