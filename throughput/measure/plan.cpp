#include "throughput/measure/plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "throughput/measure/correctness.hpp"
#include "throughput/measure/team.hpp"
#include "timing/counter.hpp"
#include "timing/cycle_probe.hpp"
#include "timing/region.hpp"
#include "timing/tsc.hpp"

namespace {

constexpr std::uint32_t FILL_SEED = 0x5EED5EED;
constexpr unsigned MIN_SAMPLES = 20;
// Both the region overhead and the counter's step stay below 0.1% of a timed region.
constexpr std::uint64_t REGION_OVER_NOISE = 1000;

}  // namespace

unsigned repeats_for(const Pass& pass, std::uint64_t* elements, std::uint32_t count, std::uint64_t overhead,
                     std::uint64_t target, double& single) {
    pass.run(elements, count);
    single = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        single = std::min(single, ticks_per_pass(time_region(pass.run, elements, count, 1), overhead, 1));
    }
    return static_cast<unsigned>(std::max(1.0, std::ceil(static_cast<double>(target) / std::max(single, 1.0))));
}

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
    using Setting = decltype(rows.front().setting());
    std::map<Setting, const Row*> lacking;  // a row of each setting without the limit's row
    for (const Row& row : rows) {
        lacking.emplace(row.setting(), &row);
    }
    for (const Row& row : rows) {
        if (!row.pass->reverses) {
            lacking.erase(row.setting());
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

Outcome<Buffers> allocate_buffers(const std::vector<Row>& rows) {
    Buffers buffers;
    for (const Row& row : rows) {
        const std::size_t bytes = buffer_bytes(row);
        if (row.phase != Phase::OneThread || buffers.count(bytes) != 0) {
            continue;
        }
        std::vector<AlignedBuffer>& landings = buffers[bytes];
        for (unsigned i = 0; i < (bytes <= MAX_LANDING_BYTES ? LANDINGS : 1); ++i) {
            landings.push_back(AlignedBuffer::allocate(bytes));
            if (landings.back().data() == nullptr) {
                return Failure{"cannot allocate a " + std::to_string(bytes) + "-byte buffer: out of memory"};
            }
        }
    }
    return buffers;
}

std::vector<std::uint64_t*> SweepBuffers::parts(const Row& row) const {
    std::vector<std::uint64_t*> out;
    if (row.shared) {
        std::uint64_t* base = buffers.at({row.bytes, row.threads}).front().data();
        for (unsigned i = 0; i < row.threads; ++i) {
            out.push_back(base + std::size_t{i} * elements_per_thread(row));
        }
    } else {
        const std::vector<AlignedBuffer>& own = buffers.at({row.bytes, 0});
        for (unsigned i = 0; i < row.threads; ++i) {
            out.push_back(own[i].data());
        }
    }
    return out;
}

Outcome<SweepBuffers> allocate_sweep_buffers(const std::vector<Row>& rows) {
    std::map<std::pair<std::size_t, unsigned>, unsigned> wanted;  // buffers of each key
    for (const Row& row : rows) {
        if (row.phase != Phase::ThreadSweep) {
            continue;
        }
        unsigned& count = wanted[{row.bytes, row.shared ? row.threads : 0}];
        count = std::max(count, row.shared ? 1 : row.threads);
    }
    SweepBuffers sweep;
    for (const auto& [key, count] : wanted) {
        std::vector<AlignedBuffer>& list = sweep.buffers[key];
        for (unsigned i = 0; i < count; ++i) {
            // Not touched here: each thread first touches its own part.
            list.push_back(AlignedBuffer::allocate(key.first));
            if (list.back().data() == nullptr) {
                return Failure{"cannot allocate a " + std::to_string(key.first) + "-byte buffer: out of memory"};
            }
        }
    }
    return sweep;
}

Status check_sweep(const std::vector<Row>& rows, const SweepBuffers& buffers) {
    for (const Row& row : rows) {
        if (row.phase != Phase::ThreadSweep) {
            continue;
        }
        const std::vector<std::uint64_t*> parts = buffers.parts(row);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (const Status right = check_pass(*row.pass, parts[i], elements_per_thread(row), FILL_SEED); !right) {
                return Failure{row.pass->name + " gave a wrong result on thread " + std::to_string(i) + "'s part of " +
                               row.name + ": " + right.error()};
            }
        }
    }
    return ok();
}

Status check_passes(const std::vector<Row>& rows, const Buffers& buffers, const Pass& limit,
                    const std::vector<Pass>& copies, const std::vector<Pass>& outofplace_copies) {
    const auto check = [](const Pass& pass, std::uint64_t* elements, std::size_t bytes) -> Status {
        if (const Status right = check_pass(pass, elements, element_count(bytes), FILL_SEED); !right) {
            return Failure{pass.name + " gave a wrong result on " + std::to_string(bytes) + " bytes: " + right.error()};
        }
        return ok();
    };
    for (const auto& [bytes, landings] : buffers) {
        for (const AlignedBuffer& buffer : landings) {
            if (Status s = check(limit, buffer.data(), bytes); !s) {
                return s;
            }
            for (const Pass& copy : copies) {
                if (Status s = check(copy, buffer.data(), bytes); !s) {
                    return s;
                }
            }
        }
    }
    for (const Row& row : rows) {
        if (row.phase == Phase::OneThread && row.pass->run != limit.run) {
            for (const AlignedBuffer& buffer : buffers.at(buffer_bytes(row))) {
                if (Status s = check(*row.pass, buffer.data(), row.bytes); !s) {
                    return s;
                }
                // The out-of-place limit's row times whichever of these is chosen at its size.
                if (row.in_place || row.pass->reverses) {
                    continue;
                }
                for (const Pass& copy : outofplace_copies) {
                    if (Status s = check(copy, buffer.data(), row.bytes); !s) {
                        return s;
                    }
                }
            }
        }
    }
    return ok();
}

Calibration calibrate() {
    Calibration c;
    c.tick_mhz = measure_tick_rate_mhz();
    c.overhead = measure_region_overhead();
    c.step = measure_tick_step();
    c.target = REGION_OVER_NOISE * std::max(c.overhead, c.step);
    return c;
}

namespace {

// Passes per region (the pass's, and the limit's where it is timed beside it) and samples per
// repetition for a row whose passes, buffers and warmth are set; its sampling time goes into the
// plan's.
void plan_row(SampledRow sampled, bool shared, const Calibration& c, double min_time, unsigned repetitions,
              Plan& plan) {
    double single = 0;  // ticks of one pass
    sampled.pass_repeats =
        repeats_for(*sampled.timed, sampled.landings.front(), sampled.count, c.overhead, c.target, single);
    double limit_single = 0;
    if (sampled.limit != nullptr) {
        sampled.limit_repeats =
            repeats_for(*sampled.limit, sampled.landings.front(), sampled.count, c.overhead, c.target, limit_single);
    }
    const double region = single * sampled.pass_repeats;
    const double wanted = std::ceil(min_time * c.tick_mhz * 1e6 / std::max(region, 1.0));
    const double least = shared ? SWEEP_SHARED_SAMPLES : MIN_SAMPLES;
    sampled.samples_per_repetition =
        static_cast<unsigned>(std::clamp(wanted, least, double{MAX_SAMPLES_PER_REPETITION}));
    if (wanted > MAX_SAMPLES_PER_REPETITION) {
        ++plan.rows_at_most_samples;
    }
    const unsigned before = sampled.timed->before != nullptr ? sampled.pass_repeats : 0;
    const double per_sample = single * (sampled.pass_repeats + sampled.warm_passes + before) +
                              limit_single * (sampled.limit_repeats + sampled.warm_passes) + 2 * PROBE_CYCLES;
    sampled.sample_seconds = per_sample / (c.tick_mhz * 1e6);
    plan.seconds += sampled.sample_seconds * sampled.samples_per_repetition * repetitions;
    plan.rows.push_back(std::move(sampled));
}

}  // namespace

unsigned min_fitted_samples(const SampledRow& row) {
    return row.warm_passes == 0  ? MIN_FITTED_BEYOND_SAMPLES
           : row.warm_passes > 1 ? MIN_FITTED_L3_SAMPLES
                                 : MIN_FITTED_SHORT_SAMPLES;
}

std::size_t fit_plans(Plan& one_thread, Plan& sweep, unsigned repetitions, double seconds) {
    // The rows by how long one of their samples takes, longest first: those past the caches, where a
    // sample takes tens of milliseconds, give up samples before any row in the caches does.
    std::vector<SampledRow*> rows;
    for (Plan* plan : {&one_thread, &sweep}) {
        for (SampledRow& row : plan->rows) {
            rows.push_back(&row);
        }
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SampledRow* a, const SampledRow* b) { return a->sample_seconds > b->sample_seconds; });
    const auto row_seconds = [repetitions](const SampledRow& row, unsigned samples) {
        return row.sample_seconds * samples * repetitions;
    };
    double total = one_thread.seconds + sweep.seconds;
    std::size_t cut = 0;
    for (SampledRow* row : rows) {
        if (total <= seconds) {
            break;
        }
        const unsigned least = std::min(row->samples_per_repetition, min_fitted_samples(*row));
        // As many samples as still fit, down to the least.
        const double room = seconds - (total - row_seconds(*row, row->samples_per_repetition));
        const double fit = row->sample_seconds > 0 ? std::floor(room / row_seconds(*row, 1)) : least;
        const auto samples = static_cast<unsigned>(
            std::clamp(fit, static_cast<double>(least), static_cast<double>(row->samples_per_repetition)));
        if (samples == row->samples_per_repetition) {
            continue;
        }
        total -= row_seconds(*row, row->samples_per_repetition - samples);
        (row->row.phase == Phase::ThreadSweep ? sweep : one_thread).seconds -=
            row_seconds(*row, row->samples_per_repetition - samples);
        row->samples_per_repetition = samples;
        ++cut;
    }
    return cut;
}

