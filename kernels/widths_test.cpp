// Every kernel of every width and placement, and every entry point, against a per-byte reversal:
// at every byte offset of destination and source within a cache line, counts around every block
// size, random counts and offsets, and arrays that end or start at an inaccessible page.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bswap/bswap.h"
#ifdef BSWAP_TEST_AVX2_CALLERS
#include "kernels/avx2_callers.hpp"
#endif
#include "kernels/choice.hpp"
#include "kernels/cpu_features.hpp"
#include "kernels/cpu_identity.hpp"
#include "kernels/kernel_table.hpp"
#include "rng/rng.hpp"

namespace {

// One kernel or entry point as the tests call it: from source to destination (the same pointer in
// place), count elements of `bits` bits.
struct Subject {
    std::string name;
    unsigned bits;
    bool in_place;
    std::uint32_t required_features;
    std::function<void(void*, const void*, std::size_t)> run;
};
void PrintTo(const Subject& s, std::ostream* out) {
    *out << s.name;
}

std::vector<Subject> subjects() {
    std::vector<Subject> all;
    for (const KernelInfo* k : all_kernels()) {
        if (k->swap_bytes != nullptr) {
            const KernelFunction f = k->swap_bytes;
            // The entry point's pointers have any alignment; SSE2's are swap_bytes_sse2's own tests'.
            if (k->pointer_alignment == 1) {
                all.push_back({k->name, 64, true, k->required_features, [f](void* d, const void*, std::size_t n) {
                                   f(static_cast<std::uint64_t*>(d), static_cast<std::uint32_t>(n));
                               }});
            }
        } else if (k->swap != nullptr) {
            const SwapFunction f = k->swap;
            all.push_back(
                {k->name, k->bits, true, k->required_features, [f](void* d, const void*, std::size_t n) { f(d, n); }});
        } else {
            // A copy kernel returns 0 on every path: the entry points return what it returns.
            const CopyFunction f = k->copy;
            all.push_back({k->name, k->bits, false, k->required_features, [f](void* d, const void* s, std::size_t n) {
                               ASSERT_EQ(f(d, s, n), 0) << "the kernel's return value";
                           }});
        }
    }
    const auto entry = [](const char* name, unsigned bits, void (*f)(void*, std::size_t)) {
        return Subject{name, bits, true, 0, [f](void* d, const void*, std::size_t n) { f(d, n); }};
    };
    const auto copying = [](const char* name, unsigned bits, int (*f)(void*, const void*, std::size_t)) {
        return Subject{name, bits, false, 0, [f](void* d, const void* s, std::size_t n) {
                           ASSERT_EQ(f(d, s, n), 0) << "a copy between separate buffers refused";
                       }};
    };
    // Called through their addresses, the library's functions; called by name in an optimised
    // build, the header's inline code for small counts as well.
    all.push_back(entry("bswap_swap16", 16, bswap_swap16));
    all.push_back(entry("bswap_swap32", 32, bswap_swap32));
    all.push_back(entry("bswap_swap64", 64, bswap_swap64));
    all.push_back(copying("bswap_copy16", 16, bswap_copy16));
    all.push_back(copying("bswap_copy32", 32, bswap_copy32));
    all.push_back(copying("bswap_copy64", 64, bswap_copy64));
    all.push_back(entry("bswap_swap16_by_name", 16, [](void* d, std::size_t n) { bswap_swap16(d, n); }));
    all.push_back(entry("bswap_swap32_by_name", 32, [](void* d, std::size_t n) { bswap_swap32(d, n); }));
    all.push_back(entry("bswap_swap64_by_name", 64, [](void* d, std::size_t n) { bswap_swap64(d, n); }));
    all.push_back(copying("bswap_copy16_by_name", 16,
                          [](void* d, const void* s, std::size_t n) { return bswap_copy16(d, s, n); }));
    all.push_back(copying("bswap_copy32_by_name", 32,
                          [](void* d, const void* s, std::size_t n) { return bswap_copy32(d, s, n); }));
    all.push_back(copying("bswap_copy64_by_name", 64,
                          [](void* d, const void* s, std::size_t n) { return bswap_copy64(d, s, n); }));
#ifdef BSWAP_TEST_AVX2_CALLERS
    const std::uint32_t avx2 = FEATURE_AVX2 | FEATURE_OS_YMM;
    all.push_back({"bswap_swap16_from_avx2_code", 16, true, avx2,
                   [](void* d, const void*, std::size_t n) { avx2_caller_swap16(d, n); }});
    all.push_back({"bswap_swap32_from_avx2_code", 32, true, avx2,
                   [](void* d, const void*, std::size_t n) { avx2_caller_swap32(d, n); }});
    all.push_back({"bswap_swap64_from_avx2_code", 64, true, avx2,
                   [](void* d, const void*, std::size_t n) { avx2_caller_swap64(d, n); }});
    all.push_back({"bswap_copy16_from_avx2_code", 16, false, avx2, [](void* d, const void* s, std::size_t n) {
                       ASSERT_EQ(avx2_caller_copy16(d, s, n), 0) << "a copy between separate buffers refused";
                   }});
    all.push_back({"bswap_copy32_from_avx2_code", 32, false, avx2, [](void* d, const void* s, std::size_t n) {
                       ASSERT_EQ(avx2_caller_copy32(d, s, n), 0) << "a copy between separate buffers refused";
                   }});
    all.push_back({"bswap_copy64_from_avx2_code", 64, false, avx2, [](void* d, const void* s, std::size_t n) {
                       ASSERT_EQ(avx2_caller_copy64(d, s, n), 0) << "a copy between separate buffers refused";
                   }});
#endif
    return all;
}

constexpr std::uint8_t GUARD = 0xA5;
constexpr std::size_t MARGIN = 128;  // guard bytes on each side of a range

// Pages of memory with PROT_NONE pages around them, so that any access beyond the pages faults.
class FencedPages {
public:
    explicit FencedPages(std::size_t bytes) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        size_ = (bytes + page_ - 1) / page_ * page_;
        void* p = mmap(nullptr, size_ + 2 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        base_ = static_cast<std::uint8_t*>(p);
        EXPECT_EQ(mprotect(base_ + page_, size_, PROT_READ | PROT_WRITE), 0);
    }
    ~FencedPages() { munmap(base_, size_ + 2 * page_); }
    FencedPages(const FencedPages&) = delete;
    FencedPages& operator=(const FencedPages&) = delete;
    std::uint8_t* begin() { return base_ + page_; }
    std::uint8_t* end() { return base_ + page_ + size_; }

private:
    std::size_t page_ = 0;
    std::size_t size_ = 0;
    std::uint8_t* base_ = nullptr;
};

std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
    RngState state;
    rng_init(state, seed);
    std::vector<std::uint8_t> bytes(n);
    for (std::uint8_t& b : bytes) {
        b = static_cast<std::uint8_t>(rng_next(state) >> 24);
    }
    return bytes;
}

