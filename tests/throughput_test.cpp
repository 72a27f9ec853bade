// The throughput suite's own passes and its correctness gate.
#include <gtest/gtest.h>

#include <vector>

#include "guarded_array.hpp"
#include "hex.hpp"
#include "throughput/passes.hpp"

namespace {

std::vector<Pass> copies_this_cpu_runs() {
    const CpuInfo cpu = read_cpu_info();
    std::vector<Pass> copies = {{"inplace_copy_16", inplace_copy_16, false, 16}};
    if (cpu.avx2) {
        copies.push_back({"inplace_copy_32", inplace_copy_32, false, 32});
    }
    if (cpu.avx512f) {
        copies.push_back({"inplace_copy_64", inplace_copy_64, false, 64});
    }
    return copies;
}

// Every pass the suite times passes its own gate for counts that split into blocks and tails
// differently, and none writes outside its array (catches a copy that drops its tail, or a block
// loop that runs one block too far).
TEST(ThroughputPasses, EveryPassPassesTheGateAndStaysInsideItsArray) {
    std::vector<Pass> passes = all_passes(read_cpu_info());
    for (const Pass& copy : copies_this_cpu_runs()) {
        passes.push_back(copy);
    }
    for (const Pass& pass : passes) {
        for (std::uint32_t count = 0; count <= 72; ++count) {
            GuardedArray array(count, count);
            const auto problem = check_pass(pass, array.data(), count, count);
            EXPECT_FALSE(problem.has_value()) << pass.name << " count " << count << ": " << *problem;
            array.expect_guards_untouched(pass.name + " count " + std::to_string(count));
        }
    }
}

void reverse_all_but_last(std::uint64_t* elements, std::uint32_t count) {
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        elements[i] = __builtin_bswap64(elements[i]);
    }
}

void reverse_all(std::uint64_t* elements, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        elements[i] = __builtin_bswap64(elements[i]);
    }
}

// The gate must refuse a pass that is wrong in one element only, and a copy that changes data,
// and say where, so no figure is reported for it. It regenerates the input from the seed.
TEST(ThroughputGate, RejectsAWrongPassNamingTheElementInHex) {
    GuardedArray array(16, 16);
    const std::uint64_t input = array.contents()[15];
    const auto problem = check_pass({"broken", reverse_all_but_last, true, 8}, array.data(), 16, 16);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(*problem, "element 15 of 16: input " + hex64(input) + ", expected " + hex64(__builtin_bswap64(input)) +
                            ", got " + hex64(input));

    const auto changed = check_pass({"not a copy", reverse_all, false, 8}, array.data(), 16, 16);
    ASSERT_TRUE(changed.has_value());
    EXPECT_NE(changed->find("element 0 of 16"), std::string::npos) << *changed;
}

// The limit baseline is the widest copy the processor and OS can run.
TEST(ThroughputPasses, InplaceCopyIsTheWidestTheCpuSupports) {
    struct Case {
        bool avx2;
        bool avx512f;
        PassFunction expected;
        unsigned alignment;
    };
    const Case cases[] = {
        {false, false, inplace_copy_16, 16},
        {true, false, inplace_copy_32, 32},
        {true, true, inplace_copy_64, 64},
    };
    for (const Case& c : cases) {
        CpuInfo cpu;
        cpu.sse2 = true;
        cpu.avx2 = c.avx2;
        cpu.avx512f = c.avx512f;
        const Pass pass = inplace_copy_pass(cpu);
        EXPECT_EQ(pass.run, c.expected) << "avx2=" << c.avx2 << " avx512f=" << c.avx512f;
        EXPECT_EQ(pass.alignment, c.alignment);
        EXPECT_EQ(pass.name, "inplace_copy");
    }
}

}  // namespace
