// From samples to a row's figures: each repetition's figures, the ratio to the limit, how far the
// typical sample is from the figure, the clusters a row's samples fall into, the interval of its
// median, and the finding that a pass beat the limit.
#pragma once

#include <cstddef>
#include <vector>

#include "throughput/report/results_format.hpp"

// Net ticks of one pass, and the core cycles per tick around it.
struct Sample {
    double pass_ticks = 0;  // per pass; of several threads, from the earliest start to the latest end
    double cycles_per_tick = 0;
    bool migrated = false;
    double imbalance = 1;    // of several threads, the slowest one's time over the fastest one's
    double limit_ticks = 0;  // the limit's, timed beside the pass on the same landing by the same threads
};

// One repetition. Ticks, cycles and vs_limit all come from the repetition's least-ticks sample,
// so that every figure of a row tells the same story.
struct Figures {
    double ticks_per_pass = 0;
    double cycles_per_pass = 0;
    double typical_ticks_per_pass = 0;  // the median sample's
    double vs_limit = 0;                // ticks_per_pass over the limit's in the same repetition
    unsigned migrations = 0;
    double imbalance = 1;  // the least-ticks sample's
};

// A repetition's figures: the least pass ticks over its samples (the run least disturbed) and the
// core cycles of that sample, its ticks at its own clock rate. Cycles are not a least of their own:
// that would pick the sample whose probe was interrupted, whose clock rate reads low. Nor a median:
// a neighbour on the same core (an SMT sibling on the host) slows most samples of a pass while the
// probe's add chain runs on. vs_limit is left 0; relate_to_limit sets it.
Figures summarize(const std::vector<Sample>& samples);

// Each repetition's figures, in repetition order: sample j belongs to repetition j % repetitions.
std::vector<Figures> repetitions_of(const std::vector<Sample>& samples, unsigned repetitions);

// vs_limit of each repetition: its ticks over the limit's repetition of the same index, whose
// samples were spread over the same rounds of the run and the same buffers.
void relate_to_limit(std::vector<Figures>& pass, const std::vector<Figures>& limit);

double median_of(std::vector<double> values);

// How far a row's typical sample is from its figure: the median over repetitions of the median
// sample's ticks over the least. From this on, the host shared the core (or, beyond L2, its
// caches and memory) enough that the figure is the machine's best, not its usual.
inline constexpr double SHARED_CORE_TYPICAL = results_format::threshold::SHARED_CORE_TYPICAL;
double typical_over_figure(const std::vector<Figures>& repetitions);

// A group of a row's samples around one speed, apart from the others by a gap in the sample
// density: g++'s loop, for one, runs at two speeds in one process.
struct Cluster {
    double share = 0;            // of the row's samples
    double ticks_per_pass = 0;   // its least sample's
    double cycles_per_pass = 0;  // that sample's
};

// The clusters of a row's samples, fastest first; one cluster when the samples have one mode.
// A cluster holds at least MIN_CLUSTER_SHARE of the samples and MIN_CLUSTER_SAMPLES of them, and
// two clusters are told apart only where the density between them falls below half of the lower
// peak.
inline constexpr double MIN_CLUSTER_SHARE = 0.2;
inline constexpr std::size_t MIN_CLUSTER_SAMPLES = 10;
std::vector<Cluster> clusters_of(const std::vector<Sample>& samples);

// A distribution-free 95% interval for the median of `values`: the order statistics that bracket
// it with at least 95% confidence by the binomial law; the whole range below six values, where no
// pair of order statistics reaches 95%.
struct Interval {
    double low = 0;
    double high = 0;
};
Interval median_interval(std::vector<double> values);

// No in-place pass can be faster than the in-place copy: a median vs_limit below 1 by more than
// this (below the vocabulary's beats_limit_vs_limit, 0.97), with 95% confidence (the whole
// interval of the median below it), means a figure is wrong.
// Confidence, because in L3 a shared host moves each repetition by several percent, and two passes
// at the limit would otherwise be flagged by chance.
inline constexpr double BEATS_LIMIT_MARGIN = 1 - results_format::threshold::BEATS_LIMIT_VS_LIMIT;
bool beats_limit(const std::vector<Figures>& repetitions, double margin = BEATS_LIMIT_MARGIN);

// Everything a row reports: its repetitions and what is said of the row as a whole.
struct RowFigures {
    std::vector<Figures> repetitions;
    bool beats_limit = false;
    std::vector<Cluster> clusters;
    Interval cycles_interval;  // of the median of the repetitions' cycles per pass
    double typical = 0;        // typical_over_figure
    // A sweep row's throughput over T times its pass's one-thread sweep row's, in each repetition
    // (empty without that row).
    std::vector<double> efficiency;
};

// A row's figures from its samples, related to the limit's repetitions at its size (for the
// limit's own row, its own).
RowFigures summarize_row(const std::vector<Sample>& samples, unsigned repetitions, const std::vector<Figures>& limit);
// The same from repetitions already made (the limit's, from several rows' copies); the clusters
// from `samples`.
RowFigures summarize_row(std::vector<Figures> repetitions, const std::vector<Sample>& samples,
                         const std::vector<Figures>& limit);

// In each repetition, the figures of the row whose least ticks are the median of the rows' (the
// lower one of an even count); a repetition no row has ends the list.
std::vector<Figures> median_of_rows(const std::vector<std::vector<Figures>>& rows);
