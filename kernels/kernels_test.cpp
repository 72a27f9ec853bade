// Every in-place 64-bit kernel of the table against the per-byte oracle, at every block/tail split and start
// alignment, with guards for writes and inaccessible pages for reads; known values; two passes in
// a row; and the constants the kernels load.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/cpu_features.hpp"
#include "kernels/kernel_table.hpp"
#include "kernels/kernels.hpp"
#include "rng/rng.hpp"
#include "testing/byte_oracle.hpp"
#include "testing/guarded_array.hpp"
#include "testing/hex.hpp"

// Calls kernel(elements, count) with the upper half of the count's register (%rsi, x1) set, which
// the ABI allows a caller to leave there: a kernel must read only its low half (%esi, w1).
extern "C" void call_with_dirty_count(KernelFunction kernel, std::uint64_t* elements, std::uint32_t count);
#if defined(__x86_64__)
asm(R"(
        .pushsection .text
        .p2align 4
        .globl  call_with_dirty_count
        .hidden call_with_dirty_count
        .type   call_with_dirty_count, @function
call_with_dirty_count:
        movq    %rdi, %rax
        movq    %rsi, %rdi
        movl    %edx, %esi
        movabsq $0xDEADBEEF00000000, %rdx
        orq     %rdx, %rsi
        jmp     *%rax
        .size   call_with_dirty_count, .-call_with_dirty_count
        .popsection
)");
#elif defined(__aarch64__)
asm(R"(
        .pushsection .text
        .p2align 4
        .globl  call_with_dirty_count
        .hidden call_with_dirty_count
        .type   call_with_dirty_count, %function
call_with_dirty_count:
        mov     x3, x0
        mov     x0, x1
        mov     w1, w2
        movz    x4, #0xDEAD, lsl #48
        movk    x4, #0xBEEF, lsl #32
        orr     x1, x1, x4
        br      x3
        .size   call_with_dirty_count, .-call_with_dirty_count
        .popsection
)");
#else
#error "call_with_dirty_count has no code for this CPU"
#endif

// Shown by GoogleTest instead of the struct's raw bytes; beside KernelInfo so that lookup finds it.
static void PrintTo(const KernelInfo& kernel, std::ostream* out) {
    *out << kernel.name;
}

namespace {

// The table's in-place 64-bit kernels, one a level.
std::vector<KernelInfo> swap_bytes_kernels() {
    std::vector<KernelInfo> kernels;
    for (const KernelLevel& level : kernel_levels()) {
        kernels.push_back(level.swap_bytes);
    }
    return kernels;
}

// Up to the head of the widest vector (7 elements), three whole blocks and every tail length.
std::uint32_t max_small_count(const KernelInfo& kernel) {
    return 4 * kernel.elements_per_iteration + 8;
}

// Every count up to max_small_count, and one large odd count that runs many blocks and a tail.
std::vector<std::uint32_t> counts_for(const KernelInfo& kernel) {
    std::vector<std::uint32_t> counts;
    for (std::uint32_t n = 0; n <= max_small_count(kernel); ++n) {
        counts.push_back(n);
    }
    counts.push_back(100003);
    return counts;
}

class IsaKernelTest : public ::testing::TestWithParam<KernelInfo> {
protected:
    void SetUp() override {
        const std::string missing = missing_features(GetParam().required_features, cpu_features());
        if (!missing.empty()) {
            GTEST_SKIP() << GetParam().name << " needs what this CPU or OS lacks: " << missing;
        }
    }
};

// Catches a wrong mask byte or shuffle, a head that overshoots the alignment or the end, a block
// loop off by one block, a tail that is skipped or starts in the wrong place, and any write outside
// the array, at every 8-byte start offset within a cache line the kernel accepts.
TEST_P(IsaKernelTest, EveryElementIsByteReversedAndNothingOutsideIsWritten) {
    const KernelInfo& kernel = GetParam();
    const std::vector<std::uint32_t> counts = counts_for(kernel);
    for (std::uint32_t offset = 0; offset < 8; ++offset) {
        if (offset * 8 % kernel.pointer_alignment != 0) {
            continue;
        }
        for (std::uint32_t count : counts) {
            GuardedArray array(count, 0xC0DE0000 + count * 8 + offset, offset);
            const std::vector<std::uint64_t> input = array.contents();
            kernel.swap_bytes(array.data(), count);
            const std::string context = std::string(kernel.name) + " count " + std::to_string(count) + " at byte " +
                                        std::to_string(offset * 8) + " of a 64-byte line";
            const Status reversed = check_reversal(input, array.data());
            ASSERT_TRUE(reversed) << context << ": " << reversed.error();
            array.expect_guards_untouched(context);
            if (HasFailure()) {
                return;
            }
        }
    }
}

// Room for up to max_count elements between two inaccessible pages, and a note page shared with a
// forked child so that the parent can say which call the child was in when it died.
class PageGuardedBuffer {
public:
    explicit PageGuardedBuffer(std::uint32_t max_count) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        data_bytes_ = (std::size_t{max_count} * 8 + page_ - 1) / page_ * page_ + page_;
        bytes_ = 3 * page_ + data_bytes_;
        void* base = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            error_ = std::string("mmap: ") + std::strerror(errno);
            return;
        }
        base_ = static_cast<unsigned char*>(base);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0 ||
            mprotect(base_ + 2 * page_ + data_bytes_, page_, PROT_NONE) != 0) {
            error_ = std::string("mprotect: ") + std::strerror(errno);
        }
    }
    ~PageGuardedBuffer() {
        if (base_ != nullptr) {
            munmap(base_, bytes_);
        }
    }
    PageGuardedBuffer(const PageGuardedBuffer&) = delete;
    PageGuardedBuffer& operator=(const PageGuardedBuffer&) = delete;

    const std::string& error() const { return error_; }
    // [0] count, [1] 1 when the array started at the first accessible byte, 0 when it ended at the last.
    std::uint32_t* note() { return reinterpret_cast<std::uint32_t*>(base_); }
    std::uint64_t* starting_at_guard() { return reinterpret_cast<std::uint64_t*>(base_ + 2 * page_); }
    std::uint64_t* ending_at_guard(std::uint32_t count) {
        return reinterpret_cast<std::uint64_t*>(base_ + 2 * page_ + data_bytes_) - count;
    }

