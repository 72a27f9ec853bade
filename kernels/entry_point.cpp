// The library's entry points: each function's chosen kernel behind one pointer, resolved on the
// first call.
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// The library defines the functions the header would otherwise inline for small arrays.
#define BSWAP_NO_INLINE
#include "bswap/bswap.h"
#include "kernels/choice.hpp"
#include "kernels/chunks.hpp"
#include "kernels/cpu_features.hpp"
#include "kernels/cpu_identity.hpp"
#include "kernels/entry_point.hpp"
#include "kernels/kernels.hpp"
#include "kernels/once.hpp"
#include "kernels/text.hpp"

namespace {

// What each function runs: bswap_swap_bytes's kernel, and each other function's by the size of its
// data (BSWAP_SWAP64's place is empty: bswap_swap_bytes's kernel serves it). Plain pointers and
// sizes, so that it lives in constinit storage with nothing to destroy at exit.
struct Choices {
    const KernelInfo* swap_bytes = nullptr;
    std::array<WidthChoice, BSWAP_COPY64 + 1> widths{};
};

Choices choose(const char* override_name) {
    const std::uint32_t features = cpu_features();
    const CpuIdentity identity = cpu_identity();
    Choices chosen;
    chosen.swap_bytes = &choose_swap_bytes_kernel(features, identity, override_name);
    for (const KernelColumn& column : KERNEL_COLUMNS) {
        if (column.function != BSWAP_SWAP64) {
            chosen.widths[column.function] = choose_width_kernels(column.function, features, identity, override_name);
        }
    }
    return chosen;
}

constinit std::atomic<bool> refusal_said{false};

void write_line(std::string_view text) {
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = write(STDERR_FILENO, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // nowhere to say it
        }
        written += static_cast<std::size_t>(n);
    }
}

// One line on stderr, once per process, for a value of BSWAP_KERNEL the entry point cannot use:
// formatted on the stack and written with write(2), so that it allocates nothing and works after
// stdio's teardown too.
void say_refusal(const char* value) {
    if (value == nullptr || *value == '\0') {
        return;
    }
    const std::uint32_t features = cpu_features();
    const OverrideVerdict verdict = judge_override(value, features);
    if (verdict.level != nullptr || refusal_said.exchange(true)) {
        return;
    }
    Text line;
    line.append("bswap: ");
    append_override_refusal(line, value, verdict);
    line.append("; running ");
    line.append(choose_swap_bytes_kernel(features, cpu_identity()).name);
    line.append('\n');
    // The caller's errno is left as it was: the line is the library's business, not the call's.
    const int caller_errno = errno;
    write_line(line.view());
    errno = caller_errno;
}

// All chosen on the first use of any function, the environment read that once. Threads that race
// on it each read the same environment and compute the same choices.
constinit Once<Choices> choices_made;

Choices choices() {
    return choices_made.get([] {
        const char* value = std::getenv(KERNEL_OVERRIDE_VARIABLE);
        say_refusal(value);
        return choose(value);
    });
}

const KernelInfo& chosen_kernel() {
    return *choices().swap_bytes;
}

WidthChoice width_choice(bswap_function function) {
    return choices().widths[function];
}

// Each function's kernel behind one pointer, and the size past which its choice depends on the size:
// the pointer starts at a resolver that stores the chosen kernel and the bound, then runs the call.
// After it, a call costs a compare, a load and an indirect call, with no register saved on the way:
// the rare paths (the resolver, a size past the bound, a chunked array) are functions of their own.
// Threads that race on the first call all store the same values; the bound is stored before the
// kernel, and read after it, so a thread that sees the kernel sees the bound too.
template <typename Function>
struct Entry {
    std::atomic<Function> kernel;
    std::atomic<std::size_t> kernel_bytes{SIZE_MAX};  // the kernel's data, in bytes, at most
};

void resolve_swap_bytes(std::uint64_t* elements, std::uint32_t count);
constinit std::atomic<KernelFunction> swap_bytes_kernel{resolve_swap_bytes};

void resolve_swap_bytes(std::uint64_t* elements, std::uint32_t count) {
    const KernelFunction kernel = chosen_kernel().swap_bytes;
    swap_bytes_kernel.store(kernel, std::memory_order_release);
    kernel(elements, count);
}

template <bswap_function F>
void resolve_swap(void* elements, std::size_t count);
template <bswap_function F>
int resolve_copy(void* destination, const void* source, std::size_t count);

