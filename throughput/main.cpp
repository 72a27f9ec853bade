// bswap-throughput: every byte-swap pass against the in-place limit, from L1 to DRAM, in core
// cycles. The suite samples all selected rows interleaved over the whole run by itself, then
// reports through Google Benchmark, so its flags, console table and JSON stay the library's.
//
// main is the list of steps; each step returns its failure, and only main turns one into the
// one-line message and the exit status.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "throughput/measure/plan.hpp"
#include "throughput/measure/sampler.hpp"
#include "throughput/measure/sweep_sampler.hpp"
#include "throughput/measure/team.hpp"
#include "throughput/predict/predictions.hpp"
#include "throughput/report/context.hpp"
#include "throughput/report/options.hpp"
#include "throughput/report/progress.hpp"
#include "throughput/report/replay.hpp"
#include "throughput/report/reporter.hpp"
#include "throughput/report/results_file.hpp"
#include "throughput/report/selection.hpp"
#include "timing/cycle_clock.hpp"

namespace {

// A repetition's cv above this marks the row UNSTABLE on the console.
constexpr double UNSTABLE_CV = 0.02;

int fail(const std::string& message) {
    std::fprintf(stderr, "bswap-throughput: %s\n", message.c_str());
    return EXIT_FAILURE;
}

// The library's own flags, after the suite has taken out its own. The library runs each row's
// repetitions itself but times nothing: every repetition is one iteration that replays a sampled
// figure. Set as flags, these two stay out of the row names.
bool initialize_library(int argc, char** argv, const SuiteOptions& options) {
    std::string repetitions_flag = "--benchmark_repetitions=" + std::to_string(options.repetitions);
    std::string min_time_flag = replay_min_time_flag();
    std::vector<char*> library_argv(argv, argv + argc);
    library_argv.insert(library_argv.begin() + 1, {repetitions_flag.data(), min_time_flag.data()});
    library_argv.push_back(nullptr);
    int library_argc = argc + 2;
    benchmark::Initialize(&library_argc, library_argv.data(), [] {
        benchmark::PrintDefaultHelp();
        std::fputs(suite_help(), stdout);
    });
    return !benchmark::ReportUnrecognizedArguments(library_argc, library_argv.data());
}

// The processor to stay on, or -1 when unpinned.
Outcome<int> pin_thread(const SuiteOptions& options) {
    if (!options.pin) {
        return -1;
    }
    const int cpu = options.pin_cpu.value_or(sched_getcpu());
    if (cpu < 0 || cpu >= CPU_SETSIZE) {
        return Failure{
            "cannot tell which processor this thread runs on; choose one with --pin_cpu=N or --pin_cpu=none"};
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        return Failure{"--pin_cpu=" + std::to_string(cpu) + ": cannot run on processor " + std::to_string(cpu) + ": " +
                       std::strerror(errno)};
    }
    return cpu;
}

// The machine's data and unified caches, read here alone: the sizes measured follow them.
std::vector<CacheLevel> machine_caches() {
    std::vector<CacheLevel> caches;
    for (const auto& cache : benchmark::CPUInfo::Get().caches) {
        if (cache.type != "Instruction" && cache.level > 0 && cache.size > 0) {
            caches.push_back({static_cast<unsigned>(cache.level), static_cast<std::size_t>(cache.size)});
        }
    }
    return caches;
}

// Buffers smaller than this are brought back into cache before each region.
std::size_t last_level_cache_bytes(const std::vector<CacheLevel>& caches) {
    std::size_t largest = 0;
    for (const CacheLevel& cache : caches) {
        largest = std::max(largest, cache.bytes);
    }
    return largest != 0 ? largest : std::size_t{32} << 20;
}

// The L2's size: beyond it a core's own caches no longer hold a row's buffer. Without an L2, the
// largest cache below the last level, and without either, half the last level.
std::size_t per_core_cache_bytes(const std::vector<CacheLevel>& caches) {
    const std::size_t last = last_level_cache_bytes(caches);
    std::size_t below = 0;
    for (const CacheLevel& cache : caches) {
        if (cache.level == 2) {
            return cache.bytes;
        }
        if (cache.bytes < last) {
            below = std::max(below, cache.bytes);
        }
    }
    return below != 0 ? below : last / 2;
}

std::vector<const KernelInfo*> kernels_of(const std::vector<Row>& rows) {
    std::vector<const KernelInfo*> kernels;
    for (const Row& row : rows) {
        if (row.pass->kernel != nullptr) {
            kernels.push_back(row.pass->kernel);
        }
    }
    return kernels;
}

// Each row's figures, related to the limit's row at its size, and the median clock rate over all
// samples.
std::vector<RowFigures> figures_of(const std::vector<Pair>& pairs, const std::vector<std::size_t>& limit_rows,
                                   unsigned repetitions, double& cycles_per_tick) {
    std::vector<double> rates;
    std::vector<RowFigures> figures(pairs.size());
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        for (const Sample& s : pairs[p].samples) {
            rates.push_back(s.cycles_per_tick);
        }
        // A thread-sweep row timed its limit beside each sample; a one-thread row is related to
        // the limit's own row at its size.
        std::vector<Sample> beside;
        if (pairs[p].limit != nullptr) {
            for (const Sample& s : pairs[p].samples) {
                beside.push_back({s.limit_ticks, s.cycles_per_tick, false, 1, 0});
            }
        }
        const std::vector<Figures> limit =
            repetitions_of(pairs[p].limit != nullptr ? beside : pairs[limit_rows[p]].samples, repetitions);
        figures[p] = row_figures(pairs[p].samples, repetitions, limit);
    }
    cycles_per_tick = median_of(std::move(rates));
    return figures;
}

