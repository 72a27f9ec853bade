// bswap-throughput: every byte-swap pass against the in-place limit, from L1 to DRAM, in core
// cycles. The suite samples all selected rows interleaved over the whole run by itself, then
// reports through Google Benchmark, so its flags, console table and JSON stay the library's.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "bench/timing.hpp"
#include "kernels/kernel_table.hpp"
#include "throughput/buffer.hpp"
#include "throughput/cpu_info.hpp"
#include "throughput/mca.hpp"
#include "throughput/options.hpp"
#include "throughput/passes.hpp"
#include "throughput/reporter.hpp"
#include "throughput/results_file.hpp"
#include "throughput/sampler.hpp"

#ifndef BSWAP_COMPILER_BSWAP64_FLAGS
#define BSWAP_COMPILER_BSWAP64_FLAGS "unknown"
#endif
#ifndef BSWAP_COMPILER_FLAGS
#define BSWAP_COMPILER_FLAGS "unknown"
#endif

namespace {

constexpr std::uint32_t FILL_SEED = 0x5EED5EED;
// A repetition's cv above this marks the row UNSTABLE on the console.
constexpr double UNSTABLE_CV = 0.02;
// A pass whose median time is below the limit's by more than this cannot be right.
constexpr double BEATS_LIMIT_MARGIN = 0.03;
constexpr const char* BEATS_LIMIT_LABEL = "beats inplace_copy by more than 3%: a figure is wrong";
constexpr unsigned MIN_SAMPLES = 20;
constexpr unsigned MAX_SAMPLES = 1000;
// Both the region overhead and the counter's step stay below 0.1% of a timed region.
constexpr std::uint64_t REGION_OVER_NOISE = 1000;
// A core that idled runs memory work slowly for a while: this much of it comes before any sample.
constexpr double WARMUP_SECONDS = 0.02;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "bswap-throughput: %s\n", message.c_str());
    std::exit(EXIT_FAILURE);
}

// 4 KiB to 256 MiB in steps of 4, and 32 MiB, the size bswap-bench swaps.
std::vector<std::size_t> buffer_sizes() {
    std::vector<std::size_t> sizes;
    for (std::size_t bytes = std::size_t{4} << 10; bytes <= (std::size_t{256} << 20); bytes *= 4) {
        sizes.push_back(bytes);
    }
    sizes.push_back(std::size_t{32} << 20);
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

std::uint32_t element_count(std::size_t bytes) {
    return static_cast<std::uint32_t>(bytes / sizeof(std::uint64_t));
}

// One row of the report: a pass on one buffer size.
struct Row {
    const Pass* pass;
    std::size_t bytes;
    std::string name;
    std::size_t pair = 0;  // index into the sampled pairs
};

double minimum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

const char* yes_no(bool value) {
    return value ? "yes" : "no";
}

// Which rows the library's filter selects, found by a run of bodies that only note themselves.
std::vector<bool> select_rows(const std::vector<Row>& rows, const SuiteOptions& options) {
    std::vector<bool> selected(rows.size(), false);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        benchmark::RegisterBenchmark(rows[i].name.c_str(), [&selected, i](benchmark::State& state) {
            selected[i] = true;
            for (auto _ : state) {
                state.SetIterationTime(1e-6);
            }
        })->UseManualTime();
    }
    SilentReporter silent;
    std::ostringstream listing;
    std::ostringstream errors;
    silent.SetOutputStream(&listing);
    silent.SetErrorStream(&errors);
    const std::size_t matched = benchmark::RunSpecifiedBenchmarks(&silent);
    benchmark::ClearRegisteredBenchmarks();
    if (matched == 0) {
        std::string reason = errors.str();
        reason = reason.substr(0, reason.find('\n'));
        fail("no benchmark selected" + (reason.empty() ? std::string() : ": " + reason));
    }
    if (options.list_tests) {
        if (const int error = write_all(STDOUT_FILENO, listing.str())) {
            fail(std::string("cannot write the list to stdout: ") + std::strerror(error));
        }
        std::exit(EXIT_SUCCESS);
    }
    return selected;
}

