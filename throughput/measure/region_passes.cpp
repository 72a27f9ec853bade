#include "throughput/measure/region_passes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "timing/counter.hpp"
#include "timing/region.hpp"

std::uint64_t time_pass_region(const Pass& pass, std::uint64_t* elements, std::uint32_t count, unsigned repeats) {
    if (pass.region != nullptr) {
        return pass.region(elements, count, repeats);
    }
    return time_region(pass.run, elements, count, repeats);
}

RegionRepeats repeats_for(const Pass& pass, std::uint64_t* elements, std::uint32_t count, const Calibration& c) {
    pass.run(elements, count);
    double single = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        single = std::min(single, ticks_per_pass(time_pass_region(pass, elements, count, 1), c.overhead, 1));
    }
    const auto repeats =
        static_cast<unsigned>(std::max(1.0, std::ceil(static_cast<double>(c.target) / std::max(single, 1.0))));
    return {repeats, single};
}

unsigned warm_passes(std::size_t bytes, const CacheBounds& caches) {
    if (bytes >= 2 * caches.last_level) {
        return 0;
    }
    return bytes > caches.per_core ? WARM_PASSES_IN_L3 : 1;
}