// "80 rows and 150 thread-sweep rows", "80 rows" or "150 thread-sweep rows".
std::string rows_text(const Plan& suite, const Plan& sweep) {
    const std::string one = std::to_string(suite.pairs.size()) + " rows";
    const std::string team = std::to_string(sweep.pairs.size()) + " thread-sweep rows";
    if (sweep.pairs.empty()) {
        return one;
    }
    return suite.pairs.empty() ? team : one + " and " + team;
}

void note_plans(const Plan& suite, const Plan& sweep, const SuiteOptions& options) {
    const std::size_t capped = suite.rows_at_most_samples + sweep.rows_at_most_samples;
    if (capped != 0) {
        std::fprintf(stderr,
                     "bswap-throughput: note: --benchmark_min_time=%g would need more than %u samples per repetition "
                     "for %zu rows; they take %u, so their repetitions are timed for less than that\n",
                     options.min_time, MAX_SAMPLES_PER_REPETITION, capped, MAX_SAMPLES_PER_REPETITION);
    }
    std::fprintf(stderr, "bswap-throughput: sampling %s, %u repetitions each, for about %.0f s\n",
                 rows_text(suite, sweep).c_str(), options.repetitions, suite.seconds + sweep.seconds);
}

// The one-thread rows, up to their sampling: allocate and check (no figure for a pass that gives a
// wrong result), choose the limit's copy at each size, and plan.
struct SuiteWork {
    Buffers buffers;
    Plan plan;
};
Outcome<SuiteWork> prepare_suite(const std::vector<Row>& rows, const Pass& limit, const std::vector<Pass>& copies,
                                 const SuiteOptions& options, RunFacts& facts, const CacheBounds& cache_bounds,
                                 CopyChoice& choice) {
    Outcome<Buffers> buffers = allocate_buffers(rows);
    if (!buffers) {
        return Failure{buffers.error()};
    }
    facts.huge_pages = std::all_of(buffers->begin(), buffers->end(), [](const auto& entry) {
        return std::all_of(entry.second.begin(), entry.second.end(),
                           [](const AlignedBuffer& b) { return b.huge_pages_advised(); });
    });
    if (Status checked = check_passes(rows, *buffers, limit, copies); !checked) {
        return Failure{checked.error()};
    }
    warm_up(limit, *buffers, facts.calibration.tick_mhz);
    choice = trial_copies(copies, *buffers, facts.calibration, cache_bounds);
    SuiteWork work{std::move(*buffers), {}};
    work.plan = plan_pairs(rows, work.buffers, limit, choice, facts.calibration, options.min_time, options.repetitions,
                           cache_bounds);
    return work;
}

