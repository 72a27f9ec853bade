// One line on stderr that a long sampling run rewrites in place: rows, percent done, elapsed and
// time left. Only on a terminal: in a log or a pipe the output stays as it was. The sampler calls
// it between rounds, never inside a timed region, and it redraws at most a few times a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// "bswap-throughput: sampling 80 rows: 42%, 23 s, about 31 s left" (no time left at 0%).
std::string progress_text(const std::string& what, std::size_t done, std::size_t total, double elapsed_seconds);

class ProgressLine {
public:
    // At most one redraw every REDRAW_SECONDS.
    static constexpr double REDRAW_SECONDS = 0.25;

    // Draws only where `enabled` (stderr is a terminal, by default).
    explicit ProgressLine(std::string what, bool enabled);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine();

    // Called between rounds with the rounds done and in all.
    void update(std::size_t done, std::size_t total);

    // Whether a redraw is due at `now` seconds since the start (and notes it as drawn).
    bool due(double now);

private:
    void clear();

    std::string what_;
    bool enabled_;
    bool drawn_ = false;
    double last_ = -1;
    std::chrono::steady_clock::time_point start_;
};

bool stderr_is_terminal();
