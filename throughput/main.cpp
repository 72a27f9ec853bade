// bswap-throughput: every byte-swap pass against the in-place limit, from L1 to DRAM, in core
// cycles. The suite samples all selected rows interleaved over the whole run by itself, then
// reports through Google Benchmark, so its flags, console table and JSON stay the library's.
//
// run is the list of steps: set up, select, predict, calibrate, plan, sample, report. A step that
// ends the run has said why on stderr (through fail) and returns the exit status to end with.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "throughput/measure/loop_passes.hpp"
#include "throughput/measure/phases.hpp"
#include "throughput/measure/plan_fit.hpp"
#include "throughput/measure/row_sets.hpp"
#include "throughput/measure/small_calls.hpp"
#include "throughput/measure/team.hpp"
#include "throughput/predict/predictions.hpp"
#include "throughput/report/context.hpp"
#include "throughput/report/library.hpp"
#include "throughput/report/options.hpp"
#include "throughput/report/plan_note.hpp"
#include "throughput/report/progress.hpp"
#include "throughput/report/replay.hpp"
#include "throughput/report/results_file.hpp"
#include "throughput/report/selection.hpp"
#include "timing/cycle_clock.hpp"

namespace {

constexpr rlim_t MIN_OPEN_FILES = 32;

int fail(const std::string& message) {
    std::fprintf(stderr, "bswap-throughput: %s\n", message.c_str());
    return EXIT_FAILURE;
}

// A step's word on the run: empty to go on, else the exit status to end it with.
using Stop = std::optional<int>;

std::vector<const KernelInfo*> kernels_of(const std::vector<Row>& rows) {
    std::vector<const KernelInfo*> kernels;
    for (const Row& row : rows) {
        if (row.pass->kernel != nullptr) {
            kernels.push_back(row.pass->kernel);
        }
    }
    return kernels;
}

// Set up: the options, and every condition the run would fail on later, said before any measuring.
Stop set_up(int argc, char** argv, SuiteOptions& options) {
    // Past a file-size limit a write fails with EFBIG, which the results file reports and cleans
    // up after, instead of the signal killing the process with the temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    const unsigned closed = reserve_standard_descriptors();
    if (const Status parsed = parse_options(argc, argv, options); !parsed) {
        return fail(parsed.error());
    }
    // A results file that cannot be written is said now, not after the measuring.
    if (!options.out_path.empty() && !options.list_tests) {
        if (const Status target = check_results_target(options.out_path); !target) {
            return fail(target.error());
        }
    }
    if (closed & (1u << STDOUT_FILENO)) {
        return fail("stdout is closed: the console table has nowhere to go (send it to /dev/null to drop it)");
    }
    // Google Benchmark reads the caches' facts file by file before the suite can say a word, and the
    // results, the cycle counters and the threads need descriptors too: below this a run fails
    // half-way with the library's bare "Failed to read from file".
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < MIN_OPEN_FILES) {
        return fail("the limit on open files (ulimit -n) is " + std::to_string(files.rlim_cur) +
                    ": the suite needs at least " + std::to_string(MIN_OPEN_FILES));
    }
    if (!initialize_library(argc, argv, options)) {
        return EXIT_FAILURE;
    }
    return std::nullopt;
}

// This processor's passes, read once after the library is set up; the replayed rows and the
// results' context point into them until the process ends.
struct Machine {
    explicit Machine(const CpuInfo& info)
        : cpu(info),
          passes(all_passes(cpu)),
          limit(inplace_copy_pass(cpu)),
          copies(copy_candidates(cpu)),
          widths(with_clang_loops(width_passes(cpu))),
          outofplace(outofplace_copy_pass(cpu)),
          outofplace_copies(outofplace_copy_candidates(cpu)),
          inlined(inlined_loop_passes()) {}
    CpuInfo cpu;
    std::vector<Pass> passes;
    Pass limit;
    std::vector<Pass> copies;
    std::vector<Pass> widths;
    Pass outofplace;
    std::vector<Pass> outofplace_copies;
    std::vector<Pass> inlined;  // the compiler's loops inlined in their small-call regions

    // Every pass that can take small-call rows.
    std::vector<const Pass*> small_call_candidates() const {
        std::vector<const Pass*> all;
        for (const std::vector<Pass>* of : {&passes, &widths, &inlined}) {
            for (const Pass& pass : *of) {
                all.push_back(&pass);
            }
        }
        return all;
    }
};

const Machine& machine() {
    static const Machine read{read_cpu_info()};
    return read;
}

// The rows to measure, with where they run.
struct Selected {
    std::vector<int> cpus;  // the CPUs the process may run on
    std::vector<CacheLevel> caches;
    std::vector<Row> rows;  // every row measured: the selected ones and their settings' limit rows
    std::vector<Row> suite_rows;
    std::vector<Row> sweep;
};

