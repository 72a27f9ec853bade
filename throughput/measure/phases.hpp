// The run's two phases, each from its rows to its measured rows: the one-thread rows, sampled by
// one pinned thread, and the thread sweep, sampled by a team of threads. Each is prepared (buffers
// allocated and checked, the limit's copies chosen, the rows planned) before either samples, so
// that the whole run's length is known from the start.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/outcome.hpp"
#include "throughput/measure/plan.hpp"
#include "throughput/measure/row_figures.hpp"
#include "timing/cycle_clock.hpp"

// What both phases plan and sample by.
struct PhaseInputs {
    const Pass& limit;
    Calibration calibration;
    SamplingOptions sampling;
    CacheBounds caches;
    bool track_processor = false;  // RDTSCP gives the processor number: one-thread samples say if they moved
};

// What a phase tells the progress line: when its sampling begins, and the rounds done and in all
// after each round.
struct PhaseProgress {
    std::function<void()> begin;
    std::function<void(std::size_t done, std::size_t total)> rounds;
};

struct SuitePhase {
    Buffers buffers;
    Plan plan;
    // How long each vector width's own code runs before its rows sample, also in the sweep, and
    // what the suite measured of the core's state after zmm code, for the results' context.
    double settle_seconds = SETTLE_SECONDS;
    std::string settle_description;
    CopyChoice copies;        // the limit's copy at each size, also for the sweep
    CopyChoice outofplace;    // the copy between two buffers chosen at each size of the copying rows
    bool huge_pages = false;  // whether every buffer was given huge pages
};

// The one-thread rows up to their sampling: allocate and check (no figure for a pass that gives a
// wrong result), choose the limit's copy at each size among `copies`, and plan, the rows with
// short samples timed by a few real ones on `clock`.
Outcome<SuitePhase> prepare_suite(const std::vector<Row>& rows, const std::vector<Pass>& copies,
                                  const std::vector<Pass>& outofplace_copies, const PhaseInputs& inputs,
                                  CycleClock& clock);

// Samples every one-thread row interleaved over the whole phase; the rows with their figures.
std::vector<MeasuredRow> sample_suite(SuitePhase& phase, const PhaseInputs& inputs, CycleClock& clock,
                                      const PhaseProgress& progress, double& cycles_per_tick);

struct SweepPhase {
    SweepBuffers buffers;
    Plan plan;
    double settle_seconds = SETTLE_SECONDS;
    unsigned threads = 1;  // the most any row runs
};

// The thread sweep up to its sampling: a team of threads, one per CPU of `cpus`; each thread first
// touches its own parts, every part is checked, and the rows are planned. The plan's length comes
// from a few real samples of each row, all its threads at once, so that CPUs busy with other work,
// which a team waits on at every sample, count in it as they will in the sampling. The team spins
// between jobs, so it is stopped again until the sweep samples, and the one-thread rows run beside
// idle CPUs; the calling thread's CPUs are put back as they were, or the run is refused.
Outcome<SweepPhase> prepare_sweep(const std::vector<Row>& rows, const std::vector<int>& cpus, const CopyChoice& copies,
                                  const PhaseInputs& inputs, double settle_seconds);

// Samples every sweep row interleaved, each sample all of a row's threads at once; the rows with
// their figures and efficiency.
Outcome<std::vector<MeasuredRow>> sample_sweep_phase(SweepPhase& phase, const std::vector<int>& cpus,
                                                     const PhaseInputs& inputs, const PhaseProgress& progress,
                                                     double& cycles_per_tick);

// Pins the calling thread to `cpu`; the CPU it stays on.
Outcome<int> pin_to(int cpu);
