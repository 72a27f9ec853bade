// Where the hand-written passes sit in the linked suite: each starts on a 64-byte boundary, so a
// change in link order cannot move a loop within its cache line and, with it, the pass's speed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernels/kernel_table.hpp"
#include "testing/machine_code.hpp"

namespace {

constexpr char kSuite[] = BSWAP_THROUGHPUT_PATH;
using SuiteMachineCode = MachineCodeTest<kSuite>;

// Catches a kernel or copy whose .p2align went back to 16. The compiler's loop is left where the
// compiler puts it, as a user's loop would be.
TEST_F(SuiteMachineCode, EveryHandWrittenPassStartsOnA64ByteBoundary) {
    std::vector<std::string> names;
    for (const char* width : {"16", "32", "64"}) {
        for (const char* vectors : {"x2", "x4", "x8"}) {
            names.push_back(std::string("inplace_copy_") + width + vectors);
        }
    }
    for (const KernelInfo& kernel : kernel_table()) {
        names.emplace_back(kernel.name);
    }
    for (const std::string& name : names) {
        const FunctionListing& f = function(name);
        ASSERT_FALSE(f.empty()) << name;
        EXPECT_EQ(f.front().address % 64, 0u) << name << " starts at 0x" << std::hex << f.front().address << ":\n"
                                              << listing(f);
    }
}

}  // namespace
