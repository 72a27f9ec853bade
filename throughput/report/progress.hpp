// One line on stderr that a long sampling run rewrites in place: rows, percent done, elapsed and
// time left. Only on a terminal: in a log or a pipe the output stays as it was. The sampler calls
// it between rounds, never inside a timed region, and it redraws at most a few times a second.
//
// A run samples in phases (the one-thread rows, then the thread sweep), each with a planned
// length. The time left is the current phase's rest at the pace that phase has kept so far, then
// each later phase's plan at the pace the whole run has kept against its own plan: a shared host
// that slows every sample by half makes the later phases slower too, and a plan that was long
// from the start makes no difference once the run is a quarter in.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The fraction of the planned work done: earlier phases whole and `phase_fraction` of `phase`.
double work_done(const std::vector<double>& planned, std::size_t phase, double phase_fraction);

// The part of a phase after which its own pace alone sets its time left.
inline constexpr double PHASE_SETTLED = 0.1;

// Seconds left, as above, or nothing before anything to go by (no round done, no plan).
std::optional<double> seconds_left(const std::vector<double>& planned, std::size_t phase, double phase_fraction,
                                   double phase_elapsed, double elapsed);

// "bswap-throughput: sampling 80 rows: 42%, 23 s, about 31 s left" (without the time left when
// there is none).
std::string progress_text(const std::string& what, double fraction, double elapsed, std::optional<double> left);

// What redraws the line in place: a carriage return, text cut to one character less than the
// terminal's columns (a line that wraps cannot be redrawn: each redraw would leave a line behind),
// then spaces over what a longer earlier line left. No escape sequence, so a dumb terminal (TERM=dumb)
// or a log gets plain text.
std::string redraw(const std::string& text, std::size_t previous_length, std::size_t columns);

// The terminal's columns on stderr, or COLUMNS, or 80.
std::size_t terminal_columns();

class ProgressLine {
public:
    // At most one redraw every REDRAW_SECONDS.
    static constexpr double REDRAW_SECONDS = 0.25;

    // Draws only where `enabled` (stderr is a terminal, by default). planned: each phase's seconds.
    ProgressLine(std::string what, std::vector<double> planned, bool enabled);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine();

    // Called before a phase's first round.
    void begin_phase(std::size_t phase);

    // Called between rounds of the current phase with its rounds done and in all.
    void update(std::size_t done, std::size_t total);

    // Whether a redraw is due at `now` seconds since the start (and notes it as drawn).
    bool due(double now);

    // The seconds left at `now`, the current phase `fraction` done, at the pace measured since the
    // first call: the time before it (setting up, the first round's cold samples) is no part of the
    // pace, and the first call has no estimate.
    std::optional<double> left_at(double now, double fraction);

    // Clears the line for good, before anything else is written to the terminal.
    void finish();

private:
    double now() const;
    void clear();

    std::string what_;
    std::vector<double> planned_;
    bool enabled_;
    bool drawn_ = false;
    std::size_t drawn_length_ = 0;
    double last_ = -1;
    std::size_t phase_ = 0;
    double phase_start_ = 0;
    double origin_ = -1;  // when left_at was first called
    std::chrono::steady_clock::time_point start_;
};

bool stderr_is_terminal();
