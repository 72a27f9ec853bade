// From samples to a repetition's figures, and the finding that a pass beat the limit.
#pragma once

#include <vector>

// Net ticks of one pass, and the core cycles per tick around it.
struct Sample {
    double pass_ticks = 0;   // per pass
    double limit_ticks = 0;  // per pass of the limit, measured next to it
    double cycles_per_tick = 0;
    bool migrated = false;
};

struct Figures {
    double ticks_per_pass = 0;
    double limit_ticks_per_pass = 0;
    double cycles_per_pass = 0;
    double vs_limit = 0;  // the median of each sample's pass over the limit measured next to it
    unsigned migrations = 0;
};

// A repetition's figures: the least pass ticks and the least limit ticks over its samples (each
// least is the run least disturbed), and the core cycles of that least-ticks sample, its ticks at
// its own clock rate. Cycles are not a least of their own: that would pick the sample whose probe
// was interrupted, whose clock rate reads low. Nor a median: a neighbour on the same core (an SMT
// sibling on the host) slows most samples of a pass while the probe's add chain runs on. The ratio
// to the limit is taken within each sample, whose two regions ran under the same conditions (a
// neighbour's load on the memory system, the host's clock), then its median over the samples.
Figures summarize(const std::vector<Sample>& samples);

// Each repetition's figures, in repetition order: sample j belongs to repetition j % repetitions.
std::vector<Figures> repetitions_of(const std::vector<Sample>& samples, unsigned repetitions);

double median_of(std::vector<double> values);

// No in-place pass can be faster than the in-place copy: a median vs_limit below 1 by more than
// this means a figure is wrong.
inline constexpr double BEATS_LIMIT_MARGIN = 0.03;
bool beats_limit(const std::vector<Figures>& repetitions, double margin = BEATS_LIMIT_MARGIN);
