// The library's entry points: each function's chosen kernel behind one pointer, resolved on the
// first call.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "bswap/bswap.h"
#include "kernels/choice.hpp"
#include "kernels/chunks.hpp"
#include "kernels/cpu_features.hpp"
#include "kernels/cpu_identity.hpp"
#include "kernels/entry_point.hpp"
#include "kernels/kernels.hpp"

namespace {

// What each function runs: bswap_swap_bytes's kernel, and each other function's by the size of its
// data (BSWAP_SWAP64's place is empty: bswap_swap_bytes's kernel serves it).
struct Choices {
    const KernelInfo* swap_bytes = nullptr;
    std::array<WidthChoice, BSWAP_COPY64 + 1> widths{};
};

Choices choose(const char* override_name) {
    Choices chosen;
    chosen.swap_bytes = choose_kernel(cpu_features(), cpu_identity(), override_name).kernel;
    for (const KernelColumn& column : KERNEL_COLUMNS) {
        if (column.function != BSWAP_SWAP64) {
            chosen.widths[column.function] =
                choose_width_kernels(column.function, cpu_features(), cpu_identity(), override_name);
        }
    }
    return chosen;
}

// All chosen on the first use of any function, once (a function-local static: thread-safe), the
// environment read that once.
Choices& choices() {
    static Choices chosen = choose(std::getenv(KERNEL_OVERRIDE_VARIABLE));
    return chosen;
}

const KernelInfo& chosen_kernel() {
    return *choices().swap_bytes;
}

const WidthChoice& width_choice(bswap_function function) {
    return choices().widths[function];
}

void resolve_and_swap(std::uint64_t* elements, std::uint32_t count);

// Starts at the resolver, which replaces itself with the chosen kernel: after the first call the
// entry point costs one load and one indirect call. Threads that race on the first call all store
// the same pointer.
constinit std::atomic<KernelFunction> chosen{resolve_and_swap};

void resolve_and_swap(std::uint64_t* elements, std::uint32_t count) {
    const KernelFunction kernel = chosen_kernel().swap_bytes;
    chosen.store(kernel, std::memory_order_release);
    kernel(elements, count);
}

// The bytes of count elements, or SIZE_MAX for a count past what the address space holds: past
// any size rule too.
std::size_t bytes_of(std::size_t count, std::size_t bytes) {
    return count > SIZE_MAX / bytes ? SIZE_MAX : count * bytes;
}

// Whether two ranges of count elements of `bytes` bytes overlap without being the same. A count
// whose byte size does not fit in the address space is refused too: no two such arrays exist.
bool overlap_refused(const void* destination, const void* source, std::size_t count, std::size_t bytes) {
    if (count > SIZE_MAX / bytes) {
        return true;
    }
    const auto d = reinterpret_cast<std::uintptr_t>(destination);
    const auto s = reinterpret_cast<std::uintptr_t>(source);
    const std::size_t length = count * bytes;
    return d != s && length > 0 && d < s + length && s < d + length;
}

int copy(bswap_function function, void* destination, const void* source, std::size_t count, std::size_t bytes) {
    if (overlap_refused(destination, source, count, bytes)) {
        return -1;
    }
    width_choice(function).for_bytes(count * bytes).copy(destination, source, count);
    return 0;
}

}  // namespace

extern "C" void bswap_swap_bytes(std::uint64_t* elements, std::size_t count) {
    swap_in_chunks(chosen.load(std::memory_order_acquire), elements, count);
}

extern "C" void bswap_swap64(void* elements, std::size_t count) {
    // Elements off their 8-byte alignment go through the 64-bit copy's kernel with the source as
    // the destination: its AVX-512 one stores only aligned vectors there, where the in-place
    // kernels' vectors would each split two cache lines (1.3x the time in L1 on a Zen 5).
    if (reinterpret_cast<std::uintptr_t>(elements) % 8 != 0) {
        width_choice(BSWAP_COPY64).for_bytes(bytes_of(count, 8)).copy(elements, elements, count);
        return;
    }
    bswap_swap_bytes(static_cast<std::uint64_t*>(elements), count);
}

extern "C" void bswap_swap16(void* elements, std::size_t count) {
    width_choice(BSWAP_SWAP16).for_bytes(bytes_of(count, 2)).swap(elements, count);
}

extern "C" void bswap_swap32(void* elements, std::size_t count) {
    width_choice(BSWAP_SWAP32).for_bytes(bytes_of(count, 4)).swap(elements, count);
}

extern "C" int bswap_copy16(void* destination, const void* source, std::size_t count) {
    return copy(BSWAP_COPY16, destination, source, count, 2);
}

extern "C" int bswap_copy32(void* destination, const void* source, std::size_t count) {
    return copy(BSWAP_COPY32, destination, source, count, 4);
}

extern "C" int bswap_copy64(void* destination, const void* source, std::size_t count) {
    return copy(BSWAP_COPY64, destination, source, count, 8);
}

extern "C" const char* bswap_kernel_name() {
    return chosen_kernel().name;
}

extern "C" const char* bswap_kernel_for(bswap_function function, std::size_t count) {
    switch (function) {
        case BSWAP_SWAP64:
            return bswap_kernel_name();
        case BSWAP_SWAP16:
        case BSWAP_SWAP32:
        case BSWAP_COPY16:
        case BSWAP_COPY32:
        case BSWAP_COPY64: {
            const WidthChoice& choice = width_choice(function);
            const std::size_t bytes = choice.kernel->bits / 8;
            return choice.for_bytes(bytes_of(count, bytes)).name;
        }
    }
    return nullptr;
}

void choose_entry_point_kernels_again(const char* override_name) {
    choices() = choose(override_name);
    chosen.store(resolve_and_swap, std::memory_order_release);
}

extern "C" const char* bswap_kernel_of(bswap_function function) {
    return bswap_kernel_for(function, 0);
}
