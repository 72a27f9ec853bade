#include "throughput/report/progress.hpp"

#include <unistd.h>

#include <cstdio>

std::string progress_text(const std::string& what, std::size_t done, std::size_t total, double elapsed_seconds) {
    const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    char text[160];
    if (done == 0 || fraction <= 0) {
        std::snprintf(text, sizeof text, "bswap-throughput: sampling %s: 0%%, %.0f s", what.c_str(), elapsed_seconds);
    } else {
        const double left = elapsed_seconds * (1 - fraction) / fraction;
        std::snprintf(text, sizeof text, "bswap-throughput: sampling %s: %.0f%%, %.0f s, about %.0f s left",
                      what.c_str(), 100 * fraction, elapsed_seconds, left);
    }
    return text;
}

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

ProgressLine::ProgressLine(std::string what, bool enabled)
    : what_(std::move(what)), enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() {
    clear();
}

bool ProgressLine::due(double now) {
    if (last_ >= 0 && now - last_ < REDRAW_SECONDS) {
        return false;
    }
    last_ = now;
    return true;
}

void ProgressLine::update(std::size_t done, std::size_t total) {
    if (!enabled_) {
        return;
    }
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (!due(now)) {
        return;
    }
    // Carriage return, the line, then erase what a longer earlier line left.
    std::fprintf(stderr, "\r%s\033[K", progress_text(what_, done, total, now).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLine::clear() {
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
}