double settling_seconds(const std::vector<SampledRow>& rows, unsigned repetitions, double settle_seconds) {
    if (rows.empty()) {
        return 0;
    }
    return settle_seconds * row_widths(rows).size() * repetitions * BLOCKS_PER_REPETITION;
}

unsigned warm_passes(std::size_t bytes, const CacheBounds& caches) {
    if (bytes >= caches.last_level) {
        return 0;
    }
    return bytes > caches.per_core ? WARM_PASSES_IN_L3 : 1;
}

CopyChoice trial_copies(const std::vector<Pass>& copies, const Buffers& buffers, const std::vector<std::size_t>& sizes,
                        bool out_of_place, const Calibration& c, const CacheBounds& caches, double settle_seconds) {
    std::map<std::pair<const Pass*, std::size_t>, unsigned> repeats;
    const CopyTrial trial = [&](const Pass& copy, std::size_t bytes, unsigned round) {
        const std::vector<AlignedBuffer>& landings = buffers.at(out_of_place ? 2 * bytes : bytes);
        std::uint64_t* elements = landings[round % landings.size()].data();
        const std::uint32_t count = element_count(bytes);
        auto [at, first] = repeats.try_emplace({&copy, bytes}, 1);
        if (first) {
            double single = 0;
            at->second = repeats_for(copy, elements, count, c.overhead, c.target, single);
        }
        for (unsigned w = warm_passes(bytes, caches); w > 0; --w) {
            copy.run(elements, count);
        }
        return ticks_per_pass(time_region(copy.run, elements, count, at->second), c.overhead, at->second);
    };
    const CopySettle settle = [&](const Pass& copy, std::size_t bytes) {
        const std::vector<AlignedBuffer>& landings = buffers.at(out_of_place ? 2 * bytes : bytes);
        warm_up(copy, landings.front().data(), element_count(bytes), c.tick_mhz, settle_seconds);
    };
    return choose_copies(
        copies, sizes, trial,
        [&caches](std::size_t bytes) {
            return bytes < caches.last_level ? COPY_TRIAL_ROUNDS_IN_CACHE : COPY_TRIAL_ROUNDS;
        },
        settle);
}

