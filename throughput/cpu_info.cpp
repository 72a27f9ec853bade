#include "throughput/cpu_info.hpp"

#include <cpuid.h>

#include <chrono>
#include <cstring>

#include "bench/timing.hpp"

namespace {

struct Registers {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// Zeros for a leaf above the processor's maximum, so callers need no range checks.
Registers cpuid(std::uint32_t leaf, std::uint32_t subleaf = 0) {
    Registers r;
    if (static_cast<std::uint32_t>(__get_cpuid_max(leaf & 0x80000000u, nullptr)) >= leaf) {
        __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    }
    return r;
}

bool bit(std::uint32_t word, unsigned n) {
    return ((word >> n) & 1u) != 0;
}

std::uint64_t xgetbv0() {
    std::uint32_t eax;
    std::uint32_t edx;
    asm volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (std::uint64_t{edx} << 32) | eax;
}

}  // namespace

CpuInfo read_cpu_info() {
    CpuInfo info;
    const Registers leaf1 = cpuid(1);
    const Registers leaf7 = cpuid(7);
    info.sse2 = bit(leaf1.edx, 26);
    info.ssse3 = bit(leaf1.ecx, 9);
    info.hypervisor = bit(leaf1.ecx, 31);
    info.rdtscp = bit(cpuid(0x80000001).edx, 27);
    info.invariant_tsc = bit(cpuid(0x80000007).edx, 8);

    // Wide registers count only when the OS saves them across context switches (XCR0).
    const bool osxsave = bit(leaf1.ecx, 27);
    const std::uint64_t xcr0 = osxsave ? xgetbv0() : 0;
    const bool ymm_saved = (xcr0 & 0x6) == 0x6;
    const bool zmm_saved = ymm_saved && (xcr0 & 0xE0) == 0xE0;
    info.avx2 = ymm_saved && bit(leaf1.ecx, 28) && bit(leaf7.ebx, 5);
    info.avx512f = zmm_saved && bit(leaf7.ebx, 16);
    info.avx512bw = info.avx512f && bit(leaf7.ebx, 30);

    char brand[49] = {};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const Registers r = cpuid(0x80000002 + i);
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
    return static_cast<double>(ticks) / microseconds;
}
