// No function of the library allocates, its first call included, whatever BSWAP_KERNEL holds: each
// function's first call in a process of its own (a child forked before the library is touched), with
// every allocation function the library's objects could call counted through the linker's --wrap
// (the test's registration wraps them). Prints a table of the counts; exit status 1 for any count
// but 0, or a child that did not exit.
#define BSWAP_NO_INLINE  // the library's code at every count, not the header's inline loops
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "bswap/bswap.h"
#include "kernels/text.hpp"

namespace {

std::atomic<long> allocations{0};

void* counted(void* block) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return block;
}

}  // namespace

// The wrappers the linker puts in place of each allocation function (and __real_ names for the
// functions themselves).
extern "C" {
void* __real_malloc(std::size_t bytes);
void* __real_calloc(std::size_t count, std::size_t bytes);
void* __real_realloc(void* block, std::size_t bytes);
void* __real_aligned_alloc(std::size_t alignment, std::size_t bytes);
int __real_posix_memalign(void** block, std::size_t alignment, std::size_t bytes);
void* __real__Znwm(std::size_t bytes);
void* __real__Znam(std::size_t bytes);
void* __real__ZnwmRKSt9nothrow_t(std::size_t bytes, const std::nothrow_t& tag);
void* __real__ZnwmSt11align_val_t(std::size_t bytes, std::align_val_t alignment);

void* __wrap_malloc(std::size_t bytes) {
    return counted(__real_malloc(bytes));
}
void* __wrap_calloc(std::size_t count, std::size_t bytes) {
    return counted(__real_calloc(count, bytes));
}
void* __wrap_realloc(void* block, std::size_t bytes) {
    return counted(__real_realloc(block, bytes));
}
void* __wrap_aligned_alloc(std::size_t alignment, std::size_t bytes) {
    return counted(__real_aligned_alloc(alignment, bytes));
}
int __wrap_posix_memalign(void** block, std::size_t alignment, std::size_t bytes) {
    counted(nullptr);
    return __real_posix_memalign(block, alignment, bytes);
}
void* __wrap__Znwm(std::size_t bytes) {
    return counted(__real__Znwm(bytes));
}
void* __wrap__Znam(std::size_t bytes) {
    return counted(__real__Znam(bytes));
}
void* __wrap__ZnwmRKSt9nothrow_t(std::size_t bytes, const std::nothrow_t& tag) {
    return counted(__real__ZnwmRKSt9nothrow_t(bytes, tag));
}
void* __wrap__ZnwmSt11align_val_t(std::size_t bytes, std::align_val_t alignment) {
    return counted(__real__ZnwmSt11align_val_t(bytes, alignment));
}
}

namespace {

constexpr const char* FUNCTIONS[] = {"bswap_swap16",    "bswap_swap32",     "bswap_swap64", "bswap_swap_bytes",
                                     "bswap_copy16",    "bswap_copy32",     "bswap_copy64", "bswap_kernel_for",
                                     "bswap_kernel_of", "bswap_kernel_name"};

// Enough elements to pass every inline bound, and a size past an L2 for kernel_for's tiers.
constexpr std::size_t COUNT = 512;
alignas(64) unsigned char destination[COUNT * 8];
alignas(64) unsigned char source[COUNT * 8];

// The first call of FUNCTIONS[index]: a result only to keep it from being optimised out.
std::size_t call(std::size_t index) {
    switch (index) {
        case 0:
            bswap_swap16(destination, COUNT);
            return 0;
        case 1:
            bswap_swap32(destination, COUNT);
            return 0;
        case 2:
            bswap_swap64(destination + 1, COUNT - 1);
            return 0;
        case 3:
            bswap_swap_bytes(reinterpret_cast<std::uint64_t*>(destination), COUNT);
            return 0;
        case 4:
            return static_cast<std::size_t>(bswap_copy16(destination, source, COUNT));
        case 5:
            return static_cast<std::size_t>(bswap_copy32(destination, source + 1, COUNT));
        case 6:
            return static_cast<std::size_t>(bswap_copy64(destination, source, COUNT));
        case 7:
            return std::strlen(bswap_kernel_for(BSWAP_COPY64, std::size_t{1} << 30));
        case 8:
            return std::strlen(bswap_kernel_of(BSWAP_SWAP16));
        default:
            return std::strlen(bswap_kernel_name());
    }
}

volatile std::size_t sink;

// The allocations of one first call in a new process with BSWAP_KERNEL `value` (nullptr: unset),
// or -1 for a child that did not exit (100 stands for 100 or more).
long first_call_allocations(std::size_t function, const char* value) {
    const pid_t child = fork();
    if (child == 0) {
        if (value != nullptr) {
            setenv("BSWAP_KERNEL", value, 1);
        } else {
            unsetenv("BSWAP_KERNEL");
        }
        // The library's line for a refused value is the message test's to check.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        allocations.store(0);
        sink = call(function);
        const long counted = allocations.load();
        _exit(static_cast<int>(counted > 100 ? 100 : counted));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace

int main() {
    const std::string long_value(10000, 'x');
    const char* values[] = {nullptr,
                            "",
                            "avx2",
                            "Scalar",
                            "swap64_scalar",
                            "copy16_ssse3",
                            "no_such_kernel",
                            " avx2",
                            "avx2\r\n\x1b[2J",
                            "swap_bytes_sse2",
                            long_value.c_str()};
    int failures = 0;
    for (const char* value : values) {
        for (std::size_t function = 0; function < std::size(FUNCTIONS); ++function) {
            const long count = first_call_allocations(function, value);
            Text shown;
            if (value != nullptr) {
                append_quoted(shown, value);
            } else {
                shown.append("unset");
            }
            std::printf("%-18s BSWAP_KERNEL %-24.*s %ld allocations%s\n", FUNCTIONS[function],
                        static_cast<int>(shown.view().size()), shown.view().data(), count,
                        count == 0 ? "" : ": FAILED");
            if (count != 0) {
                std::fprintf(stderr, "%s's first call with BSWAP_KERNEL %s: %ld allocations\n", FUNCTIONS[function],
                             std::string(shown.view()).c_str(), count);
                ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
