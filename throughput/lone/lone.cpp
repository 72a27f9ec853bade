// bswap-lone: one pass of the throughput suite timed in a process of its own, the way the suite
// times it. The suite samples all its passes interleaved in one process, and on some cores (Intel
// Ice Lake-SP) zmm code slows the ymm and xmm code that runs soon after it, so a row's figure can
// differ from what a program that calls only that function gets. Here, once the correctness check
// is done, nothing but the pass runs: its figure is the lone program's, to put beside the row's.
//
// Usage: bswap-lone PASS BYTES [--regions=N] [--pin_cpu=N|none]
//        bswap-lone --list
//
// One line of JSON on stdout. A bad command line (an unknown pass among it) is one line on stderr
// and exit status 2; a run that fails, one line and exit status 1. --list prints the passes known
// here, one a line.
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bswap/bswap.h"
#include "kernels/choice.hpp"
#include "kernels/cpu_features.hpp"
#include "throughput/measure/correctness.hpp"
#include "throughput/measure/loop_passes.hpp"
#include "throughput/measure/phases.hpp"
#include "throughput/measure/team.hpp"
#include "throughput/report/library.hpp"
#include "timing/cycle_clock.hpp"

namespace {

constexpr int EXIT_USAGE = 2;
constexpr unsigned DEFAULT_REGIONS = 2000;
constexpr unsigned MAX_REGIONS = 1000000;
constexpr std::size_t MIN_BYTES = 16;
// The suite's fill seed (pass_checks.cpp), so that the buffers hold what its rows' buffers hold.
constexpr std::uint32_t FILL_SEED = 0x5EED5EED;

constexpr const char* USAGE = "usage: bswap-lone PASS BYTES [--regions=N] [--pin_cpu=N|none], or bswap-lone --list";

struct Options {
    std::string pass;
    std::size_t bytes = 0;
    unsigned regions = DEFAULT_REGIONS;
    bool pin = true;
    std::optional<int> pin_cpu;  // none: the processor it starts on, as the suite does
    bool list = false;
};

// A command-line problem, told apart from a failed run by its exit status.
struct UsageError {
    std::string message;
};

std::optional<unsigned long long> whole_number(std::string_view text) {
    unsigned long long value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end) {
        return std::nullopt;
    }
    return value;
}

// The value of "--name=value", or nothing when arg is not that flag.
std::optional<std::string_view> flag_value(std::string_view arg, std::string_view name) {
    if (arg.substr(0, 2) != "--" || arg.substr(2, name.size()) != name || arg.size() < 3 + name.size() ||
        arg[2 + name.size()] != '=') {
        return std::nullopt;
    }
    return arg.substr(3 + name.size());
}

Outcome<Options> parse(int argc, char** argv) {
    Options options;
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--list") {
            options.list = true;
        } else if (auto v = flag_value(arg, "regions")) {
            const auto n = whole_number(*v);
            if (!n || *n < 1 || *n > MAX_REGIONS) {
                return Failure{"--regions=" + std::string(*v) + ": a whole number from 1 to " +
                               std::to_string(MAX_REGIONS)};
            }
            options.regions = static_cast<unsigned>(*n);
        } else if (auto v = flag_value(arg, "pin_cpu")) {
            const auto n = whole_number(*v);
            // The last --pin_cpu counts, as in the suite.
            if (*v == "none") {
                options.pin = false;
                options.pin_cpu.reset();
            } else if (n && *n < CPU_SETSIZE) {
                options.pin = true;
                options.pin_cpu = static_cast<int>(*n);
            } else {
                return Failure{"--pin_cpu=" + std::string(*v) + ": a processor number from 0 to " +
                               std::to_string(CPU_SETSIZE - 1) + ", or none"};
            }
        } else if (arg.substr(0, 1) == "-") {
            return Failure{"unknown option " + std::string(arg) + "; " + USAGE};
        } else {
            positional.push_back(arg);
        }
    }
    if (options.list) {
        return positional.empty() ? Outcome<Options>(options) : Failure{USAGE};
    }
    if (positional.size() != 2) {
        return Failure{USAGE};
    }
    options.pass = positional[0];
    const auto bytes = whole_number(positional[1]);
    // From a small call's 16 bytes up: two 64-bit words, the fewest every pass's width takes.
    if (!bytes || *bytes < MIN_BYTES || *bytes % MIN_BYTES != 0 || *bytes > MAX_BUFFER_BYTES) {
        return Failure{"BYTES " + std::string(positional[1]) + ": a multiple of " + std::to_string(MIN_BYTES) +
                       " from " + std::to_string(MIN_BYTES) + " to " + std::to_string(MAX_BUFFER_BYTES)};
    }
    options.bytes = static_cast<std::size_t>(*bytes);
    return options;
}

