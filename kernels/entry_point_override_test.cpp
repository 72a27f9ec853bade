// The entry point in a process started with BSWAP_KERNEL set (ctest runs this once per value): it
// runs the named kernel where it can use it here, its own choice otherwise, and either way every
// element comes out byte-reversed. With every kernel's name in turn, one machine sees every outcome
// of the choice that its CPU allows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bswap/bswap.h"
#include "kernels/choice.hpp"
#include "kernels/cpu_features.hpp"
#include "kernels/cpu_identity.hpp"
#include "testing/byte_oracle.hpp"
#include "testing/guarded_array.hpp"

namespace {

TEST(EntryPointOverride, RunsTheNamedKernelWhereItCanAndItsOwnChoiceOtherwise) {
    const char* value = std::getenv(KERNEL_OVERRIDE_VARIABLE);
    ASSERT_NE(value, nullptr) << "run by ctest with " << KERNEL_OVERRIDE_VARIABLE << " set";
    const std::string name = value;
    const bool usable = !name.empty() && check_override(name, cpu_features());
    const std::string expected = usable ? name : choose_kernel(cpu_features(), cpu_identity()).kernel->name;
    EXPECT_EQ(bswap_kernel_name(), expected) << "BSWAP_KERNEL=" << name << " on " << describe(cpu_identity());

    for (std::uint32_t offset = 0; offset < 8; ++offset) {
        for (std::uint32_t count : {0u, 1u, 31u, 32u, 33u, 1027u}) {
            GuardedArray array(count, 0x0E550000 + count * 8 + offset, offset);
            const std::vector<std::uint64_t> input = array.contents();
            bswap_swap_bytes(array.data(), count);
            const std::string context = std::string(bswap_kernel_name()) + " via the entry point, count " +
                                        std::to_string(count) + " at byte " + std::to_string(offset * 8);
            const Status reversed = check_reversal(input, array.data());
            ASSERT_TRUE(reversed) << context << ": " << reversed.error();
            array.expect_guards_untouched(context);
        }
    }
}

}  // namespace
