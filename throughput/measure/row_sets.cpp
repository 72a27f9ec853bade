#include "throughput/measure/row_sets.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "throughput/measure/team.hpp"

std::vector<Row> all_rows(const std::vector<Pass>& passes, const std::vector<CacheLevel>& caches) {
    // A pass timed after other code needs the buffer in the core's caches, where that code runs
    // right before its region; beyond them nothing warms a buffer.
    const std::size_t per_core = cache_bounds(caches).per_core;
    std::vector<Row> rows;
    for (std::size_t bytes : buffer_sizes(caches)) {
        for (const Pass& pass : passes) {
            if (pass.before == nullptr || bytes <= per_core) {
                rows.push_back(one_thread_row(pass, bytes));
            }
        }
    }
    return rows;
}

std::vector<Row> width_rows(const std::vector<Pass>& passes, const Pass& outofplace_limit,
                            const std::vector<CacheLevel>& caches, bool whole_matrix) {
    const std::vector<std::size_t> sizes = buffer_sizes(caches);
    const SizeClasses classes = size_classes(sizes, caches);
    // The kernels where they differ most and cost least: the sizes in the core's own caches, the
    // levels below the last (on the Zen 5 the default run then samples for about 4 minutes; with
    // the L3's size too, 31 s more).
    std::vector<std::size_t> in_cache;
    const unsigned last_level = classes.inside.empty() ? 0 : classes.inside.rbegin()->first;
    for (const auto& [level, bytes] : classes.inside) {
        if (level < last_level || classes.inside.size() == 1) {
            in_cache.push_back(bytes);
        }
    }
    // Beyond the caches every pass waits on memory alike: one size there answers for all, the
    // smallest at least twice the largest cache, which costs a quarter of the largest size's time.
    std::size_t largest_cache = 0;
    for (const CacheLevel& c : caches) {
        largest_cache = std::max(largest_cache, c.bytes);
    }
    std::size_t last = sizes.empty() ? 0 : sizes.back();
    for (std::size_t bytes : sizes) {
        if (largest_cache > 0 && bytes >= 2 * largest_cache) {
            last = bytes;
            break;
        }
    }
    std::vector<Row> rows;
    for (std::size_t bytes : sizes) {
        if (bytes > last && !whole_matrix) {
            break;
        }
        const bool verdict = std::find(in_cache.begin(), in_cache.end(), bytes) != in_cache.end();
        for (const Pass& pass : passes) {
            // The entry points at every size; at an offset, only where the kernels are.
            const bool entry_point = pass.name.rfind("bswap_", 0) == 0 && pass.byte_offset == 0;
            if (entry_point || verdict || whole_matrix) {
                rows.push_back(one_thread_row(pass, bytes));
            }
        }
        rows.push_back(one_thread_row(outofplace_limit, bytes));
    }
    return rows;
}

std::vector<Row> sweep_rows(const std::vector<Pass>& passes, unsigned cpus, const std::vector<CacheLevel>& caches) {
    struct Group {
        std::size_t bytes;
        bool shared;
    };
    const SweepSizes sizes = sweep_sizes(caches);
    std::vector<Group> groups;
    for (std::size_t bytes : sizes.per_thread) {
        groups.push_back({bytes, false});
    }
    groups.push_back({sizes.shared, true});
    std::vector<Row> rows;
    for (const Group& g : groups) {
        for (unsigned t : thread_counts(cpus)) {
            for (const Pass& pass : passes) {
                // The state other code leaves the core in is a one-thread question.
                if (pass.before == nullptr) {
                    rows.push_back(sweep_row(pass, g.bytes, t, g.shared));
                }
            }
        }
    }
    return rows;
}

std::vector<Row> with_limit_rows(std::vector<Row> rows, const Pass& limit, const Pass* outofplace_limit) {
    using LimitKey = decltype(rows.front().limit_key());
    std::map<LimitKey, const Row*> lacking;  // a row of each setting without the limit's row
    for (const Row& row : rows) {
        lacking.emplace(row.limit_key(), &row);
    }
    for (const Row& row : rows) {
        if (is_limit_row(row)) {
            lacking.erase(row.limit_key());
        }
    }
    std::vector<Row> missing;
    for (const auto& [setting, like] : lacking) {
        if (!like->in_place && outofplace_limit == nullptr) {
            throw std::logic_error("no limit for " + like->name);
        }
        const Pass& of_placement = like->in_place ? limit : *outofplace_limit;
        Row row = like->phase == Phase::OneThread ? one_thread_row(of_placement, like->bytes)
                                                  : sweep_row(of_placement, like->bytes, like->threads, like->shared);
        row.shown = false;
        missing.push_back(std::move(row));
    }
    rows.insert(rows.end(), missing.begin(), missing.end());
    return rows;
}
