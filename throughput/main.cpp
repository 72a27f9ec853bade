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
// A pass whose median vs_limit is below 1 by more than this cannot be right.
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

// The rows the library's filter selects, found by a run of bodies that only note themselves.
std::vector<Row> select_rows(const std::vector<Row>& rows, const SuiteOptions& options) {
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
    std::vector<Row> chosen;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (selected[i]) {
            chosen.push_back(rows[i]);
        }
    }
    return chosen;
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

// llvm-mca's cycles per element for each chosen kernel's loop, read from this very binary.
struct Predictions {
    std::optional<std::string> model;
    std::string note;                      // why there is no model
    std::map<std::string, double> cycles;  // per element, by kernel name
};

Predictions predict_kernels(const std::vector<Row>& rows) {
    Predictions out;
    out.model = mca_model(&out.note);
    if (!out.model) {
        std::fprintf(stderr, "bswap-throughput: no llvm-mca predictions: %s\n", out.note.c_str());
        return out;
    }
    for (const Row& row : rows) {
        const KernelInfo* kernel = find_kernel(row.pass->name);
        if (kernel == nullptr || out.cycles.count(kernel->name) != 0) {
            continue;
        }
        std::string why;
        if (const auto cycles = predict_cycles_per_iteration("/proc/self/exe", kernel->name, *out.model, &why)) {
            out.cycles[kernel->name] = *cycles / kernel->elements_per_iteration;
        } else {
            std::fprintf(stderr, "bswap-throughput: no llvm-mca prediction for %s: %s\n", kernel->name, why.c_str());
        }
    }
    return out;
}

// Every buffer is allocated and filled up front: the rows are sampled interleaved.
std::map<std::size_t, AlignedBuffer> allocate_buffers(const std::vector<Row>& rows) {
    std::map<std::size_t, AlignedBuffer> buffers;
    for (const Row& row : rows) {
        if (buffers.count(row.bytes) == 0) {
            AlignedBuffer buffer = AlignedBuffer::allocate(row.bytes);
            if (buffer.data() == nullptr) {
                fail("cannot allocate a " + std::to_string(row.bytes) + "-byte buffer: out of memory");
            }
            buffers.emplace(row.bytes, std::move(buffer));
        }
    }
    return buffers;
}

// No figure for a pass that gives a wrong result: each is checked on the buffer it is timed on,
// and the limit on every buffer.
void check_passes(const std::vector<Row>& rows, const std::map<std::size_t, AlignedBuffer>& buffers,
                  const Pass& limit) {
    const auto check = [](const Pass& pass, std::uint64_t* elements, std::size_t bytes) {
        if (const auto problem = check_pass(pass, elements, element_count(bytes), FILL_SEED)) {
            fail(pass.name + " gave a wrong result on " + std::to_string(bytes) + " bytes: " + *problem);
        }
    };
    for (const auto& [bytes, buffer] : buffers) {
        check(limit, buffer.data(), bytes);
    }
    for (const Row& row : rows) {
        if (row.pass->run != limit.run) {
            check(*row.pass, buffers.at(row.bytes).data(), row.bytes);
        }
    }
}

struct Calibration {
    std::uint64_t overhead = 0;
    std::uint64_t target = 0;  // ticks a timed region lasts at least
    double tick_mhz = 0;
};

