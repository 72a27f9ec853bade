// The context's keys, apart from what writes them, so that the flags can refuse a key from the
// command line without depending on measuring, predicting and timing.
#pragma once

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
    "inplace_copy_choice", "width_settle", "outofplace_copy_choice", "entry_point_kernels", "highway_target",
    "read_overhead_ticks", "region_target_ticks", "repetitions", "compiler", "compiler_flags", "compiler_bswap64_flags",
    "statistics", "buffer_landings", "test_build", "project_version", "git_commit", "git_dirty"};
