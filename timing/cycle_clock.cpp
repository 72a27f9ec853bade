#include "timing/cycle_clock.hpp"

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "timing/cycle_probe.hpp"
#include "timing/region.hpp"

namespace {

// Probe ticks net of `overhead`; at least 1.
std::uint64_t probe_ticks(std::uint64_t (*time_probe)(), std::uint64_t overhead) {
    const std::uint64_t raw = time_probe();
    return raw > overhead + 1 ? raw - overhead : 1;
}

class HardwareCycles final : public CycleClock {
public:
    explicit HardwareCycles(int fd) : fd_(fd) {}
    ~HardwareCycles() override { close(fd_); }
    HardwareCycles(const HardwareCycles&) = delete;
    HardwareCycles& operator=(const HardwareCycles&) = delete;

    std::string description() const override { return "perf hardware cycles"; }
    bool hardware() const override { return true; }
    void begin() override { before_ = read(); }
    double cycles_per_tick(std::uint64_t region_ticks) override {
        return static_cast<double>(read() - before_) / static_cast<double>(region_ticks);
    }

    std::uint64_t read() const {
        std::uint64_t value = 0;
        if (::read(fd_, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
            return 0;
        }
        return value;
    }

private:
    int fd_;
    std::uint64_t before_ = 0;
};

// The probe runs before and after the span; the faster of the two readings is the one less
// disturbed.
class ProbeCycles final : public CycleClock {
public:
    ProbeCycles(std::uint64_t overhead, std::uint64_t (*time_probe)()) : overhead_(overhead), time_probe_(time_probe) {}

    std::string description() const override {
        return "dependent-add probe (" + std::to_string(static_cast<long>(PROBE_CYCLES)) +
               " cycles) around every sample";
    }
    bool hardware() const override { return false; }
    void begin() override { before_ = probe_ticks(time_probe_, overhead_); }
    double cycles_per_tick(std::uint64_t) override {
        const std::uint64_t probe = std::min(before_, probe_ticks(time_probe_, overhead_));
        return PROBE_CYCLES / static_cast<double>(probe);
    }

private:
    std::uint64_t overhead_;
    std::uint64_t (*time_probe_)();
    std::uint64_t before_ = 1;
};

}  // namespace

int open_cycles_counter() {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_CPU_CYCLES;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    const long fd = syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0);
    return fd < 0 ? -errno : static_cast<int>(fd);
}

std::uint64_t time_cycle_probe() {
    return time_region([](std::uint64_t*, std::uint32_t) { cycle_probe(); }, nullptr, 0, 1);
}

OpenedCycleClock open_cycle_clock(std::uint64_t region_overhead, const CycleSources& sources) {
    const int fd = sources.open_counter();
    if (fd < 0) {
        return {std::make_unique<ProbeCycles>(region_overhead, sources.time_probe), std::strerror(-fd)};
    }
    auto hardware = std::make_unique<HardwareCycles>(fd);
    // A counter that opens but never counts (some hypervisors) is no source either.
    const std::uint64_t before = hardware->read();
    cycle_probe();
    if (hardware->read() - before < static_cast<std::uint64_t>(PROBE_CYCLES) / 2) {
        return {std::make_unique<ProbeCycles>(region_overhead, sources.time_probe), std::strerror(ENODATA)};
    }
    return {std::move(hardware), ""};
}
