// The library's entry point: the kernel it names, its chunking of long arrays, and its results
// against the per-byte oracle at counts and offsets the kernels' own tests use, from several threads
// on the first call too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bswap/bswap.h"
#include "kernels/choice.hpp"
#include "kernels/chunks.hpp"
#include "kernels/cpu_features.hpp"
#include "kernels/cpu_identity.hpp"
#include "kernels/kernel_table.hpp"
#include "kernels/portable_kernels.hpp"
#include "testing/byte_oracle.hpp"
#include "testing/guarded_array.hpp"

namespace {

// Under ctest each test runs in a process of its own, with BSWAP_KERNEL as ctest's environment has
// it; the entry point's own runs with it set are in entry_point_override_test.
TEST(EntryPoint, NamesTheKernelChosenForThisProcessor) {
    EXPECT_STREQ(bswap_kernel_name(),
                 choose_kernel(cpu_features(), cpu_identity(), std::getenv(KERNEL_OVERRIDE_VARIABLE)).kernel->name);
}

// A stand-in kernel that records its calls and swaps nothing.
std::vector<std::pair<std::uint64_t*, std::uint32_t>> calls;
void record_call(std::uint64_t* elements, std::uint32_t count) {
    calls.emplace_back(elements, count);
}

// Catches a chunk loop that drops or repeats the last chunk, steps by the wrong amount, or makes
// no call (or a call past the end) for an empty array: with chunks of 5, each call in turn.
TEST(EntryPointChunks, CallsCoverTheArrayInOrderWithAtMostAChunkEach) {
    std::uint64_t array[16];
    using Calls = std::vector<std::pair<std::uint64_t*, std::uint32_t>>;
    const std::pair<std::size_t, Calls> cases[] = {
        {0, {{array, 0}}},
        {4, {{array, 4}}},
        {5, {{array, 5}}},
        {6, {{array, 5}, {array + 5, 1}}},
        {10, {{array, 5}, {array + 5, 5}}},
        {12, {{array, 5}, {array + 5, 5}, {array + 10, 2}}},
    };
    for (const auto& [count, expected] : cases) {
        calls.clear();
        swap_in_chunks<5>(record_call, array, count);
        EXPECT_EQ(calls, expected) << "count " << count;
    }
}

// A kernel every CPU of its kind runs.
#if defined(__x86_64__)
constexpr KernelFunction SCALAR_KERNEL = swap_bytes_bswap64;
#else
constexpr KernelFunction SCALAR_KERNEL = swap_bytes_portable;
#endif

// The chunks joined up with a real kernel: every element reversed once, none twice.
TEST(EntryPointChunks, ChunkedKernelMatchesTheOracle) {
    for (std::uint32_t count = 0; count <= 40; ++count) {
        GuardedArray array(count, 0xC4C40000 + count);
        const std::vector<std::uint64_t> input = array.contents();
        swap_in_chunks<7>(SCALAR_KERNEL, array.data(), count);
        const Status reversed = check_reversal(input, array.data());
        ASSERT_TRUE(reversed) << "count " << count << " in chunks of 7: " << reversed.error();
        array.expect_guards_untouched("count " + std::to_string(count));
    }
}

// Catches an entry point that picked a kernel whose alignment an 8-byte aligned pointer misses, or
// one whose head, blocks or tail go wrong: every start within a cache line, counts around each
// kernel's block sizes and one large odd count.
TEST(EntryPoint, EveryElementIsByteReversedAtEveryOffsetAndNothingOutsideIsWritten) {
    const std::uint32_t counts[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100003};
    for (std::uint32_t offset = 0; offset < 8; ++offset) {
        for (std::uint32_t count : counts) {
            GuardedArray array(count, 0xE9700000 + count * 8 + offset, offset);
            const std::vector<std::uint64_t> input = array.contents();
            bswap_swap_bytes(array.data(), count);
            const std::string context = std::string(bswap_kernel_name()) + " via the entry point, count " +
                                        std::to_string(count) + " at byte " + std::to_string(offset * 8) +
                                        " of a 64-byte line";
            const Status reversed = check_reversal(input, array.data());
            ASSERT_TRUE(reversed) << context << ": " << reversed.error();
            array.expect_guards_untouched(context);
        }
    }
}

// Each test runs in its own process, so here the threads make the first calls: catches a resolver
// that is not safe to enter from several threads at once.
TEST(EntryPoint, ThreadsRacingOnTheFirstCallAllGetRightResults) {
    constexpr std::uint32_t THREADS = 8;
    constexpr std::uint32_t COUNT = 4099;
    std::vector<GuardedArray> arrays;
    std::vector<std::vector<std::uint64_t>> inputs;
    for (std::uint32_t t = 0; t < THREADS; ++t) {
        arrays.emplace_back(COUNT, 0x7EAD0000 + t, t);
        inputs.push_back(arrays.back().contents());
    }
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < THREADS; ++t) {
        threads.emplace_back([&arrays, t] { bswap_swap_bytes(arrays[t].data(), COUNT); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::uint32_t t = 0; t < THREADS; ++t) {
        const Status reversed = check_reversal(inputs[t], arrays[t].data());
        EXPECT_TRUE(reversed) << "thread " << t << ": " << reversed.error();
    }
}

}  // namespace
