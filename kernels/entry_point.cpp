// The library's entry points: each function's chosen kernel behind one pointer, resolved on the
// first call.
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "bswap/bswap.h"
#include "kernels/choice.hpp"
#include "kernels/chunks.hpp"
#include "kernels/cpu_features.hpp"
#include "kernels/cpu_identity.hpp"
#include "kernels/kernels.hpp"

namespace {

const KernelInfo& chosen_kernel() {
    // A function-local static: initialised once, thread-safe; the environment is read that once.
    static const KernelInfo& kernel =
        *choose_kernel(cpu_features(), cpu_identity(), std::getenv(KERNEL_OVERRIDE_VARIABLE)).kernel;
    return kernel;
}

void resolve_and_swap(std::uint64_t* elements, std::uint32_t count);

// Starts at the resolver, which replaces itself with the chosen kernel: after the first call the
// entry point costs one load and one indirect call. Threads that race on the first call all store
// the same pointer.
constinit std::atomic<KernelFunction> chosen{resolve_and_swap};

void resolve_and_swap(std::uint64_t* elements, std::uint32_t count) {
    const KernelFunction kernel = chosen_kernel().function;
    chosen.store(kernel, std::memory_order_release);
    kernel(elements, count);
}

// The other widths and placements, in bswap_function's order after BSWAP_SWAP64's place: each
// chosen on its first use, by every thread alike, so a race stores the same kernel twice.
struct Family {
    unsigned bits;
    Placement placement;
};
constexpr Family FAMILIES[] = {{16, Placement::in_place}, {32, Placement::in_place}, {64, Placement::in_place},
                               {16, Placement::copy},     {32, Placement::copy},     {64, Placement::copy}};
constinit std::atomic<const WidthKernel*> width_chosen[std::size(FAMILIES)] = {};

const WidthKernel& width_kernel(bswap_function function) {
    std::atomic<const WidthKernel*>& slot = width_chosen[function];
    const WidthKernel* kernel = slot.load(std::memory_order_acquire);
    if (kernel == nullptr) {
        const Family family = FAMILIES[function];
        kernel = &choose_width_kernel(family.bits, family.placement, cpu_features(), cpu_identity(),
                                      std::getenv(KERNEL_OVERRIDE_VARIABLE));
        slot.store(kernel, std::memory_order_release);
    }
    return *kernel;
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
    width_kernel(function).copy(destination, source, count);
    return 0;
}

}  // namespace

extern "C" void bswap_swap_bytes(std::uint64_t* elements, std::size_t count) {
    swap_in_chunks(chosen.load(std::memory_order_acquire), elements, count);
}

extern "C" void bswap_swap64(void* elements, std::size_t count) {
    // The kernels take any byte alignment; the pointer's type is only what their signature names.
    bswap_swap_bytes(static_cast<std::uint64_t*>(elements), count);
}

extern "C" void bswap_swap16(void* elements, std::size_t count) {
    width_kernel(BSWAP_SWAP16).swap(elements, count);
}

extern "C" void bswap_swap32(void* elements, std::size_t count) {
    width_kernel(BSWAP_SWAP32).swap(elements, count);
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

extern "C" const char* bswap_kernel_of(bswap_function function) {
    switch (function) {
        case BSWAP_SWAP64:
            return bswap_kernel_name();
        case BSWAP_SWAP16:
        case BSWAP_SWAP32:
        case BSWAP_COPY16:
        case BSWAP_COPY32:
        case BSWAP_COPY64:
            return width_kernel(function).name;
    }
    return nullptr;
}
