// The throughput suite's own passes: each gives the right result, and the limit is the widest
// in-place copy this processor and OS can run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/byte_oracle.hpp"
#include "testing/guarded_array.hpp"
#include "testing/hex.hpp"
#include "throughput/measure/correctness.hpp"
#include "throughput/measure/memcpy_pass.hpp"
#include "throughput/measure/passes.hpp"

namespace {

// The default limit of each width (four moves per iteration) and what it needs to run, widest last.
struct Copy {
    unsigned vector_bytes;
    KernelFunction run;
    std::uint32_t needs;
    std::uint32_t shuffle_needs;  // for the width's PSHUFB copy
};
const Copy COPIES[] = {
    {16, inplace_copy_16x4, FEATURE_SSE2, FEATURE_SSSE3},
    {32, inplace_copy_32x4, NEEDS_AVX2, NEEDS_AVX2},
    {64, inplace_copy_64x4, NEEDS_AVX512F, NEEDS_AVX512BW},
};

// Every pass the suite times, and every copy this processor runs (the limit's candidates), against the per-byte oracle
// (or the input itself for a copy) for counts that split into blocks and tails differently, without a write outside its
// array: catches a copy that drops its tail, a block loop that runs one block too far, and the compiler's loop
// miscompiled. The gate must pass each of them too.
TEST(ThroughputPasses, EveryPassIsRightPassesTheGateAndStaysInsideItsArray) {
    const CpuInfo cpu = read_cpu_info();
    std::vector<Pass> passes = all_passes(cpu);
    for (const Pass& copy : copy_candidates(cpu)) {
        passes.push_back(copy);
    }
    for (const Pass& pass : passes) {
        for (std::uint32_t count = 0; count <= 72; ++count) {
            const std::string context = pass.name + " count " + std::to_string(count);
            GuardedArray array(count, count);
            const std::vector<std::uint64_t> input = array.contents();
            pass.run(array.data(), count);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint64_t expected = pass.reverses_bytes ? reversed_bytewise(input[i]) : input[i];
                ASSERT_EQ(array.data()[i], expected)
                    << context << " element " << i << ": input " << hex64(input[i]) << ", expected " << hex64(expected)
                    << ", got " << hex64(array.data()[i]);
            }
            const Status right = check_pass(pass, array.data(), count, count);
            EXPECT_TRUE(right) << context << ": " << right.error();
            array.expect_guards_untouched(context);
        }
    }
}

// Every candidate for the out-of-place limit (the cached and streaming copies, the C library's
// memcpy) copies the source after the destination to the destination, word for word, for counts
// that split into blocks and tails differently, leaves the source as it was and writes nothing
// outside the buffer: catches a streaming copy that drops its tail, and memcpy called with the
// pointers swapped or a count in words.
TEST(ThroughputPasses, EveryOutOfPlaceCandidateCopiesTheSourceToTheDestination) {
    const CpuInfo cpu = read_cpu_info();
    const std::vector<Pass> candidates = outofplace_copy_candidates(cpu);
    ASSERT_TRUE(std::any_of(candidates.begin(), candidates.end(), [](const Pass& p) { return p.name == MEMCPY_PASS; }));
    for (const Pass& pass : candidates) {
        EXPECT_FALSE(pass.in_place) << pass.name;
        EXPECT_LE(pass.vector_bytes, inplace_copy_vector_bytes(cpu.features)) << pass.name;
        for (std::uint32_t words = 0; words <= 72; ++words) {
            if (words >= 8 && words % 8 != 0) {
                continue;  // the suite's halves are whole lines: the source then starts on a line too
            }
            const std::string context = pass.name + " on " + std::to_string(words) + " words";
            GuardedArray buffer(2 * words, words + 1, 0);  // 64-byte aligned, as the suite's buffers
            const std::vector<std::uint64_t> input = buffer.contents();
            pass.run(buffer.data(), words);
            for (std::uint32_t i = 0; i < words; ++i) {
                ASSERT_EQ(buffer.data()[i], input[words + i])
                    << context << " word " << i << ": expected " << hex64(input[words + i]) << ", got "
                    << hex64(buffer.data()[i]);
                ASSERT_EQ(buffer.data()[words + i], input[words + i]) << context << ": the source was written";
            }
            buffer.expect_guards_untouched(context);
        }
    }
}

// memcpy's code names its vectors: catches a width read from something else than its code (the
// program's PLT entry, a listing of nothing), and one wider than the CPU runs.
TEST(ThroughputPasses, MemcpysWidthIsReadFromItsCode) {
    const unsigned widest = inplace_copy_vector_bytes(read_cpu_info().features);
    const unsigned bytes = memcpy_vector_bytes(widest);
    EXPECT_TRUE(bytes == 16 || bytes == 32 || bytes == 64) << bytes;
    EXPECT_LE(bytes, widest);
    EXPECT_EQ(memcpy_vector_bytes(16), 16u) << "capped at the widest the CPU runs";
}

