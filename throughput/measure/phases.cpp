/*
 * Carries a list of rows through planning to measured figures, once for rows sampled by one thread
 * and once for rows sampled by a team. Each prepare function allocates and checks buffers, plans
 * the rows on them and replaces the plan's estimated length with one based on real samples. The
 * phase it returns owns the buffers, and the plan's rows hold raw pointers into them, so the phase
 * must stay alive until its sample function has run. That function writes its samples into the
 * same plan rows, from which the figures are then computed. The copies chosen and the settling
 * time measured for one thread are inputs to the sweep, so the suite is prepared first.
 */
#include "throughput/measure/phases.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "throughput/measure/copy_trial.hpp"
#include "throughput/measure/pass_checks.hpp"
#include "throughput/measure/sampler.hpp"
#include "throughput/measure/settle.hpp"
#include "throughput/measure/sweep_sampler.hpp"
#include "throughput/measure/team.hpp"

Outcome<SuitePhase> prepare_suite(const std::vector<Row>& rows, const std::vector<Pass>& copies,
                                  const std::vector<Pass>& outofplace_copies, const PhaseInputs& inputs,
                                  CycleClock& clock) {
    const Pass& limit = inputs.limit;
    const Calibration& calibration = inputs.calibration;
    const SamplingOptions& sampling = inputs.sampling;
    const CacheBounds& caches = inputs.caches;
    Outcome<Buffers> buffers = allocate_buffers(rows);
    if (!buffers) {
        return Failure{buffers.error()};
    }
    SuitePhase phase;
    phase.huge_pages = std::all_of(buffers->begin(), buffers->end(), [](const auto& entry) {
        return std::all_of(entry.second.begin(), entry.second.end(),
                           [](const AlignedBuffer& b) { return b.huge_pages_advised(); });
    });
    if (Status checked = check_passes(rows, *buffers, limit, copies, outofplace_copies); !checked) {
        return Failure{checked.error()};
    }
    // The map is ordered by buffer size, so its first entry is the smallest; there must be at
    // least one row for it to exist.
    const auto& [bytes, smallest] = *buffers->begin();
    warm_up(limit, smallest.front().data(), element_count(bytes), calibration.tick_mhz);
    // How long to let the core settle into each vector width, measured on the smallest buffer.
    const SettleFacts settle = measure_settle(copy_of_width(copies, 32), copy_of_width(copies, 64),
                                              smallest.front().data(), element_count(bytes), calibration);
    phase.settle_seconds = settle.settle_seconds;
    // Index 0 collects the in-place sizes and index 1 the others, each size once and then
    // ascending: in-place rows of 4096, 1024 and 4096 bytes give {1024, 4096}.
    phase.settle_description = settle.description;
    // Each placement's copies are tried at the sizes of its rows.
    std::vector<std::size_t> sizes[2];
    for (const Row& row : rows) {
        std::vector<std::size_t>& of = sizes[row.in_place ? 0 : 1];
        if (std::find(of.begin(), of.end(), row.bytes) == of.end()) {
            of.push_back(row.bytes);
        }
    }
    for (std::vector<std::size_t>& of : sizes) {
        std::sort(of.begin(), of.end());
    }
    phase.copies = trial_copies(copies, *buffers, sizes[0], {false, calibration, caches, phase.settle_seconds});
    // Without out-of-place rows nothing is tried, and the plan below gets a null pointer instead
    // of an empty choice.
    if (!sizes[1].empty()) {
        phase.outofplace =
            trial_copies(outofplace_copies, *buffers, sizes[1], {true, calibration, caches, phase.settle_seconds});
    }
    // The buffers move into the phase before planning, because the planned rows keep the addresses
    // of their data.
    phase.buffers = std::move(*buffers);
    phase.plan =
        plan_rows(rows, phase.buffers,
                  {limit, phase.copies, calibration, sampling, caches, sizes[1].empty() ? nullptr : &phase.outofplace});
    SamplingSetup setup;
    setup.overhead = calibration.overhead;
    setup.repetitions = sampling.repetitions;
    // This assigns, not adds: the sum that plan_rows built from single-pass timings gives way to
    // the sampled time plus the time spent settling.
    phase.plan.seconds = time_short_samples(phase.plan.rows, setup, clock, calibration.tick_mhz, sampling.repetitions) +
                         settling_seconds(phase.plan.rows, sampling.repetitions, phase.settle_seconds);
    return phase;
}