// One pair per chosen row, in the same order: passes per region, the limit's, and how many
// samples each repetition takes. Returns the pairs and, in `seconds`, about how long sampling takes.
std::vector<Pair> plan_pairs(const std::vector<Row>& rows, const std::map<std::size_t, AlignedBuffer>& buffers,
                             const Pass& limit, const Calibration& c, const SuiteOptions& options, double& seconds) {
    struct Repeats {
        unsigned repeats = 1;
        double single = 0;  // ticks of one pass
    };
    std::map<std::size_t, Repeats> limit_repeats;
    for (const auto& [bytes, buffer] : buffers) {
        Repeats& r = limit_repeats[bytes];
        r.repeats = repeats_for(limit, buffer.data(), element_count(bytes), c.overhead, c.target, r.single);
    }
    const std::size_t cached = last_level_cache_bytes();
    std::vector<Pair> pairs;
    double ticks = 0;
    for (const Row& row : rows) {
        const Repeats& l = limit_repeats.at(row.bytes);
        Pair pair;
        pair.pass = row.pass->run == limit.run ? &limit : row.pass;
        pair.limit = &limit;
        pair.elements = buffers.at(row.bytes).data();
        pair.count = element_count(row.bytes);
        pair.warm = row.bytes < cached;
        pair.limit_repeats = l.repeats;
        Repeats p = l;
        if (pair.pass != &limit) {
            p.repeats = repeats_for(*pair.pass, pair.elements, pair.count, c.overhead, c.target, p.single);
        }
        pair.pass_repeats = p.repeats;
        const double region = p.single * p.repeats;
        const double wanted = std::ceil(options.min_time * c.tick_mhz * 1e6 / std::max(region, 1.0));
        pair.samples_per_repetition =
            static_cast<unsigned>(std::clamp(wanted, double{MIN_SAMPLES}, double{MAX_SAMPLES}));
        const double limit_region = pair.pass == &limit ? 0 : l.single * (l.repeats + pair.warm);
        const double per_sample = p.single * (p.repeats + pair.warm) + limit_region + 2 * PROBE_CYCLES;
        ticks += per_sample * pair.samples_per_repetition * options.repetitions;
        pairs.push_back(std::move(pair));
    }
    seconds = ticks / (c.tick_mhz * 1e6);
    return pairs;
}

// Each row replays its repetitions, one per call, through the library's runner.
void register_replays(const std::vector<Row>& rows, const std::vector<RowFigures>& figures,
                      const Predictions& predictions, double tick_mhz, bool track_processor) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const RowFigures* row_figures = &figures[i];
        const auto prediction = predictions.cycles.find(row.pass->name);
        const double predicted = prediction == predictions.cycles.end() ? 0 : prediction->second;
        auto next = std::make_shared<std::size_t>(0);
        benchmark::RegisterBenchmark(
            row.name.c_str(),
            [row, row_figures, next, tick_mhz, track_processor, predicted](benchmark::State& state) {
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
                if (predicted > 0) {
                    state.counters["predicted_cycles_per_element"] = predicted;
                }
                if (track_processor) {
                    state.counters["migrations"] = f.migrations;
                }
                if (row_figures->label != nullptr) {
                    state.SetLabel(row_figures->label);
                }
            })
            ->UseManualTime()
            ->ComputeStatistics("min", minimum);
    }
}

// What a reader needs to interpret the figures, in the console block and the JSON context.
struct RunFacts {
    const CpuInfo* cpu = nullptr;
    const std::vector<Pass>* passes = nullptr;
    const Pass* limit = nullptr;
    const Predictions* predictions = nullptr;
    Calibration calibration;
    std::uint64_t step = 0;
    double core_mhz = 0;
    bool hardware_cycles = false;
    int pinned = -1;
    bool huge_pages = false;
    unsigned repetitions = 0;
};

void add_context(const RunFacts& f) {
    const CpuInfo& cpu = *f.cpu;
    benchmark::AddCustomContext("cpu_brand", cpu.brand);
    benchmark::AddCustomContext("tsc_invariant", yes_no(cpu.invariant_tsc));
    benchmark::AddCustomContext("hypervisor", yes_no(cpu.hypervisor));
    benchmark::AddCustomContext("tsc_mhz", fixed(f.calibration.tick_mhz, 1));
    benchmark::AddCustomContext("tsc_step_ticks", std::to_string(f.step));
    benchmark::AddCustomContext("core_mhz", fixed(f.core_mhz, 1));
    benchmark::AddCustomContext("cycle_source", f.hardware_cycles
                                                    ? "perf hardware cycles"
                                                    : "dependent-add probe (16000 cycles) around every sample");
    benchmark::AddCustomContext("pinned_cpu", f.pinned >= 0 ? std::to_string(f.pinned) : "none");
    benchmark::AddCustomContext("sse2", yes_no(cpu.sse2));
    benchmark::AddCustomContext("ssse3", yes_no(cpu.ssse3));
    benchmark::AddCustomContext("avx2", yes_no(cpu.avx2));
    benchmark::AddCustomContext("avx512bw", yes_no(cpu.avx512bw));
    std::string kernels;
    for (const Pass& pass : *f.passes) {
        if (find_kernel(pass.name) != nullptr) {
            kernels += (kernels.empty() ? "" : " ") + pass.name;
        }
    }
    benchmark::AddCustomContext("kernels", kernels);
    benchmark::AddCustomContext("unsupported_kernels", unsupported_kernels(cpu));
    if (f.predictions->model) {
        benchmark::AddCustomContext("mca_model", *f.predictions->model);
    } else {
        benchmark::AddCustomContext("mca_note", f.predictions->note);
    }
    benchmark::AddCustomContext("huge_pages", f.huge_pages ? "advised" : "not available");
    benchmark::AddCustomContext("inplace_copy_vector_bytes", std::to_string(f.limit->alignment));
    benchmark::AddCustomContext("read_overhead_ticks", std::to_string(f.calibration.overhead));
    benchmark::AddCustomContext("region_target_ticks", std::to_string(f.calibration.target));
    benchmark::AddCustomContext("repetitions", std::to_string(f.repetitions));
    benchmark::AddCustomContext("compiler", compiler_name());
    benchmark::AddCustomContext("compiler_flags", BSWAP_COMPILER_FLAGS);
    benchmark::AddCustomContext("compiler_bswap64_flags", BSWAP_COMPILER_BSWAP64_FLAGS);
}

