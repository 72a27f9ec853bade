/*
 * Supplies choose_copies with timings taken on real buffers. For each size the settle step warms
 * up the core on the first buffer, then each trial picks a buffer by round, runs untimed warm
 * passes and times one region. The repeat counts found on first use are shared by later rounds
 * through a map the trial captures by reference.
 */
#include "throughput/measure/copy_trial.hpp"

#include <map>
#include <utility>

#include "throughput/measure/region_passes.hpp"
#include "throughput/measure/settle.hpp"
#include "timing/counter.hpp"
#include "timing/region.hpp"

CopyChoice trial_copies(const std::vector<Pass>& copies, const Buffers& buffers, const std::vector<std::size_t>& sizes,
                        const TrialInputs& inputs) {
    const bool out_of_place = inputs.out_of_place;
    const Calibration& c = inputs.calibration;
    const CacheBounds& caches = inputs.caches;
    const double settle_seconds = inputs.settle_seconds;
    std::map<std::pair<const Pass*, std::size_t>, unsigned> repeats;
    const CopyTrial trial = [&](const Pass& copy, std::size_t bytes, unsigned round) {
        const std::vector<AlignedBuffer>& of_size = buffers.at(out_of_place ? 2 * bytes : bytes);
        // The round alone picks the buffer, so candidates compared in the same round run on the
        // same memory.
        std::uint64_t* elements = of_size[round % of_size.size()].data();
        const std::uint32_t count = element_count(bytes);
        // The 1 is a placeholder, replaced at once on the first visit; later rounds reuse the
        // stored count.
        auto [at, first] = repeats.try_emplace({&copy, bytes}, 1);
        if (first) {
            at->second = repeats_for(copy, elements, count, c).repeats;
        }
        for (unsigned w = warm_passes(bytes, caches); w > 0; --w) {
            copy.run(elements, count);
        }
        return ticks_per_pass(time_region(copy.run, elements, count, at->second), c.overhead, at->second);
    };
    const CopySettle settle = [&](const Pass& copy, std::size_t bytes) {
        const std::vector<AlignedBuffer>& of_size = buffers.at(out_of_place ? 2 * bytes : bytes);
        warm_up(copy, of_size.front().data(), element_count(bytes), c.tick_mhz, settle_seconds);
    };
    return choose_copies(
        copies, sizes, trial,
        [&caches, out_of_place](std::size_t bytes) {
            // An out-of-place copy holds its source and its destination.
            if ((out_of_place ? 2 * bytes : bytes) < caches.last_level) {
                return TrialRounds(COPY_TRIAL_ROUNDS_IN_CACHE);
            }
            return TrialRounds(COPY_TRIAL_ROUNDS, TrialStatistic::median);
        },
        settle);
}
