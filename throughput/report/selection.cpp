/*
 * Registers one trivial benchmark per row, lets the library apply its flags to them, and copies
 * the rows whose bodies ran. When the library only lists names no body runs, so the rows stay
 * empty and the listing is filled.
 */
#include "throughput/report/selection.hpp"

#include <benchmark/benchmark.h>

#include <sstream>

#include "throughput/report/reporter.hpp"

Outcome<Selection> select_rows(const std::vector<Row>& rows) {
    std::vector<bool> selected(rows.size(), false);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        benchmark::RegisterBenchmark(rows[i].name.c_str(), [&selected, i](benchmark::State& state) {
            selected[i] = true;
            for (auto _ : state) {
                // Claims a microsecond without spending it, so the library reaches its minimum
                // time quickly.
                state.SetIterationTime(1e-6);
            }
        })->UseManualTime();
    }
    SilentReporter silent;
    std::ostringstream listing;
    std::ostringstream errors;
    silent.SetOutputStream(&listing);
    silent.SetErrorStream(&errors);
    const std::size_t matched = benchmark::RunSpecifiedBenchmarks(&silent);
    // The registered bodies refer to the local `selected`, so they must not outlive this call.
    benchmark::ClearRegisteredBenchmarks();
    if (matched == 0) {
        std::string reason = errors.str();
        reason = reason.substr(0, reason.find('\n'));
        return Failure{"no benchmark selected" + (reason.empty() ? std::string() : ": " + reason)};
    }
    Selection selection;
    selection.listing = listing.str();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (selected[i]) {
            selection.rows.push_back(rows[i]);
        }
    }
    return selection;
}
