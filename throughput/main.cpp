// bswap-throughput: repeated, size-swept measurements of the byte-swap passes against an in-place
// copy of the same buffer, on top of Google Benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rng/rng.hpp"
#include "throughput/cpu_info.hpp"
#include "throughput/measure.hpp"
#include "throughput/passes.hpp"

#ifndef BSWAP_COMPILER_BSWAP64_FLAGS
#define BSWAP_COMPILER_BSWAP64_FLAGS "unknown"
#endif

namespace {

constexpr std::size_t BUFFER_ALIGNMENT = 64;
constexpr std::uint32_t FILL_SEED = 0x5EED5EED;
constexpr double UNSTABLE_CV = 0.05;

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

[[noreturn]] void fail(const std::string& message) {
    std::cout.flush();
    std::fflush(stdout);
    std::fprintf(stderr, "bswap-throughput: %s\n", message.c_str());
    std::exit(EXIT_FAILURE);
}

// The benchmarks run size by size, so one buffer at a time serves every pass and repetition of a
// size. Filling it writes every page, so no page fault falls inside a measurement.
class Buffer {
public:
    std::uint64_t* get(std::size_t bytes) {
        if (bytes != bytes_) {
            data_.reset();  // free the previous size first: at most one large buffer at a time
            data_.reset(static_cast<std::uint64_t*>(std::aligned_alloc(BUFFER_ALIGNMENT, bytes)));
            if (!data_) {
                fail("cannot allocate a " + std::to_string(bytes) + "-byte buffer");
            }
            bytes_ = bytes;
            RngState state;
            rng_init(state, FILL_SEED);
            fill_test_data(state, data_.get(), element_count(bytes));
        }
        return data_.get();
    }

private:
    struct Free {
        void operator()(std::uint64_t* p) const { std::free(p); }
    };
    std::size_t bytes_ = 0;
    std::unique_ptr<std::uint64_t, Free> data_;
};

struct Suite {
    CpuInfo cpu;
    double tick_mhz = 0;
    std::uint64_t read_overhead = 0;
    Pass limit;
    Buffer buffer;
    std::set<std::pair<std::string, std::size_t>> checked;

    // No figure for a pass that gives a wrong result: each pass is checked once per size, on the
    // buffer it is then timed on.
    void check_once(const Pass& pass, std::uint64_t* elements, std::size_t bytes) {
        if (!checked.insert({pass.name, bytes}).second) {
            return;
        }
        if (const auto problem = check_pass(pass, elements, element_count(bytes))) {
            fail(pass.name + " gave a wrong result on " + std::to_string(bytes) + " bytes: " + *problem);
        }
    }

    std::uint64_t net(std::uint64_t ticks) const { return ticks > read_overhead ? ticks - read_overhead : 0; }
};

void run_benchmark(benchmark::State& state, Suite& suite, const Pass& pass, std::size_t bytes) {
    std::uint64_t* elements = suite.buffer.get(bytes);
    suite.check_once(pass, elements, bytes);
    suite.check_once(suite.limit, elements, bytes);
    const std::uint32_t count = element_count(bytes);
    const double ticks_per_second = suite.tick_mhz * 1e6;

    std::uint64_t pass_ticks = 0;
    std::uint64_t limit_ticks = 0;
    std::uint64_t migrations = 0;
    for (auto _ : state) {
        // The limit is measured right after the pass on the same buffer, so drift in the machine's
        // speed affects both alike.
        const Measurement measured = measure_pass(pass.run, elements, count, suite.cpu.rdtscp);
        const Measurement limit = measure_pass(suite.limit.run, elements, count, suite.cpu.rdtscp);
        const std::uint64_t ticks = suite.net(measured.ticks);
        state.SetIterationTime(static_cast<double>(ticks) / ticks_per_second);
        pass_ticks += ticks;
        limit_ticks += suite.net(limit.ticks);
        migrations += (measured.migrated ? 1 : 0) + (limit.migrated ? 1 : 0);
    }

    const auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
    state.counters["ticks_per_element"] = static_cast<double>(pass_ticks) / (iterations * count);
    state.counters["bytes_per_tick"] = iterations * static_cast<double>(bytes) / static_cast<double>(pass_ticks);
    state.counters["vs_limit"] = static_cast<double>(pass_ticks) / static_cast<double>(limit_ticks);
    if (suite.cpu.rdtscp) {
        state.counters["migrations"] = static_cast<double>(migrations);
    }
}

double minimum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// Wraps the display reporter chosen by --benchmark_format and, on the console, labels each cv row
// above UNSTABLE_CV.
class UnstableMarker : public benchmark::BenchmarkReporter {
public:
    explicit UnstableMarker(benchmark::BenchmarkReporter* inner)
        : inner_(inner), console_(dynamic_cast<benchmark::ConsoleReporter*>(inner) != nullptr) {}