int pin_thread(const SuiteOptions& options) {
    if (!options.pin) {
        return -1;
    }
    const int cpu = options.pin_cpu.value_or(sched_getcpu());
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu < 0 || cpu >= CPU_SETSIZE) {
        fail("cannot tell which processor this thread runs on; choose one with --pin_cpu=N or --pin_cpu=none");
    }
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        fail("--pin_cpu=" + std::to_string(cpu) + ": cannot run on processor " + std::to_string(cpu) + ": " +
             std::strerror(errno));
    }
    return cpu;
}

std::size_t last_level_cache_bytes() {
    std::size_t largest = 0;
    for (const auto& cache : benchmark::CPUInfo::Get().caches) {
        if (cache.type != "Instruction" && cache.size > 0) {
            largest = std::max(largest, static_cast<std::size_t>(cache.size));
        }
    }
    return largest != 0 ? largest : std::size_t{32} << 20;
}

// Passes per region that make it last `target` ticks, from the least of a few warm single passes.
unsigned repeats_for(const Pass& pass, std::uint64_t* elements, std::uint32_t count, std::uint64_t overhead,
                     std::uint64_t target, double& single) {
    pass.run(elements, count);
    single = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        single = std::min(single, ticks_per_pass(time_region(pass.run, elements, count, 1), overhead, 1));
    }
    return static_cast<unsigned>(std::max(1.0, std::ceil(static_cast<double>(target) / std::max(single, 1.0))));
}

// Memory work until `seconds` have passed, so that no sample runs on a core that has just idled.
void warm_up(const Pass& limit, std::uint64_t* elements, std::uint32_t count, double tick_mhz, double seconds) {
    const std::uint64_t start = read_time_stamp_start();
    const auto ticks = static_cast<std::uint64_t>(seconds * tick_mhz * 1e6);
    while (read_time_stamp_start() - start < ticks) {
        limit.run(elements, count);
    }
}

const KernelInfo* find_kernel(const std::string& name) {
    for (const KernelInfo& kernel : kernel_table()) {
        if (name == kernel.name) {
            return &kernel;
        }
    }
    return nullptr;
}

struct RowFigures {
    std::vector<Figures> repetitions;
    const char* label = nullptr;
};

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

