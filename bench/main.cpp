// bswap-bench: cycles for one scalar and one SSE2 in-place byte reversal of a 32 MiB array.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/report.hpp"
#include "kernels/kernels.hpp"
#include "rng/rng.hpp"
#include "timing/tsc.hpp"

namespace {
// Pins a finished value in a register at this point of the program: the compiler may not sink its
// computation past the barrier into the next timed region.
template <typename T>
[[gnu::always_inline]] inline void keep_here(T& value) {
    asm volatile("" : "+r"(value) : : "memory");
}
}  // namespace

int main(int, char**) {
    // Past a file-size limit the report's write then fails with EFBIG and is reported, instead of
    // the signal ending the process without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    errno = 0;
    auto* elements = static_cast<std::uint64_t*>(std::aligned_alloc(BUFFER_ALIGNMENT, BUFFER_BYTES));
    if (elements == nullptr) {
        // An allocator need not set errno; without it strerror would say "Success".
        std::fprintf(stderr, "bswap-bench: cannot allocate the %zu-byte element buffer: %s\n", BUFFER_BYTES,
                     errno != 0 ? std::strerror(errno) : "out of memory");
        return EXIT_FAILURE;
    }

    // stdout's address comes from the GOT, which a compiler may load anywhere, a timed region
    // included: fetch it here, before the first one.
    std::FILE* out = stdout;
    keep_here(out);

    const std::uint64_t seed_reading = read_time_stamp();
    RngState state;
    rng_init(state, static_cast<std::uint32_t>(seed_reading));
    fill_test_data(state, elements, ELEMENT_COUNT);

    serialize_processor();
    const std::uint64_t reference_start = read_time_stamp();
    swap_bytes_reference(elements, ELEMENT_COUNT);
    const std::uint64_t reference_end = read_time_stamp();
    std::uint64_t reference_cycles = reference_end - reference_start;
    keep_here(reference_cycles);

    serialize_processor();
    const std::uint64_t sse2_start = read_time_stamp();
    swap_bytes_sse2(elements, ELEMENT_COUNT);
    const std::uint64_t sse2_end = read_time_stamp();
    const std::uint64_t sse2_cycles = sse2_end - sse2_start;

    const bool reported = write_report(out, reference_cycles, sse2_cycles);
    const int write_errno = errno;
    std::free(elements);
    if (!reported) {
        std::fprintf(stderr, "bswap-bench: cannot write the report: %s\n", std::strerror(write_errno));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
