#include "throughput/measure/figures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

double median_of(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Figures summarize(const std::vector<Sample>& samples) {
    Figures f;
    if (samples.empty()) {
        return f;
    }
    f.ticks_per_pass = std::numeric_limits<double>::infinity();
    std::vector<double> ticks;
    for (const Sample& s : samples) {
        if (s.pass_ticks < f.ticks_per_pass) {
            f.ticks_per_pass = s.pass_ticks;
            f.cycles_per_pass = s.pass_ticks * s.cycles_per_tick;
            f.imbalance = s.imbalance;
        }
        ticks.push_back(s.pass_ticks);
        f.migrations += s.migrated ? 1 : 0;
    }
    f.typical_ticks_per_pass = median_of(std::move(ticks));
    return f;
}

std::vector<Figures> repetitions_of(const std::vector<Sample>& samples, unsigned repetitions) {
    std::vector<std::vector<Sample>> split(repetitions);
    for (std::size_t j = 0; j < samples.size(); ++j) {
        split[j % repetitions].push_back(samples[j]);
    }
    std::vector<Figures> figures;
    for (const std::vector<Sample>& part : split) {
        figures.push_back(summarize(part));
    }
    return figures;
}

void relate_to_limit(std::vector<Figures>& pass, const std::vector<Figures>& limit) {
    for (std::size_t r = 0; r < pass.size(); ++r) {
        const double limit_ticks = r < limit.size() ? limit[r].ticks_per_pass : 0;
        pass[r].vs_limit = limit_ticks > 0 ? pass[r].ticks_per_pass / limit_ticks : 0;
    }
}

double typical_over_figure(const std::vector<Figures>& repetitions) {
    std::vector<double> ratios;
    for (const Figures& f : repetitions) {
        if (f.ticks_per_pass > 0) {
            ratios.push_back(f.typical_ticks_per_pass / f.ticks_per_pass);
        }
    }
    return median_of(std::move(ratios));
}

namespace {

// The density is a histogram of log ticks in steps of 0.5%, smoothed with a Gaussian kernel whose
// width follows the samples' own spread (Silverman's rule on the robust spread), but never narrower
// than 1.5%: timing noise makes any single sample's place uncertain by about that much.
constexpr double DENSITY_STEP = 0.005;
constexpr double MIN_BANDWIDTH = 0.015;
constexpr double PEAK_FLOOR = 0.05;     // of the highest peak: lower bumps are the tail's
constexpr double VALLEY_DEPTH = 0.5;    // of the lower peak: a shallower dip is one cluster
constexpr std::size_t MAX_BINS = 4096;  // log ticks spanning more than e^20 are not worth a picture

double bandwidth(const std::vector<double>& sorted) {
    const std::size_t n = sorted.size();
    const double iqr = sorted[n * 3 / 4] - sorted[n / 4];
    return std::max(MIN_BANDWIDTH, 0.9 * (iqr / 1.34) * std::pow(static_cast<double>(n), -0.2));
}

// The density of sorted log ticks x on a grid of DENSITY_STEP from `origin`.
struct Density {
    double origin = 0;
    std::vector<double> values;
    std::size_t bin(double v) const {
        return std::min(values.size() - 1, static_cast<std::size_t>(std::max(0.0, (v - origin) / DENSITY_STEP)));
    }
};

Density density_of(const std::vector<double>& x, double h) {
    const auto reach = static_cast<std::size_t>(std::ceil(3 * h / DENSITY_STEP));
    Density d;
    d.origin = x.front() - static_cast<double>(reach) * DENSITY_STEP;
    const auto bins = std::min(MAX_BINS, static_cast<std::size_t>((x.back() - d.origin) / DENSITY_STEP) + reach + 1);
    d.values.assign(bins, 0.0);
    std::vector<double> counts(bins, 0.0);
    for (double v : x) {
        counts[d.bin(v)] += 1;
    }
    for (std::size_t b = 0; b < bins; ++b) {
        if (counts[b] == 0) {
            continue;
        }
        const std::size_t from = b >= reach ? b - reach : 0;
        const std::size_t to = std::min(bins - 1, b + reach);
        for (std::size_t g = from; g <= to; ++g) {
            const double z = (static_cast<double>(g) - static_cast<double>(b)) * DENSITY_STEP / h;
            d.values[g] += counts[b] * std::exp(-0.5 * z * z);
        }
    }
    return d;
}

// Where each group starts, by index into x: at the valleys deep enough to part two peaks high
// enough to be more than the tail, then without groups too small to count.
std::vector<std::size_t> group_starts(const std::vector<double>& x, const Density& d) {
    const std::vector<double>& density = d.values;
    const double highest = *std::max_element(density.begin(), density.end());
    std::vector<std::size_t> peaks;
    for (std::size_t g = 0; g < density.size(); ++g) {
        const bool rises = g == 0 || density[g] > density[g - 1];
        const bool falls = g + 1 == density.size() || density[g] >= density[g + 1];
        if (rises && falls && density[g] >= PEAK_FLOOR * highest) {
            peaks.push_back(g);
        }
    }
    std::vector<std::size_t> starts = {0};
    double peak = peaks.empty() ? 0 : density[peaks.front()];
    for (std::size_t i = 1; i < peaks.size(); ++i) {
        const auto valley = std::min_element(density.begin() + static_cast<std::ptrdiff_t>(peaks[i - 1]),
                                             density.begin() + static_cast<std::ptrdiff_t>(peaks[i]));
        if (*valley < VALLEY_DEPTH * std::min(peak, density[peaks[i]])) {
            const auto cut = static_cast<std::size_t>(valley - density.begin());
            std::size_t first = starts.back();
            while (first < x.size() && d.bin(x[first]) < cut) {
                ++first;
            }
            starts.push_back(first);
            peak = density[peaks[i]];
        } else {
            peak = std::max(peak, density[peaks[i]]);
        }
    }
    starts.push_back(x.size());
    // A group with too small a share joins its neighbour, until none is left.
    const auto too_small = [&](std::size_t i) {
        const std::size_t size = starts[i + 1] - starts[i];
        return size < MIN_CLUSTER_SAMPLES ||
               static_cast<double>(size) < MIN_CLUSTER_SHARE * static_cast<double>(x.size());
    };
    for (std::size_t i = 0; i + 1 < starts.size() && starts.size() > 2;) {
        if (too_small(i)) {
            // Dropping a start joins group i to the one before it, or the first to the second.
            starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(i == 0 ? 1 : i));
            i = 0;
        } else {
            ++i;
        }
    }
    starts.pop_back();
    return starts;
}

}  // namespace