// The oracle: byte k of each element takes byte (size - 1 - k), one byte at a time.
std::vector<std::uint8_t> reversed(const std::vector<std::uint8_t>& input, unsigned bits) {
    const std::size_t size = bits / 8;
    std::vector<std::uint8_t> out(input.size());
    for (std::size_t i = 0; i + size <= input.size(); i += size) {
        for (std::size_t k = 0; k < size; ++k) {
            out[i + k] = input[i + size - 1 - k];
        }
    }
    return out;
}

std::string hex_bytes(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "0x";
    for (std::size_t i = 0; i < n; ++i) {
        text += digits[p[i] >> 4];
        text += digits[p[i] & 15];
    }
    return text;
}

// Runs s over count elements, the destination at dst_at and the source at src_at (each a pointer
// into its own memory, with MARGIN guard bytes writable on each side unless fenced), and checks the
// result against the oracle, the source left alone and every guard byte untouched.
void check_one(const Subject& s, std::uint8_t* dst, std::uint8_t* src_storage, std::size_t count,
               const std::string& where) {
    const std::size_t bytes = count * s.bits / 8;
    const std::vector<std::uint8_t> input = random_bytes(bytes, static_cast<std::uint32_t>(count * 131 + bytes));
    std::uint8_t* src = s.in_place ? dst : src_storage;
    if (bytes > 0) {  // an empty vector's data() may be null, which memcpy must not get
        std::memcpy(src, input.data(), bytes);
    }
    s.run(dst, src, count);
    const std::vector<std::uint8_t> expected = reversed(input, s.bits);
    for (std::size_t i = 0; i < bytes; ++i) {
        if (dst[i] != expected[i]) {
            const std::size_t e = i / (s.bits / 8) * (s.bits / 8);
            FAIL() << s.name << " " << where << ": element " << e / (s.bits / 8) << " input "
                   << hex_bytes(input.data() + e, s.bits / 8) << ", expected "
                   << hex_bytes(expected.data() + e, s.bits / 8) << ", got " << hex_bytes(dst + e, s.bits / 8);
        }
    }
    if (!s.in_place) {
        ASSERT_TRUE(bytes == 0 || std::memcmp(src, input.data(), bytes) == 0)
            << s.name << " " << where << ": the source was written";
    }
}

