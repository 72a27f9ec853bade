// Prints what the library sees of this CPU and the kernel each entry point takes on it, for
// cpu_models.py to read under an emulated CPU. Tab-separated lines:
//   features <TAB> the FEATURE_* names cpu_features() reports ("sse2, ssse3")
//   cpu <TAB> vendor, family and model
//   kernel <TAB> function <TAB> its kernel <TAB> that kernel's level <TAB> the kernel of a 1 GiB
//          array <TAB> its level
#include <cstddef>
#include <cstdio>
#include <string>

#include "bswap/bswap.h"
#include "kernels/cpu_features.hpp"
#include "kernels/cpu_identity.hpp"
#include "kernels/kernel_table.hpp"

namespace {

struct NamedFunction {
    bswap_function function;
    const char* name;
    std::size_t element_bytes;
};

constexpr NamedFunction FUNCTIONS[] = {
    {BSWAP_SWAP16, "bswap_swap16", 2}, {BSWAP_SWAP32, "bswap_swap32", 4}, {BSWAP_SWAP64, "bswap_swap64", 8},
    {BSWAP_COPY16, "bswap_copy16", 2}, {BSWAP_COPY32, "bswap_copy32", 4}, {BSWAP_COPY64, "bswap_copy64", 8},
};

// Past any last-level cache, so that a copy that streams its stores names that kernel.
constexpr std::size_t LARGE_BYTES = std::size_t{1} << 30;

// The level of the kernel `name`, or nullptr where the table has no such kernel.
const char* level_of(const char* name) {
    const KernelInfo* kernel = name != nullptr ? find_kernel(name) : nullptr;
    return kernel != nullptr ? level_row(kernel->level).name : nullptr;
}

}  // namespace

int main() {
    std::printf("features\t%s\n", feature_names(cpu_features()).c_str());
    std::printf("cpu\t%s\n", describe(cpu_identity()).c_str());
    for (const NamedFunction& f : FUNCTIONS) {
        const char* kernel = bswap_kernel_of(f.function);
        const char* large = bswap_kernel_for(f.function, LARGE_BYTES / f.element_bytes);
        const char* level = level_of(kernel);
        const char* large_level = level_of(large);
        if (level == nullptr || large_level == nullptr) {
            std::fprintf(stderr, "choice_report: %s names %s and %s, not both kernels of the table\n", f.name,
                         kernel != nullptr ? kernel : "nothing", large != nullptr ? large : "nothing");
            return 1;
        }
        std::printf("kernel\t%s\t%s\t%s\t%s\t%s\n", f.name, kernel, level, large, large_level);
    }
    return 0;
}