int main(int argc, char** argv) {
    const unsigned closed = reserve_standard_descriptors();
    SuiteOptions options;
    if (const auto problem = parse_options(argc, argv, options)) {
        fail(*problem);
    }
    if (closed & (1u << STDOUT_FILENO)) {
        fail("stdout is closed: the console table has nowhere to go (send it to /dev/null to drop it)");
    }
    // The library runs each row's repetitions itself but times nothing: every repetition is one
    // iteration that replays a sampled figure. Set as flags, these two stay out of the row names.
    std::string repetitions_flag = "--benchmark_repetitions=" + std::to_string(options.repetitions);
    std::string min_time_flag = "--benchmark_min_time=0.000000001";
    std::vector<char*> library_argv(argv, argv + argc);
    library_argv.insert(library_argv.begin() + 1, {repetitions_flag.data(), min_time_flag.data()});
    library_argv.push_back(nullptr);
    int library_argc = argc + 2;
    benchmark::Initialize(&library_argc, library_argv.data(), [] {
        benchmark::PrintDefaultHelp();
        std::fputs(suite_help(), stdout);
    });
    if (benchmark::ReportUnrecognizedArguments(library_argc, library_argv.data())) {
        return EXIT_FAILURE;
    }

    try {
        static const CpuInfo cpu = read_cpu_info();
        static const std::vector<Pass> passes = all_passes(cpu);
        static const Pass limit = inplace_copy_pass(cpu);
        const std::vector<std::size_t> sizes = buffer_sizes();
        std::vector<Row> rows;
        for (std::size_t bytes : sizes) {
            for (const Pass& pass : passes) {
                rows.push_back({&pass, bytes, pass.name + "/" + std::to_string(bytes)});
            }
        }
        const std::vector<bool> selected = select_rows(rows, options);

        // llvm-mca's prediction for each selected kernel's loop, read from this very binary.
        std::string mca_note;
        const std::optional<std::string> model = mca_model(&mca_note);
        std::map<std::string, double> predicted;  // cycles per element, by kernel name
        for (std::size_t i = 0; model && i < rows.size(); ++i) {
            const KernelInfo* kernel = find_kernel(rows[i].pass->name);
            if (!selected[i] || kernel == nullptr || predicted.count(kernel->name) != 0) {
                continue;
            }
            std::string why;
            if (const auto cycles = predict_cycles_per_iteration("/proc/self/exe", kernel->name, *model, &why)) {
                predicted[kernel->name] = *cycles / kernel->elements_per_iteration;
            } else {
                std::fprintf(stderr, "bswap-throughput: no llvm-mca prediction for %s: %s\n", kernel->name,
                             why.c_str());
            }
        }
        if (!model) {
            std::fprintf(stderr, "bswap-throughput: no llvm-mca predictions: %s\n", mca_note.c_str());
        }

        const int pinned = pin_thread(options);
        const double tick_mhz = measure_tick_rate_mhz();
        const std::uint64_t overhead = measure_region_overhead();
        const std::uint64_t step = measure_tick_step();
        const std::uint64_t target = REGION_OVER_NOISE * std::max(overhead, step);
        const CycleClock clock;
        if (!clock.hardware()) {
            std::fprintf(stderr,
                         "bswap-throughput: hardware cycle counters are not available (perf_event_open: %s), so core "
                         "cycles come from a dependent-add probe timed around every sample\n",
                         std::strerror(clock.perf_errno()));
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

        // Every buffer is allocated and filled up front: the rows are sampled interleaved.
        std::map<std::size_t, AlignedBuffer> buffers;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (selected[i] && buffers.count(rows[i].bytes) == 0) {
                AlignedBuffer buffer = AlignedBuffer::allocate(rows[i].bytes);
                if (buffer.data() == nullptr) {
                    fail("cannot allocate a " + std::to_string(rows[i].bytes) + "-byte buffer: out of memory");
                }
                buffers.emplace(rows[i].bytes, std::move(buffer));
            }
        }

        // No figure for a pass that gives a wrong result: each is checked on the buffer it is timed on.
        for (const auto& [bytes, buffer] : buffers) {
            std::vector<const Pass*> checked = {&limit};
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (selected[i] && rows[i].bytes == bytes && rows[i].pass->run != limit.run) {
                    checked.push_back(rows[i].pass);
                }
            }
            for (const Pass* pass : checked) {
                if (const auto problem = check_pass(*pass, buffer.data(), element_count(bytes), FILL_SEED)) {
                    fail(pass->name + " gave a wrong result on " + std::to_string(bytes) + " bytes: " + *problem);
                }
            }
        }

        warm_up(limit, buffers.begin()->second.data(), element_count(buffers.begin()->first), tick_mhz, WARMUP_SECONDS);
        const std::size_t cached = last_level_cache_bytes();
        std::map<std::size_t, std::pair<unsigned, double>> limit_plan;
        for (const auto& [bytes, buffer] : buffers) {
            double single = 0;
            const unsigned repeats = repeats_for(limit, buffer.data(), element_count(bytes), overhead, target, single);
            limit_plan[bytes] = {repeats, single};
        }
        std::vector<Pair> pairs;
        double planned_ticks = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!selected[i]) {
                continue;
            }
            Row& row = rows[i];
            Pair pair;
            pair.pass = row.pass->run == limit.run ? &limit : row.pass;
            pair.limit = &limit;
            pair.elements = buffers.at(row.bytes).data();
            pair.count = element_count(row.bytes);
            pair.warm = row.bytes < cached;
            double single = 0;
            pair.pass_repeats = pair.pass == &limit
                                    ? limit_plan[row.bytes].first
                                    : repeats_for(*pair.pass, pair.elements, pair.count, overhead, target, single);
            if (pair.pass == &limit) {
                single = limit_plan[row.bytes].second;
            }
            pair.limit_repeats = limit_plan[row.bytes].first;
            const double region = single * pair.pass_repeats;
            const double wanted = std::ceil(options.min_time * tick_mhz * 1e6 / std::max(region, 1.0));
            pair.samples_per_repetition =
                static_cast<unsigned>(std::clamp(wanted, double{MIN_SAMPLES}, double{MAX_SAMPLES}));
            const double limit_single = limit_plan[row.bytes].second;
            const double limit_region = pair.pass == &limit ? 0 : limit_single * (pair.limit_repeats + pair.warm);
            const double per_sample = single * (pair.pass_repeats + pair.warm) + limit_region + 2 * PROBE_CYCLES;
            planned_ticks += per_sample * pair.samples_per_repetition * options.repetitions;
            row.pair = pairs.size();
            pairs.push_back(std::move(pair));
        }
        std::fprintf(stderr, "bswap-throughput: sampling %zu rows, %u repetitions each, for about %.0f s\n",
                     pairs.size(), options.repetitions, planned_ticks / (tick_mhz * 1e6));

        warm_up(limit, buffers.begin()->second.data(), element_count(buffers.begin()->first), tick_mhz, WARMUP_SECONDS);
        SamplingSetup setup;
        setup.overhead = overhead;
        setup.repetitions = options.repetitions;
        setup.track_processor = cpu.rdtscp;
        sample_all(pairs, setup, clock);

        std::vector<double> cycles_per_tick;
        for (const Pair& pair : pairs) {
            for (const Sample& s : pair.samples) {
                cycles_per_tick.push_back(s.cycles_per_tick);
            }
        }
        const double core_mhz = tick_mhz * median_of(cycles_per_tick);

        std::vector<RowFigures> figures(pairs.size());
        for (std::size_t p = 0; p < pairs.size(); ++p) {
            figures[p].repetitions = repetitions_of(pairs[p], options.repetitions);
            if (beats_limit(figures[p].repetitions, BEATS_LIMIT_MARGIN)) {
                figures[p].label = BEATS_LIMIT_LABEL;
            }
        }

        // The report: each row replays its repetitions through the library's runner.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!selected[i]) {
                continue;
            }
            const Row& row = rows[i];
            const RowFigures* row_figures = &figures[row.pair];
            const auto prediction = predicted.find(row.pass->name);
            const double predicted_cycles = prediction == predicted.end() ? 0 : prediction->second;
            auto next = std::make_shared<std::size_t>(0);
            const bool track = cpu.rdtscp;
            benchmark::RegisterBenchmark(
                row.name.c_str(),
                [row, row_figures, next, tick_mhz, track, predicted_cycles](benchmark::State& state) {
                    const Figures& f = row_figures->repetitions[(*next)++ % row_figures->repetitions.size()];
                    for (auto _ : state) {
                        state.SetIterationTime(f.ticks_per_pass / (tick_mhz * 1e6));
                    }
                    const double count = element_count(row.bytes);
                    state.SetBytesProcessed(static_cast<std::int64_t>(row.bytes));
                    state.counters["ticks_per_element"] = f.ticks_per_pass / count;
                    state.counters["cycles_per_element"] = f.cycles_per_pass / count;
                    state.counters["bytes_per_tick"] = static_cast<double>(row.bytes) / f.ticks_per_pass;
                    state.counters["vs_limit"] = f.vs_limit;
                    if (predicted_cycles > 0) {
                        state.counters["predicted_cycles_per_element"] = predicted_cycles;
                    }
                    if (track) {
                        state.counters["migrations"] = f.migrations;
                    }
                    if (row_figures->label != nullptr) {
                        state.SetLabel(row_figures->label);
                    }
                })
                ->UseManualTime()
                ->ComputeStatistics("min", minimum);
        }

        benchmark::AddCustomContext("cpu_brand", cpu.brand);
        benchmark::AddCustomContext("tsc_invariant", yes_no(cpu.invariant_tsc));
        benchmark::AddCustomContext("hypervisor", yes_no(cpu.hypervisor));
        benchmark::AddCustomContext("tsc_mhz", fixed(tick_mhz, 1));
        benchmark::AddCustomContext("tsc_step_ticks", std::to_string(step));
        benchmark::AddCustomContext("core_mhz", fixed(core_mhz, 1));
        benchmark::AddCustomContext("cycle_source", clock.hardware()
                                                        ? "perf hardware cycles"
                                                        : "dependent-add probe (16000 cycles) around every sample");
        benchmark::AddCustomContext("pinned_cpu", pinned >= 0 ? std::to_string(pinned) : "none");
        benchmark::AddCustomContext("sse2", yes_no(cpu.sse2));
        benchmark::AddCustomContext("ssse3", yes_no(cpu.ssse3));
        benchmark::AddCustomContext("avx2", yes_no(cpu.avx2));
        benchmark::AddCustomContext("avx512bw", yes_no(cpu.avx512bw));
        std::string kernels;
        for (const Pass& pass : passes) {
            if (pass.name.rfind("swap_bytes_", 0) == 0) {
                kernels += (kernels.empty() ? "" : " ") + pass.name;
            }
        }
        benchmark::AddCustomContext("kernels", kernels);
        benchmark::AddCustomContext("unsupported_kernels", unsupported_kernels(cpu));
        if (model) {
            benchmark::AddCustomContext("mca_model", *model);
        } else {
            benchmark::AddCustomContext("mca_note", mca_note);
        }
        bool huge_pages = true;
        for (const auto& [bytes, buffer] : buffers) {
            huge_pages = huge_pages && buffer.huge_pages_advised();
        }
        benchmark::AddCustomContext("huge_pages", huge_pages ? "advised" : "not available");
        benchmark::AddCustomContext("inplace_copy_vector_bytes", std::to_string(limit.alignment));
        benchmark::AddCustomContext("read_overhead_ticks", std::to_string(overhead));
        benchmark::AddCustomContext("region_target_ticks", std::to_string(target));
        benchmark::AddCustomContext("repetitions", std::to_string(options.repetitions));
        benchmark::AddCustomContext("compiler", compiler_name());
        benchmark::AddCustomContext("compiler_flags", BSWAP_COMPILER_FLAGS);
        benchmark::AddCustomContext("compiler_bswap64_flags", BSWAP_COMPILER_BSWAP64_FLAGS);

        std::ostringstream console_text;
        std::ostringstream file_text;
        auto display = owned(benchmark::CreateDefaultDisplayReporter());
        display->SetOutputStream(&console_text);
        std::unique_ptr<benchmark::BenchmarkReporter> file;
        if (!options.out_path.empty()) {
            file = make_file_reporter(options.out_format);
            file->SetOutputStream(&file_text);
            file->SetErrorStream(&file_text);
        }
        SuiteReporter reporter(std::move(display), std::move(file), UNSTABLE_CV,
                               options.display_aggregates_only || options.report_aggregates_only,
                               options.report_aggregates_only);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();

        if (!options.out_path.empty()) {
            if (const std::string problem = write_file_atomically(options.out_path, file_text.str());
                !problem.empty()) {
                fail(problem);
            }
        }
        if (const int error = write_all(STDOUT_FILENO, console_text.str())) {
            fail(std::string("cannot write the console table to stdout: ") + std::strerror(error));
        }
    } catch (const std::bad_alloc&) {
        fail("out of memory");
    } catch (const std::exception& e) {
        fail(e.what());
    }
    return EXIT_SUCCESS;
}