// Samples every one-thread row interleaved over the whole phase.
std::vector<RowFigures> sample_suite(SuiteWork& work, const std::vector<Row>& rows, const Pass& limit,
                                     const SuiteOptions& options, const RunFacts& facts, CycleClock& clock,
                                     bool track_processor, ProgressLine& progress, double& cycles_per_tick) {
    warm_up(limit, work.buffers, facts.calibration.tick_mhz);
    SamplingSetup setup;
    setup.overhead = facts.calibration.overhead;
    setup.repetitions = options.repetitions;
    setup.track_processor = track_processor;
    setup.progress = [&progress](std::size_t done, std::size_t total) { progress.update(done, total); };
    progress.begin_phase(0);
    sample_all(work.plan.pairs, setup, clock);
    return figures_of(work.plan.pairs, limit_rows_of(rows, limit), options.repetitions, cycles_per_tick);
}

// Each sweep row's throughput over T times that of its pass's one-thread sweep row at the same size.
void add_efficiency(const std::vector<Row>& rows, std::vector<RowFigures>& figures) {
    std::map<std::pair<std::string, std::size_t>, std::size_t> single;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].threads == 1) {
            single.emplace(std::make_pair(rows[i].pass->name, rows[i].bytes), i);
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto one = single.find({rows[i].pass->name, rows[i].bytes});
        if (one == single.end()) {
            continue;
        }
        const std::vector<Figures>& base = figures[one->second].repetitions;
        const double threads = rows[i].threads;
        for (std::size_t r = 0; r < figures[i].repetitions.size() && r < base.size(); ++r) {
            const double ticks = figures[i].repetitions[r].ticks_per_pass;
            // Own buffers: T times the bytes in the time; a shared one: the same bytes.
            const double ratio = ticks > 0 ? base[r].ticks_per_pass / ticks : 0;
            figures[i].efficiency.push_back(rows[i].shared ? ratio / threads : ratio);
        }
    }
}

// The thread sweep, up to its sampling: a team of threads, one per CPU; each thread first touches
// its own parts, every part is checked, and the rows are planned. Its plan's length comes from a
// few real samples of each row, all its threads at once, so that CPUs busy with other work, which
// a team waits on at every sample, count in it as they will in the sampling. The team spins
// between jobs, so it is stopped again until the sweep samples, and the one-thread rows run beside
// idle CPUs as before; the calling thread's CPUs are put back as they were.
struct SweepWork {
    SweepBuffers buffers;
    Plan plan;
    unsigned threads = 1;  // the most any row runs
};
Outcome<SweepWork> prepare_sweep(const std::vector<Row>& rows, const std::vector<int>& cpus, const Pass& limit,
                                 const CopyChoice& choice, const SuiteOptions& options, const RunFacts& facts,
                                 const CacheBounds& cache_bounds) {
    SweepWork work;
    for (const Row& row : rows) {
        work.threads = std::max(work.threads, row.threads);
    }
    cpu_set_t affinity;
    CPU_ZERO(&affinity);
    const bool saved = sched_getaffinity(0, sizeof affinity, &affinity) == 0;
    {
        const Outcome<std::unique_ptr<Team>> team = Team::start(cpus, work.threads);
        if (!team) {
            return Failure{"thread sweep: " + team.error()};
        }
        Outcome<SweepBuffers> buffers = allocate_sweep_buffers(rows);
        if (!buffers) {
            return Failure{buffers.error()};
        }
        work.buffers = std::move(*buffers);
        first_touch(**team, rows, work.buffers);
        if (Status checked = check_sweep(rows, work.buffers); !checked) {
            return Failure{checked.error()};
        }
        work.plan = plan_sweep(rows, work.buffers, limit, choice, facts.calibration, options.min_time,
                               options.repetitions, cache_bounds);
        std::vector<std::unique_ptr<CycleClock>> clocks = open_team_clocks(**team, facts.calibration.overhead);
        SamplingSetup setup;
        setup.overhead = facts.calibration.overhead;
        setup.repetitions = options.repetitions;
        work.plan.seconds = sweep_sampling_seconds(work.plan.pairs, setup, **team, clocks, facts.calibration.tick_mhz);
    }
    if (saved && sched_setaffinity(0, sizeof affinity, &affinity) != 0) {
        return Failure{std::string("cannot give this thread back its CPUs after the thread sweep's plan: ") +
                       std::strerror(errno)};
    }
    return work;
}