std::vector<Cluster> clusters_of(const std::vector<Sample>& samples) {
    std::vector<Sample> sorted;
    for (const Sample& s : samples) {
        if (s.pass_ticks > 0) {
            sorted.push_back(s);
        }
    }
    if (sorted.empty()) {
        return {};
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const Sample& a, const Sample& b) { return a.pass_ticks < b.pass_ticks; });
    std::vector<double> x;
    for (const Sample& s : sorted) {
        x.push_back(std::log(s.pass_ticks));
    }
    // A bandwidth from all samples spans the gap between two speeds and blurs each; so the groups it
    // finds set a second, from the narrowest group's own spread.
    std::vector<std::size_t> starts = group_starts(x, density_of(x, bandwidth(x)));
    double h = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : x.size();
        h = std::min(h, bandwidth(std::vector<double>(x.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                                                      x.begin() + static_cast<std::ptrdiff_t>(end))));
    }
    const Density density = density_of(x, h);
    starts = group_starts(x, density);

    // A cluster's figure is its least sample, as a row's is; but past the first, the slower tail of
    // the clusters before it reaches in, so the least counted is the least where the cluster's own
    // density has risen to half its peak.
    std::vector<Cluster> clusters;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : x.size();
        std::size_t first = starts[i];
        if (i > 0) {
            const std::size_t from = density.bin(x[first]);
            const std::size_t to = density.bin(x[end - 1]);
            const double top = *std::max_element(density.values.begin() + static_cast<std::ptrdiff_t>(from),
                                                 density.values.begin() + static_cast<std::ptrdiff_t>(to) + 1);
            while (first + 1 < end && density.values[density.bin(x[first])] < top / 2) {
                ++first;
            }
        }
        clusters.push_back({static_cast<double>(end - starts[i]) / static_cast<double>(x.size()),
                            sorted[first].pass_ticks, sorted[first].pass_ticks * sorted[first].cycles_per_tick});
    }
    return clusters;
}

Interval median_interval(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // The largest k with P(Binomial(n, 1/2) < k) <= 2.5%: then the k-th least and the k-th largest
    // values bracket the median with at least 95% confidence.
    std::size_t k = 0;
    double below = 0;  // P(X < k + 1), accumulated term by term
    double term = std::pow(0.5, static_cast<double>(n));
    for (std::size_t i = 0; i < n; ++i) {
        below += term;
        if (below > 0.025) {
            break;
        }
        k = i + 1;
        term = term * static_cast<double>(n - i) / static_cast<double>(i + 1);
    }
    const std::size_t lower = k == 0 ? 0 : k - 1;
    return {values[lower], values[n - 1 - lower]};
}

bool beats_limit(const std::vector<Figures>& repetitions, double margin) {
    std::vector<double> ratios;
    for (const Figures& f : repetitions) {
        ratios.push_back(f.vs_limit);
    }
    return !ratios.empty() && median_interval(std::move(ratios)).high < 1 - margin;
}

std::vector<Figures> median_of_rows(const std::vector<std::vector<Figures>>& rows) {
    std::vector<Figures> median;
    for (std::size_t r = 0;; ++r) {
        std::vector<const Figures*> at;
        for (const std::vector<Figures>& row : rows) {
            if (r < row.size() && row[r].ticks_per_pass > 0) {
                at.push_back(&row[r]);
            }
        }
        if (at.empty()) {
            return median;
        }
        // The lower median: a figure some row really had, with that row's cycles and typical sample.
        const auto middle = at.begin() + static_cast<std::ptrdiff_t>((at.size() - 1) / 2);
        std::nth_element(at.begin(), middle, at.end(),
                         [](const Figures* a, const Figures* b) { return a->ticks_per_pass < b->ticks_per_pass; });
        median.push_back(**middle);
    }
}

RowFigures summarize_row(const std::vector<Sample>& samples, unsigned repetitions, const std::vector<Figures>& limit) {
    return summarize_row(repetitions_of(samples, repetitions), samples, limit);
}

RowFigures summarize_row(std::vector<Figures> repetitions, const std::vector<Sample>& samples,
                         const std::vector<Figures>& limit) {
    RowFigures row;
    row.repetitions = std::move(repetitions);
    relate_to_limit(row.repetitions, limit);
    row.beats_limit = beats_limit(row.repetitions);
    row.clusters = clusters_of(samples);
    std::vector<double> cycles;
    for (const Figures& f : row.repetitions) {
        cycles.push_back(f.cycles_per_pass);
    }
    row.cycles_interval = median_interval(std::move(cycles));
    row.typical = typical_over_figure(row.repetitions);
    return row;
}
