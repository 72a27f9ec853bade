/*
 * Describes the processor to the rest of the program: brand and feature flags from CPUID, and the
 * rate of its time stamp counter. read_cpu_info makes one pass of leaf reads through cpuid() and
 * combines them with the mask from cpu_features(). measure_tick_rate_mhz needs none of that and
 * times the counter against the steady clock, busy-waiting for the requested time.
 */
#include "throughput/cpu_info.hpp"

#include <cpuid.h>

#include <chrono>
#include <cstring>

#include "bench/timing.hpp"
#include "kernels/cpu_features.hpp"

namespace {

struct Registers {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// Zeros for a leaf above the processor's maximum, so callers need no range checks.
Registers cpuid(std::uint32_t leaf, std::uint32_t subleaf = 0) {
    Registers r;
    // The leaf's top bit picks the range whose maximum is asked for: 0x80000007 is checked against
    // leaf 0x80000000, leaf 1 against leaf 0.
    if (static_cast<std::uint32_t>(__get_cpuid_max(leaf & 0x80000000u, nullptr)) >= leaf) {
        __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    }
    return r;
}

bool bit(std::uint32_t word, unsigned n) {
    return ((word >> n) & 1u) != 0;
}

}  // namespace

CpuInfo read_cpu_info() {
    CpuInfo info;
    const Registers leaf1 = cpuid(1);
    info.hypervisor = bit(leaf1.ecx, 31);
    info.rdtscp = bit(cpuid(0x80000001).edx, 27);
    info.invariant_tsc = bit(cpuid(0x80000007).edx, 8);

    // Wide registers count only when the OS saves them across context switches (XCR0).
    info.features = cpu_features();
    const auto has = [&info](std::uint32_t needed) { return (info.features & needed) == needed; };
    info.sse2 = has(FEATURE_SSE2);
    info.ssse3 = has(FEATURE_SSSE3);
    info.avx2 = has(FEATURE_AVX | FEATURE_AVX2 | FEATURE_OS_YMM);
    info.avx512f = has(FEATURE_AVX512F | FEATURE_OS_ZMM);
    info.avx512bw = has(FEATURE_AVX512F | FEATURE_AVX512BW | FEATURE_OS_ZMM);

    char brand[49] = {};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const Registers r = cpuid(0x80000002 + i);
        // Registers must stay four packed words in the order eax, ebx, ecx, edx, since its 16
        // bytes are copied as text. Three leaves fill 48 characters and the 49th stays the
        // terminator.
        std::memcpy(brand + 16 * i, &r, 16);
    }
    info.brand = brand;
    const auto first = info.brand.find_first_not_of(' ');
    const auto last = info.brand.find_last_not_of(' ');
    info.brand = first == std::string::npos ? "unknown" : info.brand.substr(first, last - first + 1);
    return info;
}

double measure_tick_rate_mhz(unsigned milliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto start_time = Clock::now();
    const std::uint64_t start_ticks = read_time_stamp();
    Clock::time_point now;
    do {
        now = Clock::now();
    } while (now - start_time < std::chrono::milliseconds(milliseconds));
    const std::uint64_t ticks = read_time_stamp() - start_ticks;
    const double microseconds = std::chrono::duration<double, std::micro>(now - start_time).count();
    // Ticks per microsecond are MHz: 30,000,000 ticks in 10,000 us give 3000.
    return static_cast<double>(ticks) / microseconds;
}