class WidthsTest : public ::testing::TestWithParam<Subject> {
protected:
    void SetUp() override {
        const std::uint32_t missing = GetParam().required_features & ~cpu_features();
        if (missing != 0) {
            GTEST_SKIP() << GetParam().name << " cannot run here: it lacks " << feature_names(missing);
        }
    }
};

// Buffers with guard bytes around each range: catches a wrong shuffle mask, a head that overshoots
// the alignment or the end, a block or vector loop off by one, a tail skipped or misplaced, a copy
// that reads the destination or writes the source, and any write outside either range.
void check_guarded(const Subject& s, std::size_t count, std::size_t dst_offset, std::size_t src_offset) {
    const std::size_t bytes = count * s.bits / 8;
    std::vector<std::uint8_t> dst_memory(bytes + 2 * MARGIN + 64, GUARD);
    std::vector<std::uint8_t> src_memory(bytes + 2 * MARGIN + 64, GUARD);
    const auto aligned = [](std::vector<std::uint8_t>& m) {
        const auto a = reinterpret_cast<std::uintptr_t>(m.data() + MARGIN);
        return m.data() + MARGIN + ((64 - a % 64) % 64);
    };
    std::uint8_t* dst = aligned(dst_memory) + dst_offset;
    std::uint8_t* src = aligned(src_memory) + src_offset;
    const std::string where = "count " + std::to_string(count) + ", destination at byte " + std::to_string(dst_offset) +
                              (s.in_place ? "" : ", source at byte " + std::to_string(src_offset)) + " of a line";
    check_one(s, dst, src, count, where);
    for (std::uint8_t* p = dst_memory.data(); p < dst; ++p) {
        ASSERT_EQ(*p, GUARD) << s.name << " " << where << ": wrote " << (dst - p) << " bytes before the destination";
    }
    for (std::uint8_t* p = dst + bytes; p < dst_memory.data() + dst_memory.size(); ++p) {
        ASSERT_EQ(*p, GUARD) << s.name << " " << where << ": wrote byte " << (p - dst - bytes) << " past the end";
    }
}

TEST_P(WidthsTest, EveryByteOffsetOfDestinationAndSourceAndEveryCountUpToAFewHundred) {
    const Subject& s = GetParam();
    std::vector<std::size_t> counts;
    for (std::size_t c = 0; c <= 140; ++c) {
        counts.push_back(c);
    }
    for (std::size_t c = 141; c <= 400; c += 13) {
        counts.push_back(c);
    }
    // Around the largest array the header swaps in the caller's vectors (2 KiB), and the last
    // vector's overlap with the one before it at both ends of a vector's worth.
    const std::size_t size = s.bits / 8;
    for (const std::size_t bytes : {std::size_t{2048}, std::size_t{1024 + 32}, std::size_t{1024 + 64}}) {
        for (std::size_t c = bytes / size - 2; c <= bytes / size + 2; ++c) {
            counts.push_back(c);
        }
    }
    for (std::size_t offset = 0; offset < 64; ++offset) {
        for (std::size_t count : counts) {
            // The source's offset differs from the destination's, and covers 0-63 as well.
            check_guarded(s, count, offset, (offset * 37 + count) % 64);
            if (HasFatalFailure()) {
                return;
            }
        }
        check_guarded(s, 100003, offset, (offset + 1) % 64);
        if (HasFatalFailure()) {
            return;
        }
    }
}

// Random counts and offsets, seeded: what no table of chosen cases thought of.
TEST_P(WidthsTest, RandomCountsAndOffsets) {
    RngState state;
    rng_init(state, 0x5EED0023);
    for (int i = 0; i < 300; ++i) {
        const std::size_t count = rng_next(state) % 3000;
        check_guarded(GetParam(), count, rng_next(state) % 64, rng_next(state) % 64);
        if (HasFatalFailure()) {
            return;
        }
    }
}