// Samples every sweep row interleaved, each sample all of a row's threads at once.
Outcome<std::vector<RowFigures>> sample_sweep_rows(SweepWork& work, const std::vector<Row>& rows,
                                                   const std::vector<int>& cpus, const Pass& limit,
                                                   const SuiteOptions& options, const RunFacts& facts,
                                                   ProgressLine& progress, double& cycles_per_tick) {
    const Outcome<std::unique_ptr<Team>> team = Team::start(cpus, work.threads);
    if (!team) {
        return Failure{"thread sweep: " + team.error()};
    }
    std::vector<std::unique_ptr<CycleClock>> clocks = open_team_clocks(**team, facts.calibration.overhead);
    const Pair* widest = &work.plan.pairs.front();
    for (const Pair& p : work.plan.pairs) {
        widest = p.threads > widest->threads ? &p : widest;
    }
    warm_up_team(**team, *widest, limit, facts.calibration.tick_mhz);
    SamplingSetup setup;
    setup.overhead = facts.calibration.overhead;
    setup.repetitions = options.repetitions;
    setup.progress = [&progress](std::size_t done, std::size_t total) { progress.update(done, total); };
    progress.begin_phase(1);
    sample_sweep(work.plan.pairs, setup, **team, clocks);
    std::vector<RowFigures> figures =
        figures_of(work.plan.pairs, limit_rows_of(rows, limit), options.repetitions, cycles_per_tick);
    add_efficiency(rows, figures);
    return figures;
}

// The library replays the figures into the console table and, when asked, the results file,
// which is written whole or not at all.
Status report(const SuiteOptions& options) {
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
        if (Status written = write_file_atomically(options.out_path, file_text.str()); !written) {
            return written;
        }
    }
    if (Status written = write_all(STDOUT_FILENO, console_text.str(), "the console table to stdout"); !written) {
        return written;
    }
    return ok();
}