// Every pass the suite measures on this processor, under the names its rows give them.
const std::vector<Pass>& known_passes(const CpuInfo& cpu) {
    static const std::vector<Pass> passes = [&cpu] {
        std::vector<Pass> all = all_passes(cpu);
        for (const auto& more : {with_clang_loops(width_passes(cpu)), copy_candidates(cpu),
                                 outofplace_copy_candidates(cpu), inlined_loop_passes()}) {
            all.insert(all.end(), more.begin(), more.end());
        }
        all.push_back(outofplace_copy_pass(cpu));
        return all;
    }();
    return passes;
}

// The pass named `name`, or why there is none: a kernel this processor or OS cannot run says what it
// lacks.
Outcome<const Pass*> find_pass(const std::vector<Pass>& passes, const std::string& name, const CpuInfo& cpu) {
    for (const Pass& pass : passes) {
        if (pass.name == name) {
            return &pass;
        }
    }
    std::uint32_t needs = 0;
    if (const KernelInfo* kernel = find_kernel(name)) {
        needs = kernel->required_features;
    }
    if (needs != 0) {
        return Failure{name + " cannot run here: this processor or OS lacks " + missing_features(needs, cpu.features)};
    }
    return Failure{"no pass named " + name + " here (bswap-lone --list names them)"};
}

// A name from the pass tables is an identifier, but the output stays JSON whatever it holds.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Pinned before anything is allocated, as the suite is, so that the buffers are first touched
// where they are timed. Pinning may widen the process's affinity: a CPU outside it is one the
// user kept the program off. The CPU as the output gives it ("null": unpinned).
std::string pin_as_the_suite_does(const Options& options) {
    std::string pinned = "null";
    if (options.pin) {
        const int wanted = options.pin_cpu.value_or(sched_getcpu());
        const std::vector<int> cpus = process_cpus(wanted);
        if (options.pin_cpu && std::find(cpus.begin(), cpus.end(), wanted) == cpus.end()) {
            throw UsageError{"--pin_cpu=" + std::to_string(wanted) + ": this process may run on CPUs " +
                             cpu_list(cpus) + " only (taskset, a cpuset)"};
        }
        const Outcome<int> on = pin_to(wanted);
        if (!on) {
            throw std::runtime_error(on.error());
        }
        pinned = std::to_string(*on);
    }
    return pinned;
}

// The pass's regions, timed as the suite times a limit's row; their samples.
std::vector<Sample> time_alone(const Pass& pass, const Options& options) {
    const Calibration calibration = calibrate();
    const OpenedCycleClock opened = open_cycle_clock(calibration.overhead);
    const CacheBounds caches = cache_bounds(machine_caches());

    // Planned as the suite plans a limit's row, which it times alone: with the pass standing as its
    // own limit, no other code is timed beside it or run to plan it. The buffers, the check, the
    // warming passes, the passes per region and the buffers the regions go round are then the suite's.
    Pass alone = pass;
    alone.reverses_bytes = false;
    const std::vector<Row> rows = {one_thread_row(alone, options.bytes)};
    Outcome<Buffers> buffers = allocate_buffers(rows);
    if (!buffers) {
        throw std::runtime_error(buffers.error());
    }
    const std::vector<AlignedBuffer>& of_size = buffers->at(buffer_bytes(rows.front()));
    const std::uint32_t count = element_count(options.bytes);
    for (const AlignedBuffer& buffer : of_size) {
        if (const Status right = check_pass(pass, buffer.data(), count, FILL_SEED); !right) {
            throw std::runtime_error(pass.name + " gave a wrong result on " + std::to_string(options.bytes) +
                                     " bytes: " + right.error());
        }
    }
    warm_up(alone, of_size.front().data(), count, calibration.tick_mhz);
    Plan plan = plan_rows(rows, *buffers, {alone, CopyChoice{}, calibration, {0, 1}, caches});
    plan.rows.front().limit = nullptr;
    plan.rows.front().samples_per_repetition = options.regions;
    SamplingSetup setup;
    setup.overhead = calibration.overhead;
    setup.repetitions = 1;
    sample_all(plan.rows, setup, *opened.clock);
    return plan.rows.front().samples;
}