private:
    std::size_t page_ = 0;
    std::size_t data_bytes_ = 0;
    std::size_t bytes_ = 0;
    unsigned char* base_ = nullptr;
    std::string error_;
};

// Runs in the death test's child: every count with the array against each inaccessible page,
// called with garbage above the count; exits 0 when every result matched the oracle.
[[noreturn]] void run_against_guard_pages(const KernelInfo& kernel, PageGuardedBuffer& buffer,
                                          std::uint32_t max_count) {
    for (std::uint32_t count = 0; count <= max_count; ++count) {
        for (std::uint32_t at_start = 0; at_start < 2; ++at_start) {
            std::uint64_t* elements = at_start != 0 ? buffer.starting_at_guard() : buffer.ending_at_guard(count);
            if (reinterpret_cast<std::uintptr_t>(elements) % kernel.pointer_alignment != 0) {
                continue;
            }
            RngState state;
            rng_init(state, count);
            fill_test_data(state, elements, count);
            const std::vector<std::uint64_t> input(elements, elements + count);
            buffer.note()[0] = count;
            buffer.note()[1] = at_start;
            call_with_dirty_count(kernel.swap_bytes, elements, count);
            if (const Status reversed = check_reversal(input, elements); !reversed) {
                std::fprintf(stderr, "%s count %u: %s\n", kernel.name, count, reversed.error().c_str());
                std::_Exit(1);
            }
        }
    }
    std::_Exit(0);
}

class IsaKernelDeathTest : public IsaKernelTest {};

// Catches a read past the last element (a whole vector over the end, a tail that reads ahead) or
// before the first, which the write guards cannot see, and a kernel that takes all of %rsi (x1) as
// the count: each faults on an inaccessible page, or runs off the end.
TEST_P(IsaKernelDeathTest, NothingOutsideIsReadAndOnlyEsiIsTheCount) {
    const KernelInfo& kernel = GetParam();
    const std::uint32_t max_count = max_small_count(kernel);
    PageGuardedBuffer buffer(max_count);
    ASSERT_EQ(buffer.error(), "");
    EXPECT_EXIT(run_against_guard_pages(kernel, buffer, max_count), ::testing::ExitedWithCode(0), "")
        << kernel.name << ": the last call started had count " << buffer.note()[0]
        << (buffer.note()[1] != 0 ? ", array at the start of its pages" : ", array at the end of its pages");
}

