// The library's entry point: the chosen kernel behind one function pointer, resolved on the first
// call. Including both the public header and kernels.hpp makes the compiler check that their
// declarations of each kernel agree.
#include <atomic>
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

}  // namespace

extern "C" void bswap_swap_bytes(std::uint64_t* elements, std::size_t count) {
    swap_in_chunks(chosen.load(std::memory_order_acquire), elements, count);
}

extern "C" const char* bswap_kernel_name() {
    return chosen_kernel().name;
}