constinit Entry<SwapFunction> swap16_entry{resolve_swap<BSWAP_SWAP16>};
constinit Entry<SwapFunction> swap32_entry{resolve_swap<BSWAP_SWAP32>};
constinit Entry<CopyFunction> copy16_entry{resolve_copy<BSWAP_COPY16>};
constinit Entry<CopyFunction> copy32_entry{resolve_copy<BSWAP_COPY32>};
constinit Entry<CopyFunction> copy64_entry{resolve_copy<BSWAP_COPY64>};

Entry<SwapFunction>& swap_entry(bswap_function function) {
    return function == BSWAP_SWAP16 ? swap16_entry : swap32_entry;
}

Entry<CopyFunction>& copy_entry(bswap_function function) {
    return function == BSWAP_COPY16 ? copy16_entry : function == BSWAP_COPY32 ? copy32_entry : copy64_entry;
}

// The bytes of count elements, or SIZE_MAX for a count past what the address space holds: past
// any size rule too.
std::size_t bytes_of(std::size_t count, std::size_t bytes) {
    return count > SIZE_MAX / bytes ? SIZE_MAX : count * bytes;
}

template <bswap_function F>
void resolve_swap(void* elements, std::size_t count) {
    const WidthChoice choice = width_choice(F);
    Entry<SwapFunction>& entry = swap_entry(F);
    entry.kernel_bytes.store(choice.kernel_bytes(), std::memory_order_relaxed);
    entry.kernel.store(choice.kernel->swap, std::memory_order_release);
    choice.for_bytes(bytes_of(count, F == BSWAP_SWAP16 ? 2 : 4)).swap(elements, count);
}

template <bswap_function F>
int resolve_copy(void* destination, const void* source, std::size_t count) {
    const WidthChoice choice = width_choice(F);
    Entry<CopyFunction>& entry = copy_entry(F);
    entry.kernel_bytes.store(choice.kernel_bytes(), std::memory_order_relaxed);
    entry.kernel.store(choice.kernel->copy, std::memory_order_release);
    return choice.for_bytes(bytes_of(count, F == BSWAP_COPY16   ? 2
                                            : F == BSWAP_COPY32 ? 4
                                                                : 8))
        .copy(destination, source, count);
}

[[gnu::noinline]] void swap_beyond(bswap_function function, void* elements, std::size_t count, std::size_t bytes) {
    width_choice(function).for_bytes(bytes).swap(elements, count);
}

[[gnu::noinline]] int copy_beyond(bswap_function function, void* destination, const void* source, std::size_t count,
                                  std::size_t bytes) {
    return width_choice(function).for_bytes(bytes).copy(destination, source, count);
}

[[gnu::noinline]] void swap_bytes_in_chunks(KernelFunction kernel, std::uint64_t* elements, std::size_t count) {
    swap_in_chunks(kernel, elements, count);
}

// Whether two ranges of `length` bytes overlap without being the same: 0 < |d - s| < length, as
// one compare of d - s + length - 1 with 2 * length - 1 (unsigned, so both signs at once) rather
// than a branch for each end. A length past half the address space never gets here. (A length of
// 0 passes that compare for any two pointers but the same one.)
bool overlap(const void* destination, const void* source, std::size_t length) {
    const std::uintptr_t difference =
        reinterpret_cast<std::uintptr_t>(destination) - reinterpret_cast<std::uintptr_t>(source);
    // Within length of each other is rare: only then the two cases that are no overlap.
    if (difference + (length - 1) < 2 * length - 1) [[unlikely]] {
        return difference != 0 && length != 0;
    }
    return false;
}

template <bswap_function F, std::size_t BYTES>
void swap(void* elements, std::size_t count) {
    Entry<SwapFunction>& entry = swap_entry(F);
    const SwapFunction kernel = entry.kernel.load(std::memory_order_acquire);
    // A count whose bytes do not fit in the address space is past every bound too.
    if (count > entry.kernel_bytes.load(std::memory_order_relaxed) / BYTES) [[unlikely]] {
        swap_beyond(F, elements, count, bytes_of(count, BYTES));
        return;
    }
    kernel(elements, count);
}