// Over every combination of the instruction and OS-state bits the copies depend on, the default
// limit and every candidate for the limit need nothing that is missing (catches a check of the instruction bits alone,
// which faults where the OS does not save ymm or zmm state), no wider copy could run (a narrower limit is slower, and
// the kernels would seem to beat it), its run is the copy of the width it reports, and its rows
// are the "inplace_copy" the scripts look for.
TEST(ThroughputPasses, InplaceCopyIsTheWidestTheCpuAndOsRun) {
    const std::uint32_t bits[] = {FEATURE_SSSE3,   FEATURE_AVX,    FEATURE_AVX2,    FEATURE_OS_YMM,
                                  FEATURE_AVX512F, FEATURE_OS_ZMM, FEATURE_AVX512BW};
    for (std::uint32_t combination = 0; combination < 1u << std::size(bits); ++combination) {
        CpuInfo cpu;
        cpu.features = FEATURE_SSE2;
        for (std::size_t b = 0; b < std::size(bits); ++b) {
            if ((combination >> b & 1u) != 0) {
                cpu.features |= bits[b];
            }
        }
        const Copy* widest = nullptr;
        for (const Copy& copy : COPIES) {
            if (has_features(cpu.features, copy.needs)) {
                widest = &copy;
            }
        }
        ASSERT_NE(widest, nullptr);
        const Pass pass = inplace_copy_pass(cpu);
        EXPECT_EQ(inplace_copy_vector_bytes(cpu.features), widest->vector_bytes)
            << "features " << feature_names(cpu.features);
        EXPECT_EQ(pass.run, widest->run) << "features " << feature_names(cpu.features);
        EXPECT_EQ(pass.name, "inplace_copy");
        EXPECT_FALSE(pass.reverses_bytes);
        // Three plain copies of each width it can run (2, 4 and 8 moves per iteration), and the
        // shuffling copy of each width whose PSHUFB it has.
        const std::vector<Pass> candidates = copy_candidates(cpu);
        const auto widths = std::count_if(std::begin(COPIES), std::end(COPIES),
                                          [&](const Copy& copy) { return has_features(cpu.features, copy.needs); });
        const auto shuffling = std::count_if(std::begin(COPIES), std::end(COPIES), [&](const Copy& copy) {
            return has_features(cpu.features, copy.shuffle_needs);
        });
        EXPECT_EQ(candidates.size(), 3 * static_cast<std::size_t>(widths) + static_cast<std::size_t>(shuffling))
            << "features " << feature_names(cpu.features);
        for (const Pass& candidate : candidates) {
            const auto variant = std::find_if(copy_variants().begin(), copy_variants().end(),
                                              [&](const CopyVariant& v) { return v.name == candidate.name; });
            ASSERT_NE(variant, copy_variants().end()) << candidate.name;
            EXPECT_TRUE(has_features(cpu.features, variant->needs))
                << candidate.name << " with " << feature_names(cpu.features);
            EXPECT_FALSE(candidate.reverses_bytes);
        }
    }
}

// Every kernel of the table that this processor runs is a pass of the suite under its own name,
// sampled with the code of its level's register width, and every one it cannot run is named among
// the unsupported: catches a kernel added to the table that the suite would not time, or time
// through a missing pass (width_passes.S has one per kernel of the other widths), and a scalar
// level sampled apart from the xmm code.
TEST(ThroughputPasses, EveryKernelOfTheTableIsAPassWhereTheCpuRunsIt) {
    const CpuInfo cpu = read_cpu_info();
    std::vector<Pass> passes = all_passes(cpu);
    for (const Pass& pass : width_passes(cpu)) {
        passes.push_back(pass);
    }
    for (const KernelInfo* kernel : all_kernels()) {
        const auto pass =
            std::find_if(passes.begin(), passes.end(), [&](const Pass& p) { return p.name == kernel->name; });
        if (!runnable(*kernel, cpu.features)) {
            EXPECT_EQ(pass, passes.end()) << kernel->name;
            if (kernel->function == BSWAP_SWAP64) {
                EXPECT_NE(unsupported_kernels(cpu).find(kernel->name), std::string::npos) << kernel->name;
            }
            continue;
        }
        ASSERT_NE(pass, passes.end()) << kernel->name;
        EXPECT_NE(pass->run, nullptr) << kernel->name;
        EXPECT_EQ(pass->element_bits, kernel->bits) << kernel->name;
        EXPECT_EQ(pass->in_place, kernel->placement == Placement::in_place) << kernel->name;
        EXPECT_EQ(pass->vector_bytes, level_vector_bytes(kernel->level)) << kernel->name;
        EXPECT_EQ(pass->kernel, kernel->function == BSWAP_SWAP64 ? kernel : nullptr) << kernel->name;
    }
    const struct {
        Level level;
        unsigned bytes;
    } widths[] = {{Level::reference, 16}, {Level::sse2, 16}, {Level::bswap64, 16}, {Level::movbe, 16},
                  {Level::ssse3, 16},     {Level::avx2, 32}, {Level::avx512, 64}};
    for (const auto& w : widths) {
        EXPECT_EQ(level_vector_bytes(w.level), w.bytes) << level_row(w.level).name;
    }
}

}  // namespace