std::vector<MeasuredRow> sample_suite(SuitePhase& phase, const PhaseInputs& inputs, CycleClock& clock,
                                      const PhaseProgress& progress, double& cycles_per_tick) {
    const Pass& limit = inputs.limit;
    const Calibration& calibration = inputs.calibration;
    const SamplingOptions& sampling = inputs.sampling;
    const auto& [bytes, smallest] = *phase.buffers.begin();
    warm_up(limit, smallest.front().data(), element_count(bytes), calibration.tick_mhz);
    SamplingSetup setup;
    setup.overhead = calibration.overhead;
    setup.repetitions = sampling.repetitions;
    setup.track_processor = inputs.track_processor;
    setup.progress = progress.rounds;
    setup.blocks = sampling.repetitions * BLOCKS_PER_REPETITION;
    // The limit's own row has no limit beside it, so its timed pass is what settles the core. One
    // thread runs every row here, hence the first buffer alone.
    setup.settle = [&](const SampledRow& row) {
        warm_up(row.limit != nullptr ? *row.limit : *row.timed, row.buffers.front(), row.count, calibration.tick_mhz,
                phase.settle_seconds);
    };
    // Calling an empty std::function throws, so a caller that wants no notice may leave this one
    // unset.
    if (progress.begin) {
        progress.begin();
    }
    sample_all(phase.plan.rows, setup, clock);
    return measure_rows(phase.plan.rows, sampling.repetitions, cycles_per_tick);
}

Outcome<SweepPhase> prepare_sweep(const std::vector<Row>& rows, const std::vector<int>& cpus, const CopyChoice& copies,
                                  const PhaseInputs& inputs, double settle_seconds) {
    const Pass& limit = inputs.limit;
    const Calibration& calibration = inputs.calibration;
    const SamplingOptions& sampling = inputs.sampling;
    const CacheBounds& caches = inputs.caches;
    SweepPhase phase;
    phase.settle_seconds = settle_seconds;
    for (const Row& row : rows) {
        phase.threads = std::max(phase.threads, row.threads);
    }
    cpu_set_t affinity;
    CPU_ZERO(&affinity);
    // Read before the team starts, as this is the mask to return to. If the read fails there is
    // nothing to restore, and the step at the end is skipped.
    const bool saved = sched_getaffinity(0, sizeof affinity, &affinity) == 0;
    {
        // The team lives only in this block: leaving it destroys the clocks first, then the team,
        // before the affinity is restored.
        const Outcome<std::unique_ptr<Team>> team = Team::start(cpus, phase.threads);
        if (!team) {
            return Failure{"thread sweep: " + team.error()};
        }
        Outcome<SweepBuffers> buffers = allocate_sweep_buffers(rows);
        if (!buffers) {
            return Failure{buffers.error()};
        }
        phase.buffers = std::move(*buffers);
        // Must come before the check: Linux normally places a page on the memory node of the
        // thread that first touches it, so a check from this thread would otherwise decide where
        // the parts lie.
        first_touch(**team, rows, phase.buffers);
        if (Status checked = check_sweep(rows, phase.buffers); !checked) {
            return Failure{checked.error()};
        }
        // No out-of-place choice is given, so a row that copies between buffers is compared with
        // the pass of its setting's limit row, which must be among the rows.
        phase.plan = plan_rows(rows, phase.buffers, {limit, copies, calibration, sampling, caches});
        std::vector<std::unique_ptr<CycleClock>> clocks = open_team_clocks(**team, calibration.overhead);
        SamplingSetup setup;
        setup.overhead = calibration.overhead;
        setup.repetitions = sampling.repetitions;
        phase.plan.seconds = sweep_sampling_seconds(phase.plan.rows, setup, **team, clocks, calibration.tick_mhz) +
                             settling_seconds(phase.plan.rows, sampling.repetitions, settle_seconds);
    }
    if (saved && sched_setaffinity(0, sizeof affinity, &affinity) != 0) {
        return Failure{std::string("cannot give this thread back its CPUs after the thread sweep's plan: ") +
                       std::strerror(errno)};
    }
    return phase;
}

