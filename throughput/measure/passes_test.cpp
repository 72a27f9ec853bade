// The throughput suite's own passes and its correctness gate.
#include <gtest/gtest.h>

#include <vector>

#include "testing/guarded_array.hpp"
#include "testing/hex.hpp"
#include "throughput/measure/correctness.hpp"
#include "throughput/measure/passes.hpp"

namespace {

std::vector<Pass> copies_this_cpu_runs() {
    const CpuInfo cpu = read_cpu_info();
    std::vector<Pass> copies = {{"inplace_copy_16", inplace_copy_16, nullptr, false}};
    if (has_features(cpu.features, NEEDS_AVX2)) {
        copies.push_back({"inplace_copy_32", inplace_copy_32, nullptr, false});
    }
    if (has_features(cpu.features, NEEDS_AVX512F)) {
        copies.push_back({"inplace_copy_64", inplace_copy_64, nullptr, false});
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
    const auto problem = check_pass({"broken", reverse_all_but_last, nullptr, true}, array.data(), 16, 16);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(*problem, "element 15 of 16: input " + hex64(input) + ", expected " + hex64(__builtin_bswap64(input)) +
                            ", got " + hex64(input));

    const auto changed = check_pass({"not a copy", reverse_all, nullptr, false}, array.data(), 16, 16);
    ASSERT_TRUE(changed.has_value());
    EXPECT_NE(changed->find("element 0 of 16"), std::string::npos) << *changed;
}

// The limit baseline is the widest copy the processor and OS can run.
TEST(ThroughputPasses, InplaceCopyIsTheWidestTheCpuSupports) {
    // AVX2 without the OS saving ymm state, or AVX-512F without zmm state, must not pick the
    // wider copy (catches a check of the instruction bits alone).
    struct Case {
        std::uint32_t features;
        KernelFunction expected;
        unsigned vector_bytes;
    };
    const Case cases[] = {
        {FEATURE_SSE2, inplace_copy_16, 16},
        {FEATURE_SSE2 | FEATURE_AVX | FEATURE_AVX2, inplace_copy_16, 16},
        {FEATURE_SSE2 | NEEDS_AVX2, inplace_copy_32, 32},
        {FEATURE_SSE2 | NEEDS_AVX2 | FEATURE_AVX512F, inplace_copy_32, 32},
        {FEATURE_SSE2 | NEEDS_AVX2 | NEEDS_AVX512F, inplace_copy_64, 64},
    };
    for (const Case& c : cases) {
        CpuInfo cpu;
        cpu.features = c.features;
        const Pass pass = inplace_copy_pass(cpu);
        EXPECT_EQ(pass.run, c.expected) << "features " << feature_names(c.features);
        EXPECT_EQ(inplace_copy_vector_bytes(c.features), c.vector_bytes) << "features " << feature_names(c.features);
        EXPECT_EQ(pass.name, "inplace_copy");
    }
}

}  // namespace
