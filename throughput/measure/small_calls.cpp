#include "throughput/measure/small_calls.hpp"

#include "throughput/report/results_format.hpp"

bool is_small_call_row(const Row& row) {
    return row.phase == Phase::OneThread && row.bytes < SMALL_CALLS_BELOW;
}

bool takes_small_calls(const Pass& pass) {
    // The entry points at a byte offset too, for what an unaligned small call costs.
    const bool entry_point = pass.entry_function >= 0;
    return entry_point || pass.region != nullptr || pass.name.rfind(results_format::affix::HIGHWAY_PREFIX, 0) == 0;
}

std::vector<Row> small_call_rows(const std::vector<const Pass*>& passes) {
    std::vector<Row> rows;
    for (const std::size_t bytes : SMALL_CALL_SIZES) {
        for (const Pass* pass : passes) {
            if (takes_small_calls(*pass)) {
                rows.push_back(one_thread_row(*pass, bytes));
            }
        }
    }
    return rows;
}

PerCall per_call(const Figures& repetition) {
    return {repetition.ticks_per_pass, repetition.cycles_per_pass};
}