// Arrays that end at an inaccessible page, and that start just after one: catches a vector load or
// store that reaches past either end of a range, which the guard bytes cannot show for a read.
TEST_P(WidthsTest, NothingBeyondEitherEndIsReadOrWritten) {
    const Subject& s = GetParam();
    const std::size_t size = s.bits / 8;
    for (std::size_t count = 0; count <= 300; count += (count < 70 ? 1 : 23)) {
        const std::size_t bytes = count * size;
        FencedPages dst_pages(bytes + 64);
        FencedPages src_pages(bytes + 64);
        for (std::size_t shift = 0; shift < 3; ++shift) {
            // At the end of its pages, at the start, and one byte in from the start.
            std::uint8_t* dst = shift == 0 ? dst_pages.end() - bytes : dst_pages.begin() + (shift - 1);
            std::uint8_t* src = shift == 0 ? src_pages.begin() + 1 : src_pages.end() - bytes;
            check_one(s, dst, src, count, "count " + std::to_string(count) + " at a fenced page");
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllKernelsAndEntryPoints, WidthsTest, ::testing::ValuesIn(subjects()),
                         [](const ::testing::TestParamInfo<Subject>& info) { return info.param.name; });

// Copies larger than the core's L2, where a core may switch kernels by size: through the entry
// points, against the oracle, at an odd offset of each pointer. Catches a size rule that runs a
// kernel of another width or placement, or one that names another kernel than it runs.
TEST(EntryPoints, CopiesPastTheCoresL2AreRightAndTheirKernelIsNamed) {
    const std::size_t l2 = cpu_identity().l2_bytes != 0 ? cpu_identity().l2_bytes : std::size_t{1} << 20;
    const auto subject = [](const std::string& name) {
        for (const Subject& s : subjects()) {
            if (s.name == name) {
                return s;
            }
        }
        throw std::logic_error("no subject " + name);
    };
    const struct {
        Subject subject;
        bswap_function function;
        const char* prefix;
    } cases[] = {{subject("bswap_copy16"), BSWAP_COPY16, "copy16_"},
                 {subject("bswap_copy32"), BSWAP_COPY32, "copy32_"},
                 {subject("bswap_copy64"), BSWAP_COPY64, "copy64_"}};
    for (const auto& c : cases) {
        const std::size_t count = 2 * l2 / (c.subject.bits / 8) + 5;
        check_guarded(c.subject, count, 3, 7);
        if (HasFatalFailure()) {
            return;
        }
        const std::string big = bswap_kernel_for(c.function, count);
        const std::string small = bswap_kernel_for(c.function, 100);
        EXPECT_EQ(big.rfind(c.prefix, 0), 0u) << big;
        EXPECT_EQ(small, bswap_kernel_of(c.function));
        const WidthChoice choice =
            choose_width_kernels(c.function, cpu_features(), cpu_identity(), std::getenv(KERNEL_OVERRIDE_VARIABLE));
        EXPECT_EQ(big, choice.for_bytes(count * c.subject.bits / 8).name);
    }
}

// Catches an overlap test that lets a partly overlapping copy run (its output would depend on the
// kernel's order of loads and stores), one that refuses the same buffer, which is documented to
// swap in place, or a count of 0, and one that writes before refusing.
TEST(Copies, PartialOverlapIsRefusedAndNothingWrittenTheSameBufferSwapsInPlace) {
    using Copy = int (*)(void*, const void*, std::size_t);
    // Through the library's addresses, and by name (the header's inline code for small counts).
    struct Row {
        Copy copy;
        std::size_t size;
        std::size_t count;
    };
    std::vector<Row> copies = {
        {bswap_copy16, 2, 100},
        {bswap_copy32, 4, 100},
        {bswap_copy64, 8, 100},
        {[](void* d, const void* s, std::size_t n) { return bswap_copy16(d, s, n); }, 2, 8},
        {[](void* d, const void* s, std::size_t n) { return bswap_copy32(d, s, n); }, 4, 4},
        {[](void* d, const void* s, std::size_t n) { return bswap_copy64(d, s, n); }, 8, 2},
        {[](void* d, const void* s, std::size_t n) { return bswap_copy64(d, s, n); }, 8, 100},
    };
#ifdef BSWAP_TEST_AVX2_CALLERS
    // From code built for AVX2, arrays the header swaps in the caller's vectors.
    if ((cpu_features() & (FEATURE_AVX2 | FEATURE_OS_YMM)) == (FEATURE_AVX2 | FEATURE_OS_YMM)) {
        copies.push_back({avx2_caller_copy16, 2, 500});
        // 40 bytes: two vectors that overlap, in place each read before the other is written.
        copies.push_back({avx2_caller_copy16, 2, 20});
        copies.push_back({avx2_caller_copy32, 4, 33});
        copies.push_back({avx2_caller_copy64, 8, 256});
    }
#endif
    for (const auto& c : copies) {
        const std::size_t count = c.count;
        const std::size_t length = count * c.size;
        // Room for a range either side of the source's.
        const std::size_t start = 1024 + length;
        std::vector<std::uint8_t> memory = random_bytes(start + 2 * length + 1024, 7);
        const std::vector<std::uint8_t> before = memory;
        std::uint8_t* base = memory.data() + start;
        for (const std::ptrdiff_t shift : {std::ptrdiff_t{1}, std::ptrdiff_t(c.size), std::ptrdiff_t(length - 1),
                                           -std::ptrdiff_t{1}, -std::ptrdiff_t(length - 1)}) {
            EXPECT_EQ(c.copy(base + shift, base, count), -1)
                << c.size * 8 << "-bit copy of " << count << ", destination at " << shift;
            EXPECT_EQ(memory, before) << c.size * 8 << "-bit copy of " << count << ", destination at " << shift
                                      << ": refused but wrote";
        }
        // Adjacent ranges do not overlap, and a count of 0 overlaps nothing.
        EXPECT_EQ(c.copy(base + length, base, count), 0) << c.size * 8 << "-bit copy of " << count;
        EXPECT_EQ(c.copy(base - length, base, count), 0) << c.size * 8 << "-bit copy of " << count;
        EXPECT_EQ(c.copy(base + 1, base, 0), 0) << c.size * 8 << "-bit copy of " << count;
        // The same buffer: in place.
        memory = before;
        EXPECT_EQ(c.copy(base, base, count), 0) << c.size * 8 << "-bit copy of " << count;
        const std::vector<std::uint8_t> range(before.begin() + static_cast<std::ptrdiff_t>(start),
                                              before.begin() + static_cast<std::ptrdiff_t>(start + length));
        EXPECT_EQ(std::vector<std::uint8_t>(base, base + length), reversed(range, static_cast<unsigned>(c.size * 8)));
        // A count whose size overflows the address space, or passes half of it, even in place: no
        // such array exists.
        EXPECT_EQ(c.copy(base, base + 1, SIZE_MAX / 2 + 1), -1);
        EXPECT_EQ(c.copy(base, base, SIZE_MAX / 2 / c.size + 1), -1);
        EXPECT_EQ(c.copy(base + 4096, base, SIZE_MAX / 2 / c.size + 1), -1);
    }
}

// Catches a query that answers for another function, or crashes on a value outside the enum.
TEST(KernelOf, NamesAKernelOfEachFunctionsWidthAndPlacementAndNullForOthers) {
    const struct {
        bswap_function function;
        const char* prefix;
    } cases[] = {{BSWAP_SWAP16, "swap16_"}, {BSWAP_SWAP32, "swap32_"}, {BSWAP_SWAP64, "swap_bytes_"},
                 {BSWAP_COPY16, "copy16_"}, {BSWAP_COPY32, "copy32_"}, {BSWAP_COPY64, "copy64_"}};
    for (const auto& c : cases) {
        const char* name = bswap_kernel_of(c.function);
        ASSERT_NE(name, nullptr) << c.prefix;
        EXPECT_EQ(std::string(name).rfind(c.prefix, 0), 0u) << name;
    }
    EXPECT_STREQ(bswap_kernel_of(BSWAP_SWAP64), bswap_kernel_name());
    EXPECT_EQ(bswap_kernel_of(static_cast<bswap_function>(6)), nullptr);
}

// Catches a header whose version was not moved with the project's.
TEST(Version, TheHeaderSaysTheProjectsVersion) {
    EXPECT_STREQ(BSWAP_VERSION_STRING, BSWAP_PROJECT_VERSION);
    EXPECT_EQ(std::to_string(BSWAP_VERSION_MAJOR) + "." + std::to_string(BSWAP_VERSION_MINOR) + "." +
                  std::to_string(BSWAP_VERSION_PATCH),
              BSWAP_PROJECT_VERSION);
    static_assert(BSWAP_VERSION == ((BSWAP_VERSION_MAJOR << 16) | (BSWAP_VERSION_MINOR << 8) | BSWAP_VERSION_PATCH));
}

}  // namespace
