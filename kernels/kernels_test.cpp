// Every kernel in the table against the per-byte oracle, at every block/tail split and start
// alignment, with guards for writes and inaccessible pages for reads; and the feature checks that
// decide which kernels may run.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernels/cpu_features.hpp"
#include "kernels/kernel_table.hpp"
#include "kernels/kernels.hpp"
#include "rng/rng.hpp"
#include "testing/byte_oracle.hpp"
#include "testing/guarded_array.hpp"
#include "testing/hex.hpp"

// Calls kernel(elements, count) with the upper half of %rsi set, which the ABI allows a caller to
// leave there: a kernel must read only %esi.
extern "C" void call_with_dirty_count(KernelFunction kernel, std::uint64_t* elements, std::uint32_t count);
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

// Shown by GoogleTest instead of the struct's raw bytes; beside KernelInfo so that lookup finds it.
static void PrintTo(const KernelInfo& kernel, std::ostream* out) {
    *out << kernel.name;
}

namespace {

// Up to the scalar head of the widest vector (7 elements), three whole blocks and every tail length.
std::uint32_t max_small_count(const KernelInfo& kernel) {
    return 4 * kernel.elements_per_iteration + 8;
}

// The first element that differs from the oracle's answer for input, or an empty string.
std::string first_mismatch(const std::vector<std::uint64_t>& input, const std::uint64_t* output) {
    for (std::size_t i = 0; i < input.size(); ++i) {
        const std::uint64_t expected = reversed_bytewise(input[i]);
        if (output[i] != expected) {
            return "element " + std::to_string(i) + ": input " + hex64(input[i]) + ", expected " + hex64(expected) +
                   ", got " + hex64(output[i]);
        }
    }
    return "";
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
    std::vector<std::uint32_t> counts;
    for (std::uint32_t n = 0; n <= max_small_count(kernel); ++n) {
        counts.push_back(n);
    }
    counts.push_back(100003);
    for (std::uint32_t offset = 0; offset < 8; ++offset) {
        if (offset * 8 % kernel.pointer_alignment != 0) {
            continue;
        }
        for (std::uint32_t count : counts) {
            GuardedArray array(count, 0xC0DE0000 + count * 8 + offset, offset);
            const std::vector<std::uint64_t> input = array.contents();
            kernel.function(array.data(), count);
            const std::string context = std::string(kernel.name) + " count " + std::to_string(count) + " at byte " +
                                        std::to_string(offset * 8) + " of a 64-byte line";
            const std::string mismatch = first_mismatch(input, array.data());
            ASSERT_EQ(mismatch, "") << context;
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
            call_with_dirty_count(kernel.function, elements, count);
            const std::string mismatch = first_mismatch(input, elements);
            if (!mismatch.empty()) {
                std::fprintf(stderr, "%s count %u: %s\n", kernel.name, count, mismatch.c_str());
                std::_Exit(1);
            }
        }
    }
    std::_Exit(0);
}

class IsaKernelDeathTest : public IsaKernelTest {};

// Catches a read past the last element (a whole vector over the end, a tail that reads ahead) or
// before the first, which the write guards cannot see, and a kernel that takes all of %rsi as the
// count: each faults on an inaccessible page, or runs off the end.
TEST_P(IsaKernelDeathTest, NothingOutsideIsReadAndOnlyEsiIsTheCount) {
    const KernelInfo& kernel = GetParam();
    const std::uint32_t max_count = max_small_count(kernel);
    PageGuardedBuffer buffer(max_count);
    ASSERT_EQ(buffer.error(), "");
    EXPECT_EXIT(run_against_guard_pages(kernel, buffer, max_count), ::testing::ExitedWithCode(0), "")
        << kernel.name << ": the last call started had count " << buffer.note()[0]
        << (buffer.note()[1] != 0 ? ", array at the start of its pages" : ", array at the end of its pages");
}

INSTANTIATE_TEST_SUITE_P(AllKernels, IsaKernelTest, ::testing::ValuesIn(kernel_table()),
                         [](const ::testing::TestParamInfo<KernelInfo>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(AllKernels, IsaKernelDeathTest, ::testing::ValuesIn(kernel_table()),
                         [](const ::testing::TestParamInfo<KernelInfo>& info) { return info.param.name; });

// The table is in report order and each name is wired to its own symbol and alignment (catches a
// swapped entry, which would still pass every behaviour test under the wrong name).
TEST(KernelTable, EntriesAreInReportOrderWithTheirOwnFunctions) {
    struct Expected {
        const char* name;
        KernelFunction function;
        std::uint32_t alignment;
    };
    const Expected expected[] = {
        {"swap_bytes_reference", swap_bytes_reference, 8}, {"swap_bytes_sse2", swap_bytes_sse2, 16},
        {"swap_bytes_bswap64", swap_bytes_bswap64, 8},     {"swap_bytes_movbe", swap_bytes_movbe, 8},
        {"swap_bytes_ssse3", swap_bytes_ssse3, 8},         {"swap_bytes_avx2", swap_bytes_avx2, 8},
        {"swap_bytes_avx512", swap_bytes_avx512, 8},
    };
    const std::vector<KernelInfo>& table = kernel_table();
    ASSERT_EQ(table.size(), std::size(expected));
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_STREQ(table[i].name, expected[i].name) << "entry " << i;
        EXPECT_EQ(table[i].function, expected[i].function) << table[i].name << " points at another function";
        EXPECT_EQ(table[i].pointer_alignment, expected[i].alignment) << table[i].name;
    }
}

const KernelInfo& kernel_named(const std::string& name) {
    for (const KernelInfo& kernel : kernel_table()) {
        if (kernel.name == name) {
            return kernel;
        }
    }
    ADD_FAILURE() << "no kernel " << name;
    return kernel_table().front();
}

// What this test machine reports, as a mask: everything up to AVX2 with ymm state, no AVX-512.
constexpr std::uint32_t ZEN3 =
    FEATURE_SSE2 | FEATURE_SSSE3 | FEATURE_MOVBE | FEATURE_AVX | FEATURE_AVX2 | FEATURE_OS_YMM;

// Catches a kernel that needs too little (AVX2 without the OS saving ymm) or too much, and a
// missing-feature list that leaves a feature out, names the wrong one or misorders them.
TEST(KernelTable, RunnableExactlyWhenNothingIsMissing) {
    struct Case {
        const char* kernel;
        std::uint32_t present;
        const char* missing;
    };
    const Case cases[] = {
        {"swap_bytes_reference", 0, ""},
        {"swap_bytes_sse2", 0, "sse2"},
        {"swap_bytes_bswap64", 0, ""},
        {"swap_bytes_movbe", ZEN3 & ~FEATURE_MOVBE, "movbe"},
        {"swap_bytes_ssse3", FEATURE_SSE2, "ssse3"},
        {"swap_bytes_avx2", ZEN3 & ~FEATURE_OS_YMM, "os ymm state"},
        {"swap_bytes_avx2", FEATURE_SSE2 | FEATURE_OS_YMM, "avx, avx2"},
        {"swap_bytes_avx2", ZEN3, ""},
        {"swap_bytes_avx512", ZEN3, "avx512f, avx512bw, os zmm state"},
        {"swap_bytes_avx512", ZEN3 | FEATURE_AVX512F | FEATURE_AVX512BW, "os zmm state"},
        {"swap_bytes_avx512", ZEN3 | FEATURE_AVX512F | FEATURE_AVX512BW | FEATURE_OS_ZMM, ""},
    };
    for (const Case& c : cases) {
        const KernelInfo& kernel = kernel_named(c.kernel);
        EXPECT_EQ(missing_features(kernel.required_features, c.present), c.missing)
            << c.kernel << " with present " << hex32(c.present) << ", needs " << hex32(kernel.required_features);
        EXPECT_EQ(runnable(kernel, c.present), std::string(c.missing).empty())
            << c.kernel << " with present " << hex32(c.present) << ", needs " << hex32(kernel.required_features);
    }
}

// Catches a wrong CPUID bit, wide-register state believed without OSXSAVE, and zmm state taken
// from a partial XCR0 (XGETBV's bits 5-7 without 1-2, or only some of 5-7).
TEST(CpuFeatures, DecodesEachCpuidBitAndRequiresTheWholeXcr0State) {
    constexpr std::uint32_t OSXSAVE = 1u << 27;
    struct Case {
        CpuidWords words;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {{0, 1u << 26, 0, 0}, FEATURE_SSE2},
        {{1u << 9, 0, 0, 0}, FEATURE_SSSE3},
        {{1u << 22, 0, 0, 0}, FEATURE_MOVBE},
        {{1u << 28, 0, 0, 0}, FEATURE_AVX},
        {{0, 0, 1u << 5, 0}, FEATURE_AVX2},
        {{0, 0, 1u << 16, 0}, FEATURE_AVX512F},
        {{0, 0, 1u << 30, 0}, FEATURE_AVX512BW},
        {{0, 0, 0, 0xE7}, 0},  // XCR0 without OSXSAVE is not believed
        {{OSXSAVE, 0, 0, 0x3}, 0},
        {{OSXSAVE, 0, 0, 0x7}, FEATURE_OS_YMM},
        {{OSXSAVE, 0, 0, 0xE3}, 0},
        {{OSXSAVE, 0, 0, 0x67}, FEATURE_OS_YMM},
        {{OSXSAVE, 0, 0, 0xE7}, FEATURE_OS_YMM | FEATURE_OS_ZMM},
        {{0xFFFFFFFFu & ~OSXSAVE, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xE7},
         FEATURE_SSE2 | FEATURE_SSSE3 | FEATURE_MOVBE | FEATURE_AVX | FEATURE_AVX2 | FEATURE_AVX512F |
             FEATURE_AVX512BW},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_cpu_features(c.words), c.expected)
            << "leaf 1 ecx " << hex32(c.words.leaf1_ecx) << " edx " << hex32(c.words.leaf1_edx) << ", leaf 7 ebx "
            << hex32(c.words.leaf7_ebx) << ", xcr0 " << hex64(c.words.xcr0) << ": expected "
            << feature_names(c.expected) << ", got " << feature_names(decode_cpu_features(c.words));
    }
}

// Whether /proc/cpuinfo lists flag among this processor's flags.
bool proc_cpuinfo_has(const std::string& flag) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            std::string word;
            while (words >> word) {
                if (word == flag) {
                    return true;
                }
            }
            return false;
        }
    }
    return false;
}

