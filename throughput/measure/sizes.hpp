// The buffer sizes measured, from the machine's caches: the one-thread suite's, the thread sweep's,
// the size that stands for each cache level in the verdict, and where a buffer sits.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// A data or unified cache of the machine: the caller reads them (main, from Google Benchmark), so
// that the sizes below follow any description of a machine.
struct CacheLevel {
    unsigned level;
    std::size_t bytes;
};

// The largest buffer a size beyond the last-level cache may take.
inline constexpr std::size_t MAX_BUFFER_BYTES = std::size_t{1} << 30;

// The size of `sizes` that stands for each cache level, and the one beyond the last level, by the
// rule the summary's verdict uses. A level's is the largest size at most half its cache and above
// the largest cache below it (so at least twice that cache wherever such a size exists): well
// inside the level, not on the edge where the data only just fits. Beyond is the largest size at
// least twice the largest cache.
struct SizeClasses {
    std::map<unsigned, std::size_t> inside;  // by level; missing where no size fits the rule
    std::size_t beyond = 0;                  // 0: no size is twice the largest cache
};
SizeClasses size_classes(const std::vector<std::size_t>& sizes, const std::vector<CacheLevel>& caches);

// The classes the summary's verdict names: size_classes over the caches up to VERDICT_LEVELS (the
// summary knows L1 to L3; an L4 is left out there, and so beyond is twice the largest of those).
inline constexpr unsigned VERDICT_LEVELS = 3;
SizeClasses verdict_size_classes(const std::vector<std::size_t>& sizes, const std::vector<CacheLevel>& caches);

// The class a buffer of `bytes` stands for: the level whose size it is in `classes`,
// BEYOND_CLASS for the size beyond, NO_CLASS for any other size.
inline constexpr unsigned BEYOND_CLASS = ~0U;
inline constexpr unsigned NO_CLASS = 0;
unsigned size_class_of(std::size_t bytes, const SizeClasses& classes);

// 4 KiB to 256 MiB in steps of 4, and 32 MiB, the size bswap-bench swaps; then for each cache level
// that holds none of them well inside it (at most half of it and, where that leaves room, at least
// twice the cache below), its half in whole 4 KiB; and where 256 MiB is not twice the largest
// cache, four times that cache, at most MAX_BUFFER_BYTES, if that is still twice it.
std::vector<std::size_t> buffer_sizes(const std::vector<CacheLevel>& caches);

// One line for stderr where the largest cache is too large for any buffer up to MAX_BUFFER_BYTES
// to lie beyond it; empty otherwise.
std::string beyond_note(const std::vector<CacheLevel>& caches);

// The thread sweep's sizes: per thread, L1's and L2's sizes of size_classes (16 KiB and 256 KiB
// where a level is unknown); shared among the threads, SWEEP_SHARED_BYTES, or the size beyond the
// largest cache where that is larger. 256 MiB is beyond L3 even where a guest's vCPUs sit on several
// CCXs of the host, whose L3s together held much of 64 and 128 MiB here, at 150 to 250 GB/s with
// 8 and 15 threads.
inline constexpr std::size_t SWEEP_SHARED_BYTES = std::size_t{256} << 20;
struct SweepSizes {
    std::vector<std::size_t> per_thread;  // smallest first
    std::size_t shared = SWEEP_SHARED_BYTES;
};
SweepSizes sweep_sizes(const std::vector<CacheLevel>& caches);

// Where a row's buffer sits: a buffer of more than per_core bytes shares the L3 with the run's other
// rows and the host's; one of last_level bytes or more fits in no cache.
struct CacheBounds {
    std::size_t per_core = 0;
    std::size_t last_level = 0;
};

// From the machine's caches: the last level is the largest cache (32 MiB where none is known);
// per core is the L2, without an L2 the largest cache below the last level, and without either
// half the last level.
CacheBounds cache_bounds(const std::vector<CacheLevel>& caches);