    bool ReportContext(const Context& context) override { return inner_->ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> marked = runs;
        for (Run& run : marked) {
            if (console_ && run.run_type == Run::RT_Aggregate && run.aggregate_name == "cv" &&
                run.real_accumulated_time > UNSTABLE_CV) {
                run.report_label += run.report_label.empty() ? "UNSTABLE" : " UNSTABLE";
            }
        }
        inner_->ReportRuns(marked);
    }

    void Finalize() override { inner_->Finalize(); }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> inner_;
    bool console_;
};

const char* yes_no(bool value) {
    return value ? "yes" : "no";
}

void add_context(const Suite& suite) {
    const CpuInfo& cpu = suite.cpu;
    benchmark::AddCustomContext("cpu_brand", cpu.brand);
    benchmark::AddCustomContext("tsc_invariant", yes_no(cpu.invariant_tsc));
    benchmark::AddCustomContext("hypervisor", yes_no(cpu.hypervisor));
    char mhz[32];
    std::snprintf(mhz, sizeof mhz, "%.1f", suite.tick_mhz);
    benchmark::AddCustomContext("tsc_mhz", mhz);
    benchmark::AddCustomContext("sse2", yes_no(cpu.sse2));
    benchmark::AddCustomContext("ssse3", yes_no(cpu.ssse3));
    benchmark::AddCustomContext("avx2", yes_no(cpu.avx2));
    benchmark::AddCustomContext("avx512bw", yes_no(cpu.avx512bw));
    benchmark::AddCustomContext("inplace_copy_vector_bytes", std::to_string(suite.limit.alignment));
    benchmark::AddCustomContext("read_overhead_ticks", std::to_string(suite.read_overhead));
    benchmark::AddCustomContext("compiler_bswap64_flags", BSWAP_COMPILER_BSWAP64_FLAGS);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return EXIT_FAILURE;
    }

    static Suite suite;
    suite.cpu = read_cpu_info();
    suite.tick_mhz = measure_tick_rate_mhz();
    suite.read_overhead = measure_read_overhead();
    suite.limit = inplace_copy_pass(suite.cpu);
    add_context(suite);
    if (!suite.cpu.invariant_tsc) {
        std::fprintf(stderr,
                     "bswap-throughput: the time-stamp counter is not invariant: its rate may follow the core clock, "
                     "so ticks are neither core cycles nor a fixed unit of time\n");
    }
    if (suite.cpu.hypervisor) {
        std::fprintf(stderr,
                     "bswap-throughput: running under a hypervisor: the counter may be offset or scaled by it, and "
                     "time taken by other guests lands in the figures\n");
    }

    static const std::vector<Pass> passes = all_passes(suite.cpu);
    for (std::size_t bytes : buffer_sizes()) {
        for (const Pass& pass : passes) {
            const std::string name = pass.name + "/" + std::to_string(bytes);
            benchmark::RegisterBenchmark(
                name.c_str(), [&pass, bytes](benchmark::State& state) { run_benchmark(state, suite, pass, bytes); })
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond)
                ->ComputeStatistics("min", minimum);
        }
    }

    UnstableMarker reporter(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
