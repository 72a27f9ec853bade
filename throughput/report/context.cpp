#include "throughput/report/context.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#ifndef BSWAP_COMPILER_BSWAP64_FLAGS
#define BSWAP_COMPILER_BSWAP64_FLAGS "unknown"
#endif
#ifndef BSWAP_COMPILER_FLAGS
#define BSWAP_COMPILER_FLAGS "unknown"
#endif

namespace {

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

const char* yes_no(bool value) {
    return value ? "yes" : "no";
}

std::string compiler_name() {
#if defined(__clang__)
    return std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
    return std::string("GNU ") + __VERSION__;
#else
    return "unknown";
#endif
}

}  // namespace

void add_context(const RunFacts& f) {
    const CpuInfo& cpu = *f.cpu;
    benchmark::AddCustomContext("cpu_brand", cpu.brand);
    benchmark::AddCustomContext("tsc_invariant", yes_no(cpu.invariant_tsc));
    benchmark::AddCustomContext("hypervisor", yes_no(cpu.hypervisor));
    benchmark::AddCustomContext("tsc_mhz", fixed(f.calibration.tick_mhz, 1));
    benchmark::AddCustomContext("tsc_step_ticks", std::to_string(f.calibration.step));
    benchmark::AddCustomContext("core_mhz", fixed(f.core_mhz, 1));
    benchmark::AddCustomContext("cycle_source", f.cycle_source);
    benchmark::AddCustomContext("pinned_cpu", f.pinned >= 0 ? std::to_string(f.pinned) : "none");
    benchmark::AddCustomContext("sse2", yes_no(has_features(cpu.features, FEATURE_SSE2)));
    benchmark::AddCustomContext("ssse3", yes_no(has_features(cpu.features, FEATURE_SSSE3)));
    benchmark::AddCustomContext("avx2", yes_no(has_features(cpu.features, NEEDS_AVX2)));
    benchmark::AddCustomContext("avx512bw", yes_no(has_features(cpu.features, NEEDS_AVX512BW)));
    std::string kernels;
    std::string passes;
    for (const Pass& pass : *f.passes) {
        if (pass.kernel != nullptr) {
            kernels += (kernels.empty() ? "" : " ") + pass.name;
        }
        passes += (passes.empty() ? "" : " ") + pass.name;
    }
    benchmark::AddCustomContext("kernels", kernels);
    benchmark::AddCustomContext("passes", passes);
    benchmark::AddCustomContext("unsupported_kernels", unsupported_kernels(cpu));
    if (f.predictions->model) {
        benchmark::AddCustomContext("mca_model", *f.predictions->model);
    } else {
        benchmark::AddCustomContext("mca_note", f.predictions->note);
    }
    benchmark::AddCustomContext("huge_pages", f.huge_pages ? "advised" : "not available");
    benchmark::AddCustomContext("inplace_copy_vector_bytes", std::to_string(inplace_copy_vector_bytes(cpu.features)));
    benchmark::AddCustomContext("read_overhead_ticks", std::to_string(f.calibration.overhead));
    benchmark::AddCustomContext("region_target_ticks", std::to_string(f.calibration.target));
    benchmark::AddCustomContext("repetitions", std::to_string(f.repetitions));
    benchmark::AddCustomContext("compiler", compiler_name());
    benchmark::AddCustomContext("compiler_flags", BSWAP_COMPILER_FLAGS);
    benchmark::AddCustomContext("compiler_bswap64_flags", BSWAP_COMPILER_BSWAP64_FLAGS);
}

void warn_about_machine(const CpuInfo& cpu, const CycleClock& clock, int perf_errno) {
    if (!clock.hardware()) {
        std::fprintf(stderr,
                     "bswap-throughput: hardware cycle counters are not available (perf_event_open: %s), so core "
                     "cycles come from a dependent-add probe timed around every sample\n",
                     std::strerror(perf_errno));
    }
    if (!cpu.invariant_tsc) {
        std::fprintf(stderr,
                     "bswap-throughput: the time-stamp counter is not invariant: its rate may follow the core "
                     "clock, so ticks are not a fixed unit of time\n");
    }
    if (cpu.hypervisor) {
        std::fprintf(stderr,
                     "bswap-throughput: running under a hypervisor: other guests' work lands in the figures in "
                     "ticks; cycles per element and vs_limit cancel most of it\n");
    }
}