// A count whose bytes pass half the address space is refused: no such array exists, let alone two.
template <bswap_function F, std::size_t BYTES>
int copy(void* destination, const void* source, std::size_t count) {
    if (count > SIZE_MAX / 2 / BYTES || overlap(destination, source, count * BYTES)) [[unlikely]] {
        return -1;
    }
    Entry<CopyFunction>& entry = copy_entry(F);
    const CopyFunction kernel = entry.kernel.load(std::memory_order_acquire);
    if (count > entry.kernel_bytes.load(std::memory_order_relaxed) / BYTES) [[unlikely]] {
        return copy_beyond(F, destination, source, count, count * BYTES);
    }
    // A copy kernel returns 0: a jump to it, not a call.
    return kernel(destination, source, count);
}

// Elements off their 8-byte alignment go through the 64-bit copy's kernel with the source as the
// destination: its AVX-512 one stores only aligned vectors there, where the in-place kernels'
// vectors would each split two cache lines (1.3x the time in L1 on a Zen 5).
[[gnu::noinline]] void swap64_unaligned(void* elements, std::size_t count) {
    copy<BSWAP_COPY64, 8>(elements, elements, count);
}

}  // namespace

extern "C" void bswap_library_swap_bytes(std::uint64_t* elements, std::size_t count) {
    const KernelFunction kernel = swap_bytes_kernel.load(std::memory_order_acquire);
    if (count > MAX_CHUNK) [[unlikely]] {
        swap_bytes_in_chunks(kernel, elements, count);
        return;
    }
    kernel(elements, static_cast<std::uint32_t>(count));
}

extern "C" void bswap_library_swap64(void* elements, std::size_t count) {
    if (reinterpret_cast<std::uintptr_t>(elements) % 8 != 0) [[unlikely]] {
        swap64_unaligned(elements, count);
        return;
    }
    bswap_library_swap_bytes(static_cast<std::uint64_t*>(elements), count);
}

extern "C" void bswap_library_swap16(void* elements, std::size_t count) {
    swap<BSWAP_SWAP16, 2>(elements, count);
}

extern "C" void bswap_library_swap32(void* elements, std::size_t count) {
    swap<BSWAP_SWAP32, 4>(elements, count);
}

extern "C" int bswap_library_copy16(void* destination, const void* source, std::size_t count) {
    return copy<BSWAP_COPY16, 2>(destination, source, count);
}

extern "C" int bswap_library_copy32(void* destination, const void* source, std::size_t count) {
    return copy<BSWAP_COPY32, 4>(destination, source, count);
}

extern "C" int bswap_library_copy64(void* destination, const void* source, std::size_t count) {
    return copy<BSWAP_COPY64, 8>(destination, source, count);
}

// The header's functions past its inline sizes, and every call through a function's address: the
// same code under the names a program has always linked.
extern "C" {
void bswap_swap16(void* elements, std::size_t count) __attribute__((alias("bswap_library_swap16")));
void bswap_swap32(void* elements, std::size_t count) __attribute__((alias("bswap_library_swap32")));
void bswap_swap64(void* elements, std::size_t count) __attribute__((alias("bswap_library_swap64")));
void bswap_swap_bytes(std::uint64_t* elements, std::size_t count) __attribute__((alias("bswap_library_swap_bytes")));
int bswap_copy16(void* destination, const void* source, std::size_t count)
    __attribute__((alias("bswap_library_copy16")));
int bswap_copy32(void* destination, const void* source, std::size_t count)
    __attribute__((alias("bswap_library_copy32")));
int bswap_copy64(void* destination, const void* source, std::size_t count)
    __attribute__((alias("bswap_library_copy64")));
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
            const WidthChoice choice = width_choice(function);
            const std::size_t bytes = choice.kernel->bits / 8;
            return choice.for_bytes(bytes_of(count, bytes)).name;
        }
    }
    return nullptr;
}

void choose_entry_point_kernels_again(const char* override_name) {
    choices_made.set(choose(override_name));
    swap_bytes_kernel.store(resolve_swap_bytes, std::memory_order_release);
    const auto reset = [](auto& entry, auto resolver) {
        entry.kernel_bytes.store(SIZE_MAX, std::memory_order_relaxed);
        entry.kernel.store(resolver, std::memory_order_release);
    };
    reset(swap16_entry, resolve_swap<BSWAP_SWAP16>);
    reset(swap32_entry, resolve_swap<BSWAP_SWAP32>);
    reset(copy16_entry, resolve_copy<BSWAP_COPY16>);
    reset(copy32_entry, resolve_copy<BSWAP_COPY32>);
    reset(copy64_entry, resolve_copy<BSWAP_COPY64>);
}

extern "C" const char* bswap_kernel_of(bswap_function function) {
    return bswap_kernel_for(function, 0);
}
