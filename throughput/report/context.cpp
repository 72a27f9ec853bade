#include "throughput/report/context.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "bswap/bswap.h"
#include "build_info.hpp"
#include "kernels/choice.hpp"
#include "kernels/cpu_identity.hpp"
#include "kernels/kernel_table.hpp"
#include "throughput/report/results_format.hpp"
#if BSWAP_HAVE_HIGHWAY
#include "throughput/measure/highway_passes.hpp"
#endif

#ifndef BSWAP_COMPILER_BSWAP64_FLAGS
#define BSWAP_COMPILER_BSWAP64_FLAGS "unknown"
#endif
#ifndef BSWAP_COMPILER_CLANG_FLAGS
#define BSWAP_COMPILER_CLANG_FLAGS "unknown"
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

// The flags' check refuses every reserved key: a key written here and missing from that list could
// be replaced from the command line.
const char* reserved(const char* key) {
    for (const char* k : RESERVED_CONTEXT_KEYS) {
        if (std::strcmp(k, key) == 0) {
            return key;
        }
    }
    throw std::logic_error(std::string("context key ") + key + " is not in RESERVED_CONTEXT_KEYS");
}

}  // namespace

namespace {

void add(const char* key, const std::string& value) {
    benchmark::AddCustomContext(reserved(key), value);
}

// The format, the processor, its counters and the features the kernels need.
void add_machine(const RunFacts& f) {
    namespace key = results_format::context_key;
    const CpuInfo& cpu = *f.cpu;
    add(results_format::CONTEXT_KEY, std::to_string(results_format::VERSION));
    add(key::CPU_BRAND, cpu.brand);
    add(key::TSC_INVARIANT, yes_no(cpu.invariant_tsc));
    add(key::HYPERVISOR, yes_no(cpu.hypervisor));
    add(key::TSC_MHZ, fixed(f.calibration.tick_mhz, 1));
    add(key::TSC_STEP_TICKS, std::to_string(f.calibration.step));
    add(key::CORE_MHZ, fixed(f.core_mhz, 1));
    add(key::CYCLE_SOURCE, f.cycle_source);
    add(key::PINNED_CPU, f.pinned >= 0 ? std::to_string(f.pinned) : "none");
    add(key::SSE2, yes_no(has_features(cpu.features, FEATURE_SSE2)));
    add(key::SSSE3, yes_no(has_features(cpu.features, FEATURE_SSSE3)));
    add(key::AVX2, yes_no(has_features(cpu.features, NEEDS_AVX2)));
    add(key::AVX512BW, yes_no(has_features(cpu.features, NEEDS_AVX512BW)));
}

// The passes timed, the kernel the entry point chose and llvm-mca's model.
void add_passes(const RunFacts& f) {
    namespace key = results_format::context_key;
    const CpuInfo& cpu = *f.cpu;
    std::string kernels;
    std::string passes;
    for (const Pass& pass : *f.passes) {
        if (pass.kernel != nullptr) {
            kernels += (kernels.empty() ? "" : " ") + pass.name;
        }
        passes += (passes.empty() ? "" : " ") + pass.name;
    }
    add(key::KERNELS, kernels);
    add(key::PASSES, passes);
    add(key::UNSUPPORTED_KERNELS, unsupported_kernels(cpu));
    add(key::ENTRY_POINT_KERNEL, bswap_kernel_name());
    add(key::ENTRY_POINT_CHOICE,
        choose_kernel(cpu.features, cpu_identity(), std::getenv(KERNEL_OVERRIDE_VARIABLE)).reason);
    if (f.predictions->model) {
        add(key::MCA_MODEL, f.predictions->model->label);
    }
    if (!f.predictions->note.empty()) {
        add(key::MCA_NOTE, f.predictions->note);
    }
}

// The buffers' pages and how the limits' copies were chosen.
void add_copies(const RunFacts& f) {
    namespace key = results_format::context_key;
    add(key::HUGE_PAGES, f.huge_pages ? "advised" : "not available");
    add(key::INPLACE_COPY_VECTOR_BYTES, std::to_string(inplace_copy_vector_bytes(f.cpu->features)));
    add(key::INPLACE_COPY_CHOICE, f.copy_choice);
    if (!f.width_settle.empty()) {
        add(key::WIDTH_SETTLE, f.width_settle);
    }
    if (!f.outofplace_copy_choice.empty()) {
        add(key::OUTOFPLACE_COPY_CHOICE, f.outofplace_copy_choice);
    }
}

// "bswap_copy16=copy16_avx2_stream ... past 8192 KiB of destination (a quarter of the 32768 KiB
// last-level cache)", or why none streams.
std::string streaming_copies() {
    const std::size_t from = streaming_copy_bytes(cpu_identity());
    if (from == 0) {
        return "none: the last-level cache's size is not known";
    }
    std::string text;
    for (const auto& [name, function, bytes] :
         {std::tuple{"bswap_copy16", BSWAP_COPY16, 2}, std::tuple{"bswap_copy32", BSWAP_COPY32, 4},
          std::tuple{"bswap_copy64", BSWAP_COPY64, 8}}) {
        const char* kernel = bswap_kernel_for(function, from / bytes + 1);
        const KernelInfo* info = find_kernel(kernel);
        if (info != nullptr && info->streams) {
            text.append(text.empty() ? "" : " ").append(name).append("=").append(kernel);
        }
    }
    if (text.empty()) {
        return "none: no streaming kernel is chosen here";
    }
    text.append(" past ").append(std::to_string(from >> 10)).append(" KiB of destination (a quarter of the ");
    text.append(std::to_string(cpu_identity().llc_bytes >> 10));
    text.append(" KiB last-level cache: the copy's source and destination fill half of it); in place nothing streams");
    return text;
}

// Which kernel each of the library's functions runs here, and Highway's target.
void add_entry_points() {
    namespace key = results_format::context_key;
    std::string entry_points;
    for (const auto& [name, function, bytes] :
         {std::tuple{"bswap_swap16", BSWAP_SWAP16, 2}, std::tuple{"bswap_swap32", BSWAP_SWAP32, 4},
          std::tuple{"bswap_swap64", BSWAP_SWAP64, 8}, std::tuple{"bswap_copy16", BSWAP_COPY16, 2},
          std::tuple{"bswap_copy32", BSWAP_COPY32, 4}, std::tuple{"bswap_copy64", BSWAP_COPY64, 8}}) {
        if (!entry_points.empty()) {
            entry_points += ' ';
        }
        entry_points.append(name).append("=").append(bswap_kernel_of(function));
        // A copy may take another kernel for data past the core's L2 (streaming_copies says what
        // it takes further on).
        const std::size_t past_l2 = cpu_identity().l2_bytes / bytes + 1;
        if (const std::string beyond = bswap_kernel_for(function, past_l2); beyond != bswap_kernel_of(function)) {
            entry_points.append(" (").append(beyond).append(" past the L2's ");
            entry_points.append(std::to_string(cpu_identity().l2_bytes >> 10)).append(" KiB)");
        }
    }
    add(key::ENTRY_POINT_KERNELS, entry_points);
    add(key::STREAMING_COPIES, streaming_copies());
#if BSWAP_HAVE_HIGHWAY
    add(key::HIGHWAY_TARGET, highway_target());
#endif
}

// How the samples were taken and how the figures are made of them.
void add_sampling(const RunFacts& f) {
    namespace key = results_format::context_key;
    add(key::READ_OVERHEAD_TICKS, std::to_string(f.calibration.overhead));
    add(key::REGION_TARGET_TICKS, std::to_string(f.calibration.target));
    add(key::REPETITIONS, std::to_string(f.repetitions));
    add(key::STATISTICS,
        "each repetition is its least-ticks sample: ticks_per_element, cycles_per_element (that sample's ticks at its "
        "own clock rate) and bytes_per_tick; vs_limit is those ticks over the limit's in the same "
        "repetition: the median over the rows of the same size and threads of their least copy sample (inplace_copy in "
        "place, outofplace_copy from one buffer to another), the copy's own row's and those timed beside each other "
        "row's samples on the same buffer by the same threads, which the copy's row reports; "
        "typical_vs_figure is the repetition's median sample over its least; "
        "cycles_per_element_low and _high bracket the median cycles_per_element over repetitions with 95% "
        "confidence (order statistics; the whole range below 6 repetitions)");
    add(key::BUFFER_LANDINGS, std::to_string(BUFFERS_PER_SIZE) + " buffers per size up to " +
                                  std::to_string(MAX_SPREAD_BUFFER_BYTES >> 20) +
                                  " MiB, 1 beyond; each repetition goes round them");
}

// What made the run: the compiler, the project's version, and the commit its sources came from,
// with whether they held changes not in it (a comparison across commits reads these).
void add_build() {
    namespace key = results_format::context_key;
    add(key::COMPILER, compiler_name());
    add(key::COMPILER_FLAGS, BSWAP_COMPILER_FLAGS);
    add(key::COMPILER_BSWAP64_FLAGS, BSWAP_COMPILER_BSWAP64_FLAGS);
    add(key::COMPILER_CLANG_FLAGS, BSWAP_COMPILER_CLANG_FLAGS);
    add(key::PROJECT_VERSION, BSWAP_PROJECT_VERSION);
    add(key::GIT_COMMIT, BSWAP_GIT_COMMIT);
    add(key::GIT_DIRTY, BSWAP_GIT_DIRTY);
#if BSWAP_EXTRA_WORK_PERCENT > 0
    add(key::TEST_BUILD, "every kernel's pass does " + std::to_string(BSWAP_EXTRA_WORK_PERCENT) + "% more work");
#endif
}

}  // namespace

void add_context(const RunFacts& f) {
    add_machine(f);
    add_passes(f);
    add_copies(f);
    add_entry_points();
    add_sampling(f);
    add_build();
}

void warn_about_machine(const CpuInfo& cpu, const CycleClock& clock, const std::string& no_hardware) {
    if (!clock.hardware()) {
        std::fprintf(stderr,
                     "bswap-throughput: hardware cycle counters are not available (perf_event_open: %s), so core "
                     "cycles come from a dependent-add probe timed around every sample\n",
                     no_hardware.c_str());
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