// Notes on stderr about what the machine does to the figures.
void warn_about_machine(const CpuInfo& cpu, const CycleClock& clock) {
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
        std::vector<Row> rows;
        for (std::size_t bytes : buffer_sizes()) {
            for (const Pass& pass : passes) {
                rows.push_back({&pass, bytes, pass.name + "/" + std::to_string(bytes)});
            }
        }
        rows = select_rows(rows, options);
        const Predictions predictions = predict_kernels(rows);

        RunFacts facts;
        facts.cpu = &cpu;
        facts.passes = &passes;
        facts.limit = &limit;
        facts.predictions = &predictions;
        facts.repetitions = options.repetitions;
        facts.pinned = pin_thread(options);
        Calibration& calibration = facts.calibration;
        calibration.tick_mhz = measure_tick_rate_mhz();
        calibration.overhead = measure_region_overhead();
        facts.step = measure_tick_step();
        calibration.target = REGION_OVER_NOISE * std::max(calibration.overhead, facts.step);
        const CycleClock clock;
        facts.hardware_cycles = clock.hardware();
        warn_about_machine(cpu, clock);

        const std::map<std::size_t, AlignedBuffer> buffers = allocate_buffers(rows);
        facts.huge_pages = std::all_of(buffers.begin(), buffers.end(),
                                       [](const auto& entry) { return entry.second.huge_pages_advised(); });
        check_passes(rows, buffers, limit);

        const auto& [first_bytes, first_buffer] = *buffers.begin();
        warm_up(limit, first_buffer.data(), element_count(first_bytes), calibration.tick_mhz, WARMUP_SECONDS);
        double seconds = 0;
        std::vector<Pair> pairs = plan_pairs(rows, buffers, limit, calibration, options, seconds);
        std::fprintf(stderr, "bswap-throughput: sampling %zu rows, %u repetitions each, for about %.0f s\n",
                     pairs.size(), options.repetitions, seconds);

        warm_up(limit, first_buffer.data(), element_count(first_bytes), calibration.tick_mhz, WARMUP_SECONDS);
        SamplingSetup setup;
        setup.overhead = calibration.overhead;
        setup.repetitions = options.repetitions;
        setup.track_processor = cpu.rdtscp;
        sample_all(pairs, setup, clock);

        std::vector<double> cycles_per_tick;
        std::vector<RowFigures> figures(pairs.size());
        for (std::size_t p = 0; p < pairs.size(); ++p) {
            for (const Sample& s : pairs[p].samples) {
                cycles_per_tick.push_back(s.cycles_per_tick);
            }
            figures[p].repetitions = repetitions_of(pairs[p], options.repetitions);
            if (beats_limit(figures[p].repetitions, BEATS_LIMIT_MARGIN)) {
                figures[p].label = BEATS_LIMIT_LABEL;
            }
        }
        facts.core_mhz = calibration.tick_mhz * median_of(std::move(cycles_per_tick));

        register_replays(rows, figures, predictions, calibration.tick_mhz, cpu.rdtscp);
        add_context(facts);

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