namespace {

// The one planner of both phases: each row timed on landings_of(row).
template <typename LandingsOf>
Plan plan_rows_on(const std::vector<Row>& rows, const LandingsOf& landings_of, const Pass& limit,
                  const CopyChoice& copies, const Calibration& c, double min_time, unsigned repetitions,
                  const CacheBounds& caches, const CopyChoice* outofplace) {
    Plan plan;
    std::map<decltype(Row{}.setting()), const Pass*> outofplace_of;
    for (const Row& row : rows) {
        if (!row.in_place && !row.pass->reverses) {
            outofplace_of.emplace(row.setting(), row.pass);
        }
    }
    for (const Row& row : rows) {
        SampledRow sampled;
        sampled.row = row;
        // In place, the copy chosen at the row's size; from a source, the out-of-place copy, the
        // pass of the limit's row of the setting. The limit's own row times the fastest copy of
        // any width; every other row times beside its samples the fastest no wider than itself, so
        // that no sample runs beside code of a wider vector.
        const Pass& own = row.in_place ? limit : *outofplace_of.at(row.setting());
        const bool is_limit = !row.pass->reverses;
        const unsigned width = is_limit ? 64 : pass_vector_bytes(*row.pass, row.bytes);
        const Pass& copy = row.in_place            ? copies.within_width(width, row.bytes, limit)
                           : outofplace != nullptr ? outofplace->within_width(width, row.bytes, own)
                                                   : own;
        sampled.timed = is_limit ? &copy : row.pass;
        // Every row but the limit's own times the limit beside each of its samples.
        sampled.limit = is_limit ? nullptr : &copy;
        sampled.vector_bytes = is_limit ? copy.vector_bytes : std::max(width, copy.vector_bytes);
        sampled.landings = landings_of(row);
        sampled.count = elements_per_thread(row);
        // In cache is each thread's own part; a shared buffer is beyond the last-level cache.
        sampled.warm_passes = row.shared ? 0 : warm_passes(row.bytes, caches);
        plan_row(std::move(sampled), row.shared, c, min_time, repetitions, plan);
    }
    return plan;
}

}  // namespace

Plan plan_rows(const std::vector<Row>& rows, const Buffers& buffers, const Pass& limit, const CopyChoice& copies,
               const Calibration& c, double min_time, unsigned repetitions, const CacheBounds& caches,
               const CopyChoice* outofplace) {
    const auto landings_of = [&buffers](const Row& row) {
        std::vector<std::uint64_t*> landings;
        for (const AlignedBuffer& buffer : buffers.at(buffer_bytes(row))) {
            landings.push_back(buffer.data());
        }
        return landings;
    };
    return plan_rows_on(rows, landings_of, limit, copies, c, min_time, repetitions, caches, outofplace);
}

Plan plan_rows(const std::vector<Row>& rows, const SweepBuffers& buffers, const Pass& limit, const CopyChoice& copies,
               const Calibration& c, double min_time, unsigned repetitions, const CacheBounds& caches) {
    const auto landings_of = [&buffers](const Row& row) { return buffers.parts(row); };
    return plan_rows_on(rows, landings_of, limit, copies, c, min_time, repetitions, caches, nullptr);
}