// The one line of JSON: the least region's figures, per element of the pass's width as the
// suite's rows count them, and per call (one pass of a region), as a small-call row has them.
void print_least(const Pass& pass, const Options& options, const std::vector<Sample>& samples,
                 const std::string& pinned) {
    const std::uint32_t count = element_count(options.bytes);
    const Figures least = summarize(samples);
    const double elements = static_cast<double>(count) * 64 / pass.element_bits;
    if (!(least.ticks_per_pass > 0) || !(least.cycles_per_pass > 0) || !std::isfinite(least.cycles_per_pass)) {
        throw std::runtime_error("the timed regions read no time (ticks per pass " + number(least.ticks_per_pass) +
                                 ", cycles " + number(least.cycles_per_pass) + ")");
    }
    std::printf(
        "{\"pass\": %s, \"bytes\": %zu, \"ticks_per_pass\": %s, \"cycles_per_element\": %s, \"cycles_per_call\": %s, "
        "\"bytes_per_tick\": %s, \"regions\": %u, \"cpu\": %s, \"entry_point_kernel\": %s}\n",
        quoted(pass.name).c_str(), options.bytes, number(least.ticks_per_pass).c_str(),
        number(least.cycles_per_pass / elements).c_str(), number(least.cycles_per_pass).c_str(),
        number(static_cast<double>(options.bytes) / least.ticks_per_pass).c_str(), options.regions, pinned.c_str(),
        quoted(bswap_kernel_name()).c_str());
    if (std::fflush(stdout) != 0) {
        throw std::runtime_error("cannot write to stdout");
    }
}

int run(int argc, char** argv) {
    Outcome<Options> parsed = parse(argc, argv);
    if (!parsed) {
        throw UsageError{parsed.error()};
    }
    const Options& options = *parsed;
    const CpuInfo cpu = read_cpu_info();
    const std::vector<Pass>& passes = known_passes(cpu);
    if (options.list) {
        for (const Pass& pass : passes) {
            std::printf("%s\n", pass.name.c_str());
        }
        if (std::fflush(stdout) != 0) {
            throw std::runtime_error("cannot write to stdout");
        }
        return EXIT_SUCCESS;
    }
    const Outcome<const Pass*> found = find_pass(passes, options.pass, cpu);
    if (!found) {
        throw UsageError{found.error()};
    }
    const Pass& pass = **found;
    // The library would pass over a name it cannot use and time its own choice under the user's.
    if (const char* name = std::getenv(KERNEL_OVERRIDE_VARIABLE); name != nullptr && *name != '\0') {
        if (!check_override(name, cpu.features)) {
            throw UsageError{override_refusal(name, cpu.features)};
        }
    }

    const std::string pinned = pin_as_the_suite_does(options);
    print_least(pass, options, time_alone(pass, options), pinned);
    return EXIT_SUCCESS;
}

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "bswap-lone: %s\n", message.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        return fail(EXIT_USAGE, e.message);
    } catch (const std::bad_alloc&) {
        return fail(EXIT_FAILURE, "out of memory");
    } catch (const std::exception& e) {
        return fail(EXIT_FAILURE, e.what());
    }
}