// Select: the rows the library's filter picks (with --benchmark_list_tests, only their list).
Stop choose_rows(const SuiteOptions& options, const Machine& m, Selected& selected) {
    // The CPUs the process may run on, read before this thread is pinned to one of them.
    const std::vector<int> cpus = process_cpus(options.pin_cpu.value_or(sched_getcpu()));
    // Pinning may widen the process's affinity (taskset's is only a starting set): a CPU outside it
    // is one the user kept the suite off.
    if (options.pin_cpu && std::find(cpus.begin(), cpus.end(), *options.pin_cpu) == cpus.end()) {
        return fail("--pin_cpu=" + std::to_string(*options.pin_cpu) + ": this process may run on CPUs " +
                    cpu_list(cpus) + " only (taskset, a cpuset)");
    }
    const std::vector<CacheLevel> caches = machine_caches();
    if (const std::string note = beyond_note(caches); !note.empty()) {
        std::fprintf(stderr, "bswap-throughput: %s\n", note.c_str());
    }
    std::vector<Row> every_row = all_rows(m.passes, caches);
    for (const Row& row : width_rows(m.widths, m.outofplace, caches, options.whole_matrix)) {
        every_row.push_back(row);
    }
    for (const Row& row : small_call_rows(m.small_call_candidates())) {
        every_row.push_back(row);
    }
    for (const Row& row : sweep_rows(m.passes, static_cast<unsigned>(std::max<std::size_t>(cpus.size(), 1)), caches)) {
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
    // Every shown row is related to the limit's row of its setting, measured whether shown or not.
    const std::vector<Row> rows = with_limit_rows(selection->rows, m.limit, &m.outofplace);
    std::vector<Row> suite_rows;
    std::vector<Row> sweep;
    for (const Row& row : rows) {
        (row.phase == Phase::OneThread ? suite_rows : sweep).push_back(row);
    }
    selected = {cpus, caches, rows, std::move(suite_rows), std::move(sweep)};
    return std::nullopt;
}

// Calibrate, on the processor that will take every sample; `opened`: the clock every sample reads.
Stop calibrate_on_sampling_cpu(const SuiteOptions& options, RunFacts& facts, OpenedCycleClock& opened) {
    if (options.pin) {
        const Outcome<int> pinned = pin_to(options.pin_cpu.value_or(sched_getcpu()));
        if (!pinned) {
            return fail(pinned.error());
        }
        facts.pinned = *pinned;
    }
    facts.calibration = calibrate();
    opened = open_cycle_clock(facts.calibration.overhead);
    const std::unique_ptr<CycleClock>& clock = opened.clock;
    facts.cycle_source = clock->description();
    warn_about_machine(*facts.cpu, *clock, opened.no_hardware);
    return std::nullopt;
}

// What every step from planning on reads: the options, this processor's passes and the rows.
struct RunInputs {
    const SuiteOptions& options;
    const Machine& machine;
    const Selected& selected;
};

struct Phases {
    SuitePhase suite;
    SweepPhase sweep;
};

// Plan: prepare both phases before sampling either, so that the progress line's time left covers
// the whole run from the start, and fit the default run to its time.
Stop plan(const RunInputs& in, const PhaseInputs& phase_inputs, CycleClock& clock, RunFacts& facts, Phases& phases) {
    const auto& [options, m, selected] = in;
    SuitePhase& suite_phase = phases.suite;
    suite_phase.copies = default_copy_choice(
        m.copies, "the widest copy, 4 moves per iteration, at every size: no one-thread rows to choose by");
    suite_phase.huge_pages = true;
    if (!selected.suite_rows.empty()) {
        Outcome<SuitePhase> prepared =
            prepare_suite(selected.suite_rows, m.copies, m.outofplace_copies, phase_inputs, clock);
        if (!prepared) {
            return fail(prepared.error());
        }
        suite_phase = std::move(*prepared);
    }
    facts.huge_pages = suite_phase.huge_pages;
    SweepPhase& sweep_phase = phases.sweep;
    if (!selected.sweep.empty()) {
        Outcome<SweepPhase> prepared =
            prepare_sweep(selected.sweep, selected.cpus, suite_phase.copies, phase_inputs, suite_phase.settle_seconds);
        if (!prepared) {
            return fail(prepared.error());
        }
        sweep_phase = std::move(*prepared);
    }
    // The default run ends in a few minutes; a chosen minimum time or the whole matrix is sampled in full.
    if (!options.min_time_given && !options.whole_matrix) {
        // The small calls sample on top of the usual time, taking nothing from the other rows.
        const double seconds = DEFAULT_SAMPLING_SECONDS + small_call_seconds(suite_phase.plan, options.repetitions);
        if (const std::size_t cut = fit_plans(suite_phase.plan, sweep_phase.plan, options.repetitions, seconds)) {
            note_fitted(cut, DEFAULT_SAMPLING_SECONDS, options.min_time);
        }
    }
    note_plans(suite_phase.plan, sweep_phase.plan, options.min_time, options.repetitions);
    return std::nullopt;
}

// What sampling leaves: every row's figures, and the core's cycles per counter tick.
struct Sampled {
    std::vector<MeasuredRow> measured;
    double cycles_per_tick = 0;
};

// Sample: the one-thread rows, then the thread sweep, under the progress line.
Stop sample(const RunInputs& in, const PhaseInputs& phase_inputs, CycleClock& clock, Phases& phases, Sampled& sampled) {
    const Selected& selected = in.selected;
    SuitePhase& suite_phase = phases.suite;
    SweepPhase& sweep_phase = phases.sweep;
    ProgressLine progress(rows_text(suite_phase.plan, sweep_phase.plan),
                          {suite_phase.plan.seconds, sweep_phase.plan.seconds}, stderr_is_terminal());
    const auto phase_progress = [&progress](std::size_t phase) {
        return PhaseProgress{[&progress, phase] { progress.begin_phase(phase); },
                             [&progress](std::size_t done, std::size_t total) { progress.update(done, total); }};
    };
    std::vector<MeasuredRow>& measured = sampled.measured;
    double& cycles_per_tick = sampled.cycles_per_tick;
    if (!selected.suite_rows.empty()) {
        measured = sample_suite(suite_phase, phase_inputs, clock, phase_progress(0), cycles_per_tick);
    }
    if (!selected.sweep.empty()) {
        double sweep_cycles_per_tick = 0;
        const Outcome<std::vector<MeasuredRow>> swept =
            sample_sweep_phase(sweep_phase, selected.cpus, phase_inputs, phase_progress(1), sweep_cycles_per_tick);
        if (!swept) {
            progress.finish();
            return fail(swept.error());
        }
        measured.insert(measured.end(), swept->begin(), swept->end());
        if (selected.suite_rows.empty()) {
            cycles_per_tick = sweep_cycles_per_tick;
        }
    }

    // The library's context goes to the terminal next: not onto the end of the progress line.
    progress.finish();
    return std::nullopt;
}

// Report: replay through the library, with the context, into the console and the results file.
Stop report_run(const RunInputs& in, const Predictions& predictions, const Phases& phases, const Sampled& sampled,
                RunFacts& facts) {
    const SuiteOptions& options = in.options;
    const Machine& m = in.machine;
    const SuitePhase& suite_phase = phases.suite;
    facts.core_mhz = facts.calibration.tick_mhz * sampled.cycles_per_tick;
    facts.copy_choice = suite_phase.copies.description;
    facts.outofplace_copy_choice = suite_phase.outofplace.description;
    facts.width_settle = suite_phase.settle_description;
    register_replays(sampled.measured, predictions, facts.calibration.tick_mhz, m.cpu.rdtscp);
    add_context(facts);
    if (const Status reported = report(options, sampled.measured); !reported) {
        return fail(reported.error());
    }
    return std::nullopt;
}

int run(int argc, char** argv) {
    SuiteOptions options;
    if (const Stop stop = set_up(argc, argv, options)) {
        return *stop;
    }
    const Machine& m = machine();
    Selected selected;
    if (const Stop stop = choose_rows(options, m, selected)) {
        return *stop;
    }

    // Predict: llvm-mca on each selected kernel's loop.
    const Predictions predictions = predict_kernels(kernels_of(selected.rows));

    RunFacts facts;
    facts.cpu = &m.cpu;
    facts.passes = &m.passes;
    facts.predictions = &predictions;
    facts.repetitions = options.repetitions;
    OpenedCycleClock opened;
    if (const Stop stop = calibrate_on_sampling_cpu(options, facts, opened)) {
        return *stop;
    }
    const RunInputs run_inputs{options, m, selected};
    const PhaseInputs phase_inputs{m.limit,
                                   facts.calibration,
                                   {options.min_time, options.repetitions},
                                   cache_bounds(selected.caches),
                                   m.cpu.rdtscp};
    Phases phases;
    if (const Stop stop = plan(run_inputs, phase_inputs, *opened.clock, facts, phases)) {
        return *stop;
    }
    Sampled sampled;
    if (const Stop stop = sample(run_inputs, phase_inputs, *opened.clock, phases, sampled)) {
        return *stop;
    }
    if (const Stop stop = report_run(run_inputs, predictions, phases, sampled, facts)) {
        return *stop;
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
