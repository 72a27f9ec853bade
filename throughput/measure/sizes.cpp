#include "throughput/measure/sizes.hpp"

#include <algorithm>

namespace {

constexpr std::size_t KIB = std::size_t{1} << 10;
constexpr std::size_t MIB = std::size_t{1} << 20;
// Added sizes are whole pages.
constexpr std::size_t PAGE = 4 * KIB;

// One size per level, the largest where a level is given twice, by level.
std::map<unsigned, std::size_t> by_level(const std::vector<CacheLevel>& caches) {
    std::map<unsigned, std::size_t> levels;
    for (const CacheLevel& c : caches) {
        if (c.bytes != 0) {
            levels[c.level] = std::max(levels[c.level], c.bytes);
        }
    }
    return levels;
}

std::size_t largest_cache(const std::vector<CacheLevel>& caches) {
    std::size_t largest = 0;
    for (const auto& [level, bytes] : by_level(caches)) {
        largest = std::max(largest, bytes);
    }
    return largest;
}

// The largest of sizes in (above, at_most], 0 if none.
std::size_t largest_within(const std::vector<std::size_t>& sizes, std::size_t above, std::size_t at_most) {
    std::size_t found = 0;
    for (std::size_t s : sizes) {
        if (s > above && s <= at_most) {
            found = std::max(found, s);
        }
    }
    return found;
}

std::size_t mib(std::size_t bytes) {
    return bytes / MIB;
}

}  // namespace

SizeClasses size_classes(const std::vector<std::size_t>& sizes, const std::vector<CacheLevel>& caches) {
    SizeClasses classes;
    std::size_t below = 0;
    for (const auto& [level, bytes] : by_level(caches)) {
        if (const std::size_t size = largest_within(sizes, below, bytes / 2); size != 0) {
            classes.inside[level] = size;
        }
        below = std::max(below, bytes);
    }
    if (below != 0) {
        for (std::size_t s : sizes) {
            if (s / 2 >= below) {
                classes.beyond = std::max(classes.beyond, s);
            }
        }
    }
    return classes;
}

SizeClasses verdict_size_classes(const std::vector<std::size_t>& sizes, const std::vector<CacheLevel>& caches) {
    std::vector<CacheLevel> named;
    for (const CacheLevel& c : caches) {
        if (c.level >= 1 && c.level <= VERDICT_LEVELS) {
            named.push_back(c);
        }
    }
    return size_classes(sizes, named);
}

unsigned size_class_of(std::size_t bytes, const SizeClasses& classes) {
    for (const auto& [level, size] : classes.inside) {
        if (size == bytes) {
            return level;
        }
    }
    return classes.beyond != 0 && bytes == classes.beyond ? BEYOND_CLASS : NO_CLASS;
}

std::vector<std::size_t> buffer_sizes(const std::vector<CacheLevel>& caches) {
    std::vector<std::size_t> sizes;
    for (std::size_t bytes = 4 * KIB; bytes <= 256 * MIB; bytes *= 4) {
        sizes.push_back(bytes);
    }
    sizes.push_back(32 * MIB);
    std::sort(sizes.begin(), sizes.end());
    const std::vector<std::size_t> grid = sizes;
    std::size_t below = 0;
    for (const auto& [level, bytes] : by_level(caches)) {
        const std::size_t half = bytes / 2;
        // Above the cache below, and at least twice it where the level leaves room for that.
        const std::size_t above = below != 0 && 2 * below <= half ? 2 * below - 1 : below;
        const std::size_t added = half / PAGE * PAGE;
        if (largest_within(grid, above, half) == 0 && added > below) {
            sizes.push_back(added);
        }
        below = std::max(below, bytes);
    }
    if (below != 0 && grid.back() / 2 < below) {
        const std::size_t beyond = std::min((4 * below + PAGE - 1) / PAGE * PAGE, MAX_BUFFER_BYTES);
        if (beyond / 2 >= below) {
            sizes.push_back(beyond);
        }
    }
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

std::string beyond_note(const std::vector<CacheLevel>& caches) {
    const std::size_t largest = largest_cache(caches);
    if (largest == 0 || size_classes(buffer_sizes(caches), caches).beyond != 0) {
        return "";
    }
    return "note: the last-level cache (" + std::to_string(mib(largest)) + " MiB) is more than half of " +
           std::to_string(mib(MAX_BUFFER_BYTES)) + " MiB, the largest buffer the suite allocates: no row measures " +
           "beyond it";
}

SweepSizes sweep_sizes(const std::vector<CacheLevel>& caches) {
    const SizeClasses classes = size_classes(buffer_sizes(caches), caches);
    const auto inside = [&classes](unsigned level, std::size_t otherwise) {
        const auto found = classes.inside.find(level);
        return found != classes.inside.end() ? found->second : otherwise;
    };
    SweepSizes sizes;
    sizes.per_thread = {inside(1, 16 * KIB), inside(2, 256 * KIB)};
    std::sort(sizes.per_thread.begin(), sizes.per_thread.end());
    sizes.per_thread.erase(std::unique(sizes.per_thread.begin(), sizes.per_thread.end()), sizes.per_thread.end());
    sizes.shared = std::max(SWEEP_SHARED_BYTES, classes.beyond);
    return sizes;
}

CacheBounds cache_bounds(const std::vector<CacheLevel>& caches) {
    CacheBounds bounds;
    for (const CacheLevel& cache : caches) {
        bounds.last_level = std::max(bounds.last_level, cache.bytes);
    }
    if (bounds.last_level == 0) {
        bounds.last_level = 32 * MIB;
    }
    std::size_t below = 0;
    for (const CacheLevel& cache : caches) {
        if (cache.level == 2) {
            bounds.per_core = cache.bytes;
            return bounds;
        }
        if (cache.bytes < bounds.last_level) {
            below = std::max(below, cache.bytes);
        }
    }
    bounds.per_core = below != 0 ? below : bounds.last_level / 2;
    return bounds;
}