int run(int argc, char** argv) {
    // Past a file-size limit a write fails with EFBIG, which the results file reports and cleans
    // up after, instead of the signal killing the process with the temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    const unsigned closed = reserve_standard_descriptors();
    SuiteOptions options;
    if (const Status parsed = parse_options(argc, argv, options); !parsed) {
        return fail(parsed.error());
    }
    if (closed & (1u << STDOUT_FILENO)) {
        return fail("stdout is closed: the console table has nowhere to go (send it to /dev/null to drop it)");
    }
    if (!initialize_library(argc, argv, options)) {
        return EXIT_FAILURE;
    }

    // Select: the rows the library's filter picks.
    static const CpuInfo cpu = read_cpu_info();
    static const std::vector<Pass> passes = all_passes(cpu);
    static const Pass limit = inplace_copy_pass(cpu);
    static const std::vector<Pass> copies = copy_candidates(cpu);
    // The CPUs the process may run on, read before this thread is pinned to one of them.
    const std::vector<int> cpus = process_cpus(options.pin_cpu.value_or(sched_getcpu()));
    const std::vector<CacheLevel> caches = machine_caches();
    if (const std::string note = beyond_note(caches); !note.empty()) {
        std::fprintf(stderr, "bswap-throughput: %s\n", note.c_str());
    }
    std::vector<Row> every_row = all_rows(passes, caches);
    for (const Row& row : sweep_rows(passes, static_cast<unsigned>(std::max<std::size_t>(cpus.size(), 1)), caches)) {
        every_row.push_back(row);
    }
    const Outcome<Selection> selection = select_rows(every_row);
    if (!selection) {
        return fail(selection.error());
    }
    if (options.list_tests) {
        if (const Status written = write_all(STDOUT_FILENO, selection->listing, "the list to stdout"); !written) {
            return fail(written.error());
        }
        return EXIT_SUCCESS;
    }
    if (selection->rows.empty()) {
        return fail("no benchmark selected");
    }
    // Every shown row is related to the limit at its size, which is measured whether shown or not;
    // the one-thread rows first, then the thread sweep's.
    std::vector<Row> rows = with_limit_rows(selection->rows, limit);
    const auto sweep_begin =
        std::stable_partition(rows.begin(), rows.end(), [](const Row& r) { return r.threads == 0; });
    const std::vector<Row> suite_rows(rows.begin(), sweep_begin);
    const std::vector<Row> sweep(sweep_begin, rows.end());

    // Predict: llvm-mca on each selected kernel's loop.
    const Predictions predictions = predict_kernels(kernels_of(rows));

    // Calibrate, on the processor that will take every sample.
    RunFacts facts;
    facts.cpu = &cpu;
    facts.passes = &passes;
    facts.predictions = &predictions;
    facts.repetitions = options.repetitions;
    const Outcome<int> pinned = pin_thread(options);
    if (!pinned) {
        return fail(pinned.error());
    }
    facts.pinned = *pinned;
    facts.calibration = calibrate();
    const OpenedCycleClock opened = open_cycle_clock(facts.calibration.overhead);
    const std::unique_ptr<CycleClock>& clock = opened.clock;
    facts.cycle_source = clock->description();
    warn_about_machine(cpu, *clock, opened.no_hardware);
    facts.huge_pages = true;

    // Prepare both phases before sampling either, so that the progress line's time left covers the
    // whole run from the start.
    CopyChoice choice;
    choice.description = "the widest copy, 4 moves per iteration, at every size: no one-thread rows to choose by";
    const CacheBounds cache_bounds{per_core_cache_bytes(caches), last_level_cache_bytes(caches)};
    SuiteWork suite_work;
    if (!suite_rows.empty()) {
        Outcome<SuiteWork> prepared = prepare_suite(suite_rows, limit, copies, options, facts, cache_bounds, choice);
        if (!prepared) {
            return fail(prepared.error());
        }
        suite_work = std::move(*prepared);
    }
    SweepWork sweep_work;
    if (!sweep.empty()) {
        Outcome<SweepWork> prepared = prepare_sweep(sweep, cpus, limit, choice, options, facts, cache_bounds);
        if (!prepared) {
            return fail(prepared.error());
        }
        sweep_work = std::move(*prepared);
    }
    note_plans(suite_work.plan, sweep_work.plan, options);
    ProgressLine progress(rows_text(suite_work.plan, sweep_work.plan),
                          {suite_work.plan.seconds, sweep_work.plan.seconds}, stderr_is_terminal());

    std::vector<RowFigures> figures;
    double cycles_per_tick = 0;
    if (!suite_rows.empty()) {
        figures =
            sample_suite(suite_work, suite_rows, limit, options, facts, *clock, cpu.rdtscp, progress, cycles_per_tick);
    }
    if (!sweep.empty()) {
        double sweep_cycles_per_tick = 0;
        const Outcome<std::vector<RowFigures>> measured =
            sample_sweep_rows(sweep_work, sweep, cpus, limit, options, facts, progress, sweep_cycles_per_tick);
        if (!measured) {
            return fail(measured.error());
        }
        figures.insert(figures.end(), measured->begin(), measured->end());
        if (suite_rows.empty()) {
            cycles_per_tick = sweep_cycles_per_tick;
        }
    }

    // Replay through the library, with the context, into the console and the results file.
    facts.core_mhz = facts.calibration.tick_mhz * cycles_per_tick;
    facts.copy_choice = choice.description;
    register_replays(rows, figures, predictions, facts.calibration.tick_mhz, cpu.rdtscp);
    add_context(facts);
    if (const Status reported = report(options); !reported) {
        return fail(reported.error());
    }
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
