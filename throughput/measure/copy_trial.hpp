// The limit's copy trial: which copy is fastest at each size, timed as a sample would time it.
#pragma once

#include <cstddef>
#include <vector>

#include "throughput/measure/calibration.hpp"
#include "throughput/measure/copy_choice.hpp"
#include "throughput/measure/passes.hpp"
#include "throughput/measure/row_buffers.hpp"
#include "throughput/measure/sizes.hpp"

// How a trial times its copies: on the buffers of which sizes, with which calibration and warmth,
// and how long each vector width's first copy runs before that width's copies are timed.
struct TrialInputs {
    // The copies move `sizes` bytes from the second half of a buffer twice as large.
    bool out_of_place = false;
    const Calibration& calibration;
    const CacheBounds& caches;
    double settle_seconds = 0;
};

// The fastest of `copies` at each size of `buffers`, each timed as a sample would time it: over the
// size's buffers in turn, brought back into cache first as a sample would be, each vector width's
// copies after `inputs.settle_seconds` of the first of them.
CopyChoice trial_copies(const std::vector<Pass>& copies, const Buffers& buffers, const std::vector<std::size_t>& sizes,
                        const TrialInputs& inputs);
