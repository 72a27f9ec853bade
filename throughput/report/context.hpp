// What a reader needs to interpret the figures: the machine, the counter's calibration, the cycle
// source, the build. Written into the console block and the JSON's context.
#pragma once

#include <string>
#include <vector>

#include "throughput/measure/cpu_info.hpp"
#include "throughput/measure/passes.hpp"
#include "throughput/measure/plan.hpp"
#include "throughput/predict/predictions.hpp"
#include "timing/cycle_clock.hpp"

struct RunFacts {
    const CpuInfo* cpu = nullptr;
    const std::vector<Pass>* passes = nullptr;
    const Predictions* predictions = nullptr;
    Calibration calibration;
    double core_mhz = 0;
    std::string cycle_source;
    int pinned = -1;
    bool huge_pages = false;
    unsigned repetitions = 0;
    std::string copy_choice;  // how the limit's copy was chosen at each size
};

void add_context(const RunFacts& facts);

// The keys add_context writes and those Google Benchmark writes itself: none may come from the
// command line, or a measured fact could be replaced or written twice.
inline constexpr const char* RESERVED_CONTEXT_KEYS[] = {
    // the library's
    "date", "host_name", "executable", "num_cpus", "mhz_per_cpu", "cpu_scaling_enabled", "caches", "load_avg",
    "library_build_type", "json_schema_version",
    // the suite's
    "results_format", "cpu_brand", "tsc_invariant", "hypervisor", "tsc_mhz", "tsc_step_ticks", "core_mhz",
    "cycle_source", "pinned_cpu", "sse2", "ssse3", "avx2", "avx512bw", "kernels", "passes", "unsupported_kernels",
    "entry_point_kernel", "entry_point_choice", "mca_model", "mca_note", "huge_pages", "inplace_copy_vector_bytes",
    "inplace_copy_choice", "read_overhead_ticks", "region_target_ticks", "repetitions", "compiler", "compiler_flags",
    "compiler_bswap64_flags", "statistics", "buffer_landings", "test_build"};

// Notes on stderr about what the machine does to the figures.
void warn_about_machine(const CpuInfo& cpu, const CycleClock& clock, const std::string& no_hardware);