// The live reading agrees with the compiler's own detection, which also requires the OS state for
// AVX and AVX-512, and with the kernel's flags for MOVBE (catches a wrong leaf, register or XCR0
// read that the hand-made words above cannot).
TEST(CpuFeatures, AgreesWithTheCompilersDetection) {
    __builtin_cpu_init();
    const std::uint32_t f = cpu_features();
    const auto has = [f](std::uint32_t bits) { return (f & bits) == bits; };
    EXPECT_EQ(has(FEATURE_SSE2), __builtin_cpu_supports("sse2") != 0) << feature_names(f);
    EXPECT_EQ(has(FEATURE_SSSE3), __builtin_cpu_supports("ssse3") != 0) << feature_names(f);
    EXPECT_EQ(has(FEATURE_AVX | FEATURE_OS_YMM), __builtin_cpu_supports("avx") != 0) << feature_names(f);
    EXPECT_EQ(has(FEATURE_AVX2 | FEATURE_OS_YMM), __builtin_cpu_supports("avx2") != 0) << feature_names(f);
    EXPECT_EQ(has(FEATURE_AVX512F | FEATURE_OS_ZMM), __builtin_cpu_supports("avx512f") != 0) << feature_names(f);
    EXPECT_EQ(has(FEATURE_AVX512BW | FEATURE_OS_ZMM), __builtin_cpu_supports("avx512bw") != 0) << feature_names(f);
    if (std::ifstream("/proc/cpuinfo")) {
        EXPECT_EQ(has(FEATURE_MOVBE), proc_cpuinfo_has("movbe")) << feature_names(f);
    }
    EXPECT_EQ(cpu_features(), f) << "a second reading differs";
}

// The PSHUFB kernels load the mask with aligned loads of up to 64 bytes; a misaligned mask faults
// and a wrong byte corrupts that byte of every element (the zmm half is checked here, where the
// AVX-512 kernel cannot run).
TEST(KernelTable, ByteReversalMaskIsAlignedAndReversesEachElement) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(BYTE_REVERSAL_MASK) % 64, 0u);
    for (unsigned i = 0; i < 64; ++i) {
        const unsigned lane_byte = i % 16;
        const unsigned expected = lane_byte / 8 * 8 + (7 - lane_byte % 8);
        EXPECT_EQ(BYTE_REVERSAL_MASK[i], expected)
            << "mask byte " << i << ": expected " << hex32(expected) << ", got " << hex32(BYTE_REVERSAL_MASK[i]);
    }
}

}  // namespace