// Hand-picked values at each position of a block and in the tail, checked against literal answers
// rather than the oracle: catches a slip the oracle would share (its halves or bytes taken in the
// wrong order) and shows a lane-order slip on a readable value.
TEST_P(IsaKernelTest, KnownValuesAreReversedAtEveryPositionOfABlockAndTheTail) {
    const KernelInfo& kernel = GetParam();
    struct Case {
        std::uint64_t input;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {0x0102030405060708, 0x0807060504030201}, {0x0123456789ABCDEF, 0xEFCDAB8967452301},
        {0x0000000000000001, 0x0100000000000000}, {0x00000000FFFFFFFF, 0xFFFFFFFF00000000},
        {0x1122334444332211, 0x1122334444332211},
    };
    // One block and one tail element; at least 9, as bswap-bench's 8-element block needs.
    const std::uint32_t count = std::max<std::uint32_t>(9, kernel.elements_per_iteration + 1);
    for (const Case& c : cases) {
        for (std::uint32_t position = 0; position < count; ++position) {
            GuardedArray array(count, position);
            array.data()[position] = c.input;
            kernel.swap_bytes(array.data(), count);
            EXPECT_EQ(array.data()[position], c.expected)
                << kernel.name << " at element " << position << " of " << count << ": input " << hex64(c.input)
                << ", expected " << hex64(c.expected) << ", got " << hex64(array.data()[position]);
        }
    }
}

// bswap-bench runs two passes back to back on one buffer. Whichever kernel runs first, its result
// is the oracle's for the generated data, and whichever runs second gives the original back from
// that already-swapped data: catches a kernel that is right on fresh data only, and two kernels
// that disagree.
TEST_P(IsaKernelTest, AnyTwoPassesRestoreTheArray) {
    const KernelInfo& first = GetParam();
    const std::vector<std::uint32_t> counts = counts_for(first);
    for (const KernelInfo& second : swap_bytes_kernels()) {
        if (!runnable(second, cpu_features())) {
            continue;
        }
        for (std::uint32_t count : counts) {
            GuardedArray array(count, 0xB0B0 + count);
            const std::vector<std::uint64_t> original = array.contents();
            first.swap_bytes(array.data(), count);
            const std::vector<std::uint64_t> once = array.contents();
            second.swap_bytes(array.data(), count);
            const std::string context =
                std::string(first.name) + " then " + second.name + ", count " + std::to_string(count);
            const Status reversed = check_reversal(original, once.data());
            ASSERT_TRUE(reversed) << context << ", after the first pass: " << reversed.error();
            for (std::uint32_t i = 0; i < count; ++i) {
                ASSERT_EQ(array.data()[i], original[i])
                    << context << " element " << i << ": original " << hex64(original[i]) << ", after one pass "
                    << hex64(once[i]) << ", after two " << hex64(array.data()[i]);
            }
            array.expect_guards_untouched(context);
            if (HasFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, IsaKernelTest, ::testing::ValuesIn(swap_bytes_kernels()),
                         [](const ::testing::TestParamInfo<KernelInfo>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(AllKernels, IsaKernelDeathTest, ::testing::ValuesIn(swap_bytes_kernels()),
                         [](const ::testing::TestParamInfo<KernelInfo>& info) { return info.param.name; });

#if defined(__x86_64__)
// The PSHUFB kernels load the mask with aligned loads of up to 64 bytes; a misaligned mask faults
// and a wrong byte corrupts that byte of every element (the zmm half is checked here, where the
// AVX-512 kernel cannot run).
TEST(KernelConstants, ByteReversalMaskIsAlignedAndReversesEachElement) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(BYTE_REVERSAL_MASK) % 64, 0u);
    for (unsigned i = 0; i < 64; ++i) {
        const unsigned lane_byte = i % 16;
        const unsigned expected = lane_byte / 8 * 8 + (7 - lane_byte % 8);
        EXPECT_EQ(BYTE_REVERSAL_MASK[i], expected)
            << "mask byte " << i << ": expected " << hex32(expected) << ", got " << hex32(BYTE_REVERSAL_MASK[i]);
    }
}

// swap_bytes_sse2 reads its masks with aligned 16-byte loads, so a misaligned or wrong constant
// would fault or corrupt every lane.
TEST(KernelConstants, Sse2MasksAreAlignedAndHoldTheirLanePatterns) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(MASK_BYTES_0_2) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(MASK_BYTES_1_3) % 16, 0u);
    for (int lane = 0; lane < 4; ++lane) {
        EXPECT_EQ(MASK_BYTES_0_2[lane], 0x00FF00FFu) << "lane " << lane << ": " << hex32(MASK_BYTES_0_2[lane]);
        EXPECT_EQ(MASK_BYTES_1_3[lane], 0xFF00FF00u) << "lane " << lane << ": " << hex32(MASK_BYTES_1_3[lane]);
    }
}
#endif

}  // namespace
