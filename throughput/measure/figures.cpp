#include "throughput/measure/figures.hpp"

#include <algorithm>
#include <limits>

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
    f.ticks_per_pass = f.limit_ticks_per_pass = std::numeric_limits<double>::infinity();
    std::vector<double> ratios;
    for (const Sample& s : samples) {
        if (s.pass_ticks < f.ticks_per_pass) {
            f.ticks_per_pass = s.pass_ticks;
            f.cycles_per_pass = s.pass_ticks * s.cycles_per_tick;
        }
        f.limit_ticks_per_pass = std::min(f.limit_ticks_per_pass, s.limit_ticks);
        ratios.push_back(s.limit_ticks > 0 ? s.pass_ticks / s.limit_ticks : 0);
        f.migrations += s.migrated ? 1 : 0;
    }
    f.vs_limit = median_of(std::move(ratios));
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

bool beats_limit(const std::vector<Figures>& repetitions, double margin) {
    std::vector<double> ratios;
    for (const Figures& f : repetitions) {
        ratios.push_back(f.vs_limit);
    }
    return !ratios.empty() && median_of(std::move(ratios)) < 1 - margin;
}