Outcome<std::vector<MeasuredRow>> sample_sweep_phase(SweepPhase& phase, const std::vector<int>& cpus,
                                                     const PhaseInputs& inputs, const PhaseProgress& progress,
                                                     double& cycles_per_tick) {
    const Pass& limit = inputs.limit;
    const Calibration& calibration = inputs.calibration;
    const SamplingOptions& sampling = inputs.sampling;
    const Outcome<std::unique_ptr<Team>> team = Team::start(cpus, phase.threads);
    if (!team) {
        return Failure{"thread sweep: " + team.error()};
    }
    std::vector<std::unique_ptr<CycleClock>> clocks = open_team_clocks(**team, calibration.overhead);
    // Needs at least one planned row. The comparison is strict, so the first of equals stays: of
    // rows with 1, 4 and 4 threads, the second is taken.
    const SampledRow* widest = &phase.plan.rows.front();
    for (const SampledRow& row : phase.plan.rows) {
        widest = row.row.threads > widest->row.threads ? &row : widest;
    }
    warm_up_team(**team, *widest, limit, calibration.tick_mhz);
    SamplingSetup setup;
    setup.overhead = calibration.overhead;
    setup.repetitions = sampling.repetitions;
    setup.progress = progress.rounds;
    setup.blocks = sampling.repetitions * BLOCKS_PER_REPETITION;
    // Every thread that a width's rows use settles into it: the row of that width with most threads.
    std::map<unsigned, const SampledRow*> most_threads;
    for (const SampledRow& row : phase.plan.rows) {
        // A width seen for the first time gets a null pointer from the map, which the next line
        // replaces. Rows of one width with 2, 8 and 4 threads leave the row with 8.
        const SampledRow*& most = most_threads[row.vector_bytes];
        most = most == nullptr || row.row.threads > most->row.threads ? &row : most;
    }
    // The row passed in only supplies the width. The lookup cannot fail, since every planned row's
    // width was entered above, and each thread warms up on its own part of the row found.
    setup.settle = [&](const SampledRow& first) {
        const SampledRow& row = *most_threads.at(first.vector_bytes);
        const Pass& code = row.limit != nullptr ? *row.limit : *row.timed;
        (**team).run(row.row.threads, [&](unsigned i) {
            warm_up(code, row.buffers[i], row.count, calibration.tick_mhz, phase.settle_seconds);
        });
    };
    if (progress.begin) {
        progress.begin();
    }
    sample_sweep(phase.plan.rows, setup, **team, clocks);
    // Figures exist only once all samples are in, and the efficiency is added to the finished
    // list.
    std::vector<MeasuredRow> measured = measure_rows(phase.plan.rows, sampling.repetitions, cycles_per_tick);
    add_efficiency(measured);
    return measured;
}

Outcome<int> pin_to(int cpu) {
    // Checked before CPU_SET, because the fixed-size set has bits only for 0 to CPU_SETSIZE - 1.
    if (cpu < 0 || cpu >= CPU_SETSIZE) {
        return Failure{
            "cannot tell which processor this thread runs on; choose one with --pin_cpu=N or --pin_cpu=none"};
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    // Process id 0 means the calling thread alone; threads it creates afterwards inherit the mask.
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        return Failure{"--pin_cpu=" + std::to_string(cpu) + ": cannot run on processor " + std::to_string(cpu) + ": " +
                       std::strerror(errno)};
    }
    return cpu;
}
