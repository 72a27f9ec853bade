// The throughput suite's own passes and its correctness gate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "rng/rng.hpp"
#include "throughput/passes.hpp"

namespace {

struct Free {
    void operator()(std::uint64_t* p) const { std::free(p); }
};

// count elements after one 64-byte guard block, another guard block after them; 64-byte aligned so
// every copy width can run.
struct Guarded {
    static constexpr std::size_t GUARD = 8;
    static constexpr std::uint64_t GUARD_VALUE = 0x5A5A5A5A5A5A5A5Au;
    std::unique_ptr<std::uint64_t, Free> storage;
    std::uint32_t count;

    explicit Guarded(std::uint32_t n) : count(n) {
        const std::size_t bytes = ((n + 2 * GUARD) * sizeof(std::uint64_t) + 63) / 64 * 64;
        storage.reset(static_cast<std::uint64_t*>(std::aligned_alloc(64, bytes)));
        for (std::size_t i = 0; i < GUARD; ++i) {
            storage.get()[i] = GUARD_VALUE;
            storage.get()[GUARD + n + i] = GUARD_VALUE;
        }
        RngState state;
        rng_init(state, n);
        fill_test_data(state, data(), n);
    }
    std::uint64_t* data() { return storage.get() + GUARD; }
    bool guards_intact() {
        for (std::size_t i = 0; i < GUARD; ++i) {
            if (storage.get()[i] != GUARD_VALUE || storage.get()[GUARD + count + i] != GUARD_VALUE) {
                return false;
            }
        }
        return true;
    }
};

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
            Guarded array(count);
            const auto problem = check_pass(pass, array.data(), count);
            EXPECT_FALSE(problem.has_value()) << pass.name << " count " << count << ": " << *problem;
            EXPECT_TRUE(array.guards_intact()) << pass.name << " count " << count << " wrote outside its array";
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
// and say where, so no figure is reported for it.
TEST(ThroughputGate, RejectsAWrongPassNamingTheElementInHex) {
    Guarded array(16);
    array.data()[15] = 0x0102030405060708u;
    const auto problem = check_pass({"broken", reverse_all_but_last, true, 8}, array.data(), 16);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(*problem,
              "element 15 of 16: input 0x0102030405060708, expected 0x0807060504030201, got 0x0102030405060708");

    const auto changed = check_pass({"not a copy", reverse_all, false, 8}, array.data(), 16);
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
