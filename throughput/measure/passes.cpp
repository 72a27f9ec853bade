/*
 * Builds the lists of passes that the suite times, pairing each function with the facts needed to
 * sample and check it, such as its vector width, placement and entry function. all_passes and
 * width_passes filter the kernel table by the CPU's features, then add entry points, compiled
 * loops and, for the widths, Highway's loops. copy_candidates and outofplace_copy_candidates list
 * the copies that can serve as a limit. Small adapters turn a pass's count of 64-bit words into
 * the pointers and element counts the library takes. Widths that no table gives are read from
 * machine code through widest_vector_in.
 */
#include "throughput/measure/passes.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <utility>

#include "bswap/bswap.h"
#include "support/objdump_listing.hpp"
#include "throughput/measure/entry_regions.hpp"
#include "throughput/measure/memcpy_pass.hpp"
#if BSWAP_HAVE_HIGHWAY
#include "throughput/measure/highway_passes.hpp"
#endif

#if BSWAP_EXTRA_WORK_PERCENT > 0
#include <array>
#include <utility>

namespace {

// A build for showing that a comparison finds a small change in real code: every kernel's pass does
// this many percent more work, swapping a leading stretch of its array twice more, which leaves the
// result as it was. The limit stays as it is.
constexpr std::size_t MAX_KERNELS = 16;
// The kernel behind each instance of with_extra_work, by its index I. A KernelFunction has no
// argument for a context, so the wrapper finds its kernel here, and the slot must be filled before
// the wrapper runs.
std::array<KernelFunction, MAX_KERNELS> plain_kernels{};

template <std::size_t I>
void with_extra_work(std::uint64_t* elements, std::uint32_t count) {
    // Divided by 200, not 100, because the stretch is swapped twice: at 4 percent of 1000
    // elements, extra is 20, and two swaps of 20 add 40 elements of work. The product is taken in
    // 64 bits so that a large count does not wrap. The division rounds down, so 49 elements at 4
    // percent get no extra work.
    const auto extra = static_cast<std::uint32_t>(std::uint64_t{count} * BSWAP_EXTRA_WORK_PERCENT / 200);
    plain_kernels[I](elements, count);
    plain_kernels[I](elements, extra);
    plain_kernels[I](elements, extra);
}

// Expands the index pack into one wrapper per index, so that slot i holds with_extra_work<i>, the
// instance that reads plain_kernels[i].
template <std::size_t... I>
constexpr std::array<KernelFunction, MAX_KERNELS> extra_work_passes(std::index_sequence<I...>) {
    return {with_extra_work<I>...};
}

// Stores the kernel in slot i and returns the wrapper that reads that slot. at() throws for an i
// of MAX_KERNELS or more, before passes[i] could read past the end. Each kernel needs an i of its
// own: a second call with the same i would change what the first caller's wrapper runs.
KernelFunction with_extra_work_of(std::size_t i, KernelFunction kernel) {
    static constexpr auto passes = extra_work_passes(std::make_index_sequence<MAX_KERNELS>());
    plain_kernels.at(i) = kernel;
    return passes[i];
}

}  // namespace
#endif

void entry_point_pass(std::uint64_t* elements, std::uint32_t count) {
    bswap_swap_bytes(elements, count);
}

// The entry points take elements; a pass gets 64-bit words, the source after the destination.
void entry_swap16_pass(std::uint64_t* buffer, std::uint32_t words) {
    // A 64-bit word holds four 16-bit elements, so 100 words are 400 elements. The count is
    // widened before the product, which in 32 bits would wrap from 2^30 words on.
    bswap_swap16(buffer, std::size_t{words} * 4);
}
void entry_swap32_pass(std::uint64_t* buffer, std::uint32_t words) {
    bswap_swap32(buffer, std::size_t{words} * 2);
}
void entry_copy16_pass(std::uint64_t* buffer, std::uint32_t words) {
    // The source begins right after the destination's last word, so the buffer must hold twice
    // `words`.
    bswap_copy16(buffer, buffer + words, std::size_t{words} * 4);
}
void entry_copy32_pass(std::uint64_t* buffer, std::uint32_t words) {
    bswap_copy32(buffer, buffer + words, std::size_t{words} * 2);
}
void entry_copy64_pass(std::uint64_t* buffer, std::uint32_t words) {
    bswap_copy64(buffer, buffer + words, words);
}

void entry_swap16_unaligned_pass(std::uint64_t* buffer, std::uint32_t words) {
    // Leaving out one element makes room for the shift, as long as the offset is no larger than an
    // element: 8 words give 31 elements, or 62 of the 64 bytes. `words` must be at least 1,
    // because the subtraction is unsigned and would wrap at 0.
    bswap_swap16(at_offset(buffer), std::size_t{words} * 4 - 1);
}
void entry_swap32_unaligned_pass(std::uint64_t* buffer, std::uint32_t words) {
    bswap_swap32(at_offset(buffer), std::size_t{words} * 2 - 1);
}
void entry_swap64_unaligned_pass(std::uint64_t* buffer, std::uint32_t words) {
    bswap_swap64(at_offset(buffer), std::size_t{words} - 1);
}
void entry_copy16_unaligned_pass(std::uint64_t* buffer, std::uint32_t words) {
    // The offset is applied to each half separately, so the source stays exactly `words` * 8 bytes
    // after the destination, as in the aligned pass. The element left out keeps the shifted
    // destination from running into the source's half.
    bswap_copy16(at_offset(buffer), at_offset(buffer + words), std::size_t{words} * 4 - 1);
}
void entry_copy32_unaligned_pass(std::uint64_t* buffer, std::uint32_t words) {
    bswap_copy32(at_offset(buffer), at_offset(buffer + words), std::size_t{words} * 2 - 1);
}
void entry_copy64_unaligned_pass(std::uint64_t* buffer, std::uint32_t words) {
    bswap_copy64(at_offset(buffer), at_offset(buffer + words), std::size_t{words} - 1);
}

unsigned level_vector_bytes(Level level) {
    // 16 is the floor: a smaller register_bytes comes out as 16, while 32 and 64 pass through.
    return std::max(16u, level_row(level).register_bytes);
}

unsigned widest_vector_in(std::string_view listing) {
    // Looks for the widest name first, so a listing with both zmm and ymm registers gives 64, and
    // a single mention is enough. The percent sign is that of AT&T syntax, objdump's default on
    // x86.
    if (listing.find("%zmm") != std::string_view::npos) {
        return 64;
    }
    // An empty listing ends up here too and gives 16, so a caller that must tell failure from
    // narrow code has to test the listing beforehand.
    return listing.find("%ymm") != std::string_view::npos ? 32 : 16;
}

unsigned pass_vector_bytes(const Pass& pass, std::size_t bytes) {
    // Without an entry function the width was fixed when the pass was built. An entry point's
    // width depends on the kernel the library picks for this many elements, so it is looked up
    // below.
    if (pass.entry_function < 0) {
        return pass.vector_bytes;
    }
    // Counts elements of the pass's own width: 4096 bytes are 2048 elements at 16 bits and 512 at
    // 64 bits.
    const std::size_t elements = bytes / (pass.element_bits / 8);
    const char* name = bswap_kernel_for(static_cast<bswap_function>(pass.entry_function), elements);
    const KernelInfo* kernel = name != nullptr ? find_kernel(name) : nullptr;
    // 16 also covers a size for which the library names no kernel and a name that the table does
    // not hold.
    return kernel != nullptr ? level_vector_bytes(kernel->level) : 16;
}

// A compiler picks its loops' vector width by its tuning, not only by what the CPU has (g++
// -march=native gave zmm loops on a Zen 5 and ymm ones on an Ice Lake-SP): read it back from this
// binary's machine code, or where that cannot be read, assume the widest the flags allow.
unsigned compiled_vector_bytes(const char* symbol) {
    const Outcome<std::string> listing = disassemble("/proc/self/exe", symbol);
    // objdump puts a tab between an address and its instruction, so output without one has headers
    // at most and no code. Without this test widest_vector_in would report 16 for it instead of
    // the assumed width.
    if (!listing || listing->find('\t') == std::string::npos) {
        return compiler_loops_widest_allowed;
    }
    return widest_vector_in(*listing);
}

namespace {

#if BSWAP_HAVE_HIGHWAY
// Highway's AVX3 targets (and AVX10's) run 512-bit vectors, its AVX2 target 256-bit ones.
unsigned highway_vector_bytes() {
    const std::string_view target = highway_target();
    // rfind from position 0 can match only at the start, which makes it a prefix test: AVX3_ZEN4
    // counts as AVX3.
    if (target.rfind("AVX3", 0) == 0 || target.rfind("AVX10", 0) == 0) {
        return 64;
    }
    // AVX2 is compared whole; a target that matches none of these names counts as 16 bytes.
    return target == "AVX2" ? 32 : 16;
}
#endif

}  // namespace

extern "C" {
// Pastes the level into five symbol names: BSWAP_WIDTH_PASSES(avx2) declares pass_swap16_avx2 to
// pass_copy64_avx2. The C linkage around it keeps the names unmangled, so that they match the
// assembly's symbols. There is no swap64 among them because all_passes takes the 64-bit in-place
// kernels' functions from the kernel table.
#define BSWAP_WIDTH_PASSES(level)                            \
    void pass_swap16_##level(std::uint64_t*, std::uint32_t); \
    void pass_swap32_##level(std::uint64_t*, std::uint32_t); \
    void pass_copy16_##level(std::uint64_t*, std::uint32_t); \
    void pass_copy32_##level(std::uint64_t*, std::uint32_t); \
    void pass_copy64_##level(std::uint64_t*, std::uint32_t);
BSWAP_WIDTH_PASSES(scalar)
BSWAP_WIDTH_PASSES(ssse3)
BSWAP_WIDTH_PASSES(avx2)
BSWAP_WIDTH_PASSES(avx512)
#undef BSWAP_WIDTH_PASSES
#define BSWAP_STREAMING_PASSES(level)                                 \
    void pass_copy16_##level##_stream(std::uint64_t*, std::uint32_t); \
    void pass_copy32_##level##_stream(std::uint64_t*, std::uint32_t); \
    void pass_copy64_##level##_stream(std::uint64_t*, std::uint32_t);
BSWAP_STREAMING_PASSES(ssse3)
BSWAP_STREAMING_PASSES(avx2)
BSWAP_STREAMING_PASSES(avx512)
#undef BSWAP_STREAMING_PASSES
}

namespace {

// Each width kernel's pass (width_passes.S), by the kernel's name.
KernelFunction pass_of(std::string_view kernel) {
    // The keys must be spelled exactly as the kernel table's names, since add_family_passes looks
    // them up by kernel->name.
    static const std::pair<std::string_view, KernelFunction> table[] = {
        {"swap16_scalar", pass_swap16_scalar},
        {"swap16_ssse3", pass_swap16_ssse3},
        {"swap16_avx2", pass_swap16_avx2},
        {"swap16_avx512", pass_swap16_avx512},
        {"swap32_scalar", pass_swap32_scalar},
        {"swap32_ssse3", pass_swap32_ssse3},
        {"swap32_avx2", pass_swap32_avx2},
        {"swap32_avx512", pass_swap32_avx512},
        {"copy16_scalar", pass_copy16_scalar},
        {"copy16_ssse3", pass_copy16_ssse3},
        {"copy16_avx2", pass_copy16_avx2},
        {"copy16_avx512", pass_copy16_avx512},
        {"copy32_scalar", pass_copy32_scalar},
        {"copy32_ssse3", pass_copy32_ssse3},
        {"copy32_avx2", pass_copy32_avx2},
        {"copy32_avx512", pass_copy32_avx512},
        {"copy64_scalar", pass_copy64_scalar},
        {"copy64_ssse3", pass_copy64_ssse3},
        {"copy64_avx2", pass_copy64_avx2},
        {"copy64_avx512", pass_copy64_avx512},
        {"copy16_ssse3_stream", pass_copy16_ssse3_stream},
        {"copy16_avx2_stream", pass_copy16_avx2_stream},
        {"copy16_avx512_stream", pass_copy16_avx512_stream},
        {"copy32_ssse3_stream", pass_copy32_ssse3_stream},
        {"copy32_avx2_stream", pass_copy32_avx2_stream},
        {"copy32_avx512_stream", pass_copy32_avx512_stream},
        {"copy64_ssse3_stream", pass_copy64_ssse3_stream},
        {"copy64_avx2_stream", pass_copy64_avx2_stream},
        {"copy64_avx512_stream", pass_copy64_avx512_stream},
    };
    for (const auto& [name, pass] : table) {
        if (name == kernel) {
            return pass;
        }
    }
    // add_family_passes puts the result straight into Pass::run, so a new width kernel needs its
    // line in the table above or its pass has no function to call.
    return nullptr;
}

}  // namespace

Pass outofplace_copy_pass(const CpuInfo& cpu) {
    // The widest move found for the in-place copies also decides here, as both kinds of copy need
    // the same vector registers.
    const unsigned width = inplace_copy_vector_bytes(cpu.features);
    const KernelFunction run = width == 64   ? outofplace_copy_64x4
                               : width == 32 ? outofplace_copy_32x4
                                             : outofplace_copy_16x4;
    // The name is the limit's fixed one, whichever width runs. The last value says that the data
    // must come out unreversed.
    Pass pass{results_format::pass::OUTOFPLACE_LIMIT, run, nullptr, false};
    pass.in_place = false;
    pass.vector_bytes = width;
    return pass;
}

std::vector<Pass> outofplace_copy_candidates(const CpuInfo& cpu) {
    const unsigned widest = inplace_copy_vector_bytes(cpu.features);
    // The byte counts do two jobs: they filter the list below and become each pass's vector_bytes.
    // memcpy's is found at run time, since the library chooses its code by the CPU.
    const struct {
        const char* name;
        KernelFunction run;
        unsigned bytes;
    } copies[] = {{"outofplace_copy_64x4", outofplace_copy_64x4, 64},
                  {"outofplace_copy_64x4_stream", outofplace_copy_64x4_stream, 64},
                  {"outofplace_copy_32x4", outofplace_copy_32x4, 32},
                  {"outofplace_copy_32x4_stream", outofplace_copy_32x4_stream, 32},
                  {"outofplace_copy_16x4", outofplace_copy_16x4, 16},
                  {"outofplace_copy_16x4_stream", outofplace_copy_16x4_stream, 16},
                  // Sampled with the rows of the width its code uses, so that no zmm code of its
                  // runs beside a narrower row.
                  {MEMCPY_PASS, outofplace_memcpy, memcpy_vector_bytes(widest)}};
    std::vector<Pass> candidates;
    for (const auto& c : copies) {
        // Drops the copies too wide for this CPU: with `widest` at 32, the two 64-byte ones go and
        // four copies and memcpy stay. memcpy passes this test on any CPU, because
        // memcpy_vector_bytes returns no more than `widest`.
        if (c.bytes <= widest) {
            Pass pass{c.name, c.run, nullptr, false};
            pass.in_place = false;
            pass.vector_bytes = c.bytes;
            candidates.push_back(pass);
        }
    }
    return candidates;
}

namespace {

// One width and placement's passes besides its kernels: the entry point's, aligned and not, the
// compiler's loop and Highway's.
struct WidthFamily {
    unsigned bits;
    bool in_place;
    // Also the stem of the unaligned pass's name, so it is set even where entry_pass is nullptr.
    const char* entry;
    KernelFunction entry_pass;  // nullptr: the suite's own rows have it (bswap_swap_bytes)
    // Must not be nullptr: add_family_passes adds this pass without a test.
    KernelFunction unaligned_pass;
    // Both the pass's name and the symbol that compiled_vector_bytes looks up in the binary, so
    // the two must stay the same.
    const char* compiler;
    KernelFunction compiler_pass;  // nullptr: the suite's own rows have it (compiler_bswap64)
    const char* highway;
    KernelFunction highway_pass;  // nullptr: built without Highway
    // Selects the family's kernels in each level and the timed regions of its entry point.
    bswap_function function;
};

const std::vector<WidthFamily>& width_families() {
#if BSWAP_HAVE_HIGHWAY
// Expands to two initializers, for the fields highway and highway_pass.
#define BSWAP_HIGHWAY(name) #name, name
#else
// The function is not mentioned in a build without Highway, where its header is not included. The
// nullptr makes add_family_passes skip the pass.
#define BSWAP_HIGHWAY(name) #name, nullptr
#endif
    static const std::vector<WidthFamily> families = {
        {16, true, "bswap_swap16", entry_swap16_pass, entry_swap16_unaligned_pass, "compiler_swap16", compiler_swap16,
         BSWAP_HIGHWAY(highway_swap16), BSWAP_SWAP16},
        {32, true, "bswap_swap32", entry_swap32_pass, entry_swap32_unaligned_pass, "compiler_swap32", compiler_swap32,
         BSWAP_HIGHWAY(highway_swap32), BSWAP_SWAP32},
        {64, true, "bswap_swap64", nullptr, entry_swap64_unaligned_pass, nullptr, nullptr,
         BSWAP_HIGHWAY(highway_swap64), BSWAP_SWAP64},
        {16, false, "bswap_copy16", entry_copy16_pass, entry_copy16_unaligned_pass, "compiler_copy16", compiler_copy16,
         BSWAP_HIGHWAY(highway_copy16), BSWAP_COPY16},
        {32, false, "bswap_copy32", entry_copy32_pass, entry_copy32_unaligned_pass, "compiler_copy32", compiler_copy32,
         BSWAP_HIGHWAY(highway_copy32), BSWAP_COPY32},
        {64, false, "bswap_copy64", entry_copy64_pass, entry_copy64_unaligned_pass, "compiler_copy64", compiler_copy64,
         BSWAP_HIGHWAY(highway_copy64), BSWAP_COPY64},
    };
#undef BSWAP_HIGHWAY
    return families;
}

// A family's passes: each kernel of its width this CPU runs, then the entry point's, the
// compiler's loop and Highway's.
void add_family_passes(const WidthFamily& f, const CpuInfo& cpu, std::vector<Pass>& passes) {
    // Appends a pass with the family's width and placement. Fields that few passes need are set
    // through passes.back() after the call, so they have to be set before the next add.
    const auto add = [&](const std::string& name, KernelFunction run, const KernelInfo* kernel, unsigned vector_bytes) {
        // The kernel field stays nullptr, as it is meant for in-place 64-bit kernels; this
        // family's kernel goes into width_kernel.
        Pass pass{name, run, nullptr, true};
        pass.element_bits = f.bits;
        pass.in_place = f.in_place;
        pass.width_kernel = kernel;
        pass.vector_bytes = vector_bytes;
        passes.push_back(pass);
    };
    for (const KernelLevel& level : kernel_levels()) {
        // The 64-bit in-place family gets no kernels here, because all_passes lists them from
        // swap_bytes.
        const KernelInfo* kernel = f.function != BSWAP_SWAP64 ? level.kernel(f.function) : nullptr;
        if (kernel != nullptr && runnable(*kernel, cpu.features)) {
            add(kernel->name, pass_of(kernel->name), kernel, level_vector_bytes(level.level));
        }
    }
    // The streaming copies after the others, each level's in the table's order.
    for (const KernelLevel& level : kernel_levels()) {
        const KernelInfo* kernel = f.function != BSWAP_SWAP64 ? level.streaming_kernel(f.function) : nullptr;
        if (kernel != nullptr && runnable(*kernel, cpu.features)) {
            add(kernel->name, pass_of(kernel->name), kernel, level_vector_bytes(level.level));
        }
    }
    if (f.entry_pass != nullptr) {
        // The 16 does not decide how an entry point is sampled: with entry_function set,
        // pass_vector_bytes asks which kernel runs at the given size.
        add(f.entry, f.entry_pass, nullptr, 16);
        passes.back().entry_function = f.function;
        passes.back().region = entry_region(f.function);
    }
    add(std::string(f.entry) + UNALIGNED_SUFFIX, f.unaligned_pass, nullptr, 16);
    // Records the shift that the pass itself applies through at_offset. Both use the same
    // constant, so whoever reads the field finds the data where the pass works on it.
    passes.back().byte_offset = UNALIGNED_OFFSET;
    passes.back().entry_function = f.function;
    passes.back().region = entry_unaligned_region(f.function);
    if (f.compiler_pass != nullptr) {
        add(f.compiler, f.compiler_pass, nullptr, compiled_vector_bytes(f.compiler));
    }
    if (f.highway_pass != nullptr) {
#if BSWAP_HAVE_HIGHWAY
        // highway_vector_bytes is defined only in a build with Highway, so the run-time test above
        // is not enough and the call has to be compiled out as well.
        add(f.highway, f.highway_pass, nullptr, highway_vector_bytes());
#endif
    }
}

}  // namespace

std::vector<Pass> width_passes(const CpuInfo& cpu) {
    std::vector<Pass> passes;
    for (const WidthFamily& f : width_families()) {
        add_family_passes(f, cpu, passes);
    }
    return passes;
}

const std::vector<CopyVariant>& copy_variants() {
    // Each variant's needs follow its instructions: a plain zmm move takes AVX512F, but PSHUFB on
    // zmm registers belongs to AVX512BW, and on xmm registers to SSSE3 rather than SSE2. The table
    // is static because copy_candidates keeps pointers into it while it sorts.
    static const std::vector<CopyVariant> variants = {
        {"inplace_copy_16x2", inplace_copy_16x2, 16, 2, FEATURE_SSE2, false},
        {"inplace_copy_16x4", inplace_copy_16x4, 16, 4, FEATURE_SSE2, false},
        {"inplace_copy_16x8", inplace_copy_16x8, 16, 8, FEATURE_SSE2, false},
        {"inplace_copy_32x2", inplace_copy_32x2, 32, 2, NEEDS_AVX2, false},
        {"inplace_copy_32x4", inplace_copy_32x4, 32, 4, NEEDS_AVX2, false},
        {"inplace_copy_32x8", inplace_copy_32x8, 32, 8, NEEDS_AVX2, false},
        {"inplace_copy_64x2", inplace_copy_64x2, 64, 2, NEEDS_AVX512F, false},
        {"inplace_copy_64x4", inplace_copy_64x4, 64, 4, NEEDS_AVX512F, false},
        {"inplace_copy_64x8", inplace_copy_64x8, 64, 8, NEEDS_AVX512F, false},
        {"inplace_copy_16x8_pshufb", inplace_copy_16x8_pshufb, 16, 8, FEATURE_SSSE3, true},
        {"inplace_copy_32x8_pshufb", inplace_copy_32x8_pshufb, 32, 8, NEEDS_AVX2, true},
        {"inplace_copy_64x8_pshufb", inplace_copy_64x8_pshufb, 64, 8, NEEDS_AVX512BW, true},
    };
    return variants;
}

unsigned inplace_copy_vector_bytes(std::uint32_t features) {
    // 16 is also the answer when no variant's needs are met, so callers get a usable width in any
    // case.
    unsigned widest = 16;
    for (const CopyVariant& copy : copy_variants()) {
        if (has_features(features, copy.needs)) {
            widest = std::max(widest, copy.vector_bytes);
        }
    }
    return widest;
}

Pass inplace_copy_pass(const CpuInfo& cpu) {
    const unsigned width = inplace_copy_vector_bytes(cpu.features);
    // Starts as the 16-byte copy, which matches Pass's default vector_bytes, so the pass is
    // complete even if the loop finds nothing.
    Pass pass{"inplace_copy", inplace_copy_16x4, nullptr, false};
    for (const CopyVariant& copy : copy_variants()) {
        // At a width of 32 this skips inplace_copy_32x2 for its unrolling and stops at
        // inplace_copy_32x4. The name stays "inplace_copy" whichever variant is chosen.
        if (copy.vector_bytes == width && copy.vectors_per_iteration == 4 && !copy.shuffles) {
            pass.run = copy.run;
            pass.vector_bytes = width;
            break;
        }
    }
    return pass;
}

std::vector<Pass> copy_candidates(const CpuInfo& cpu) {
    // In order of preference, for near-ties: the default limit first, then the other unrollings of
    // its width, then its shuffling copy, then the narrower widths the same way.
    std::vector<const CopyVariant*> runnable;
    for (const CopyVariant& copy : copy_variants()) {
        if (has_features(cpu.features, copy.needs)) {
            // Pointers are collected so that the sort below leaves the shared table in its own
            // order.
            runnable.push_back(&copy);
        }
    }
    const auto rank = [](const CopyVariant* v) {
        // Four vectors per iteration become 0 and so come before 2 and 8, which keep their
        // numbers.
        const unsigned unrolling = v->vectors_per_iteration == 4 ? 0 : v->vectors_per_iteration;
        // Tuples compare from left to right. The negated width puts the widest first, and false
        // sorts before true, so plain copies come before shuffling ones. At 32 bytes the order is
        // 32x4, 32x2, 32x8 and then 32x8_pshufb.
        return std::make_tuple(-static_cast<int>(v->vector_bytes), v->shuffles, unrolling);
    };
    std::stable_sort(runnable.begin(), runnable.end(),
                     [&](const CopyVariant* a, const CopyVariant* b) { return rank(a) < rank(b); });
    std::vector<Pass> candidates;
    for (const CopyVariant* copy : runnable) {
        candidates.push_back({copy->name, copy->run, nullptr, false});
        candidates.back().vector_bytes = copy->vector_bytes;
    }
    return candidates;
}

std::vector<Pass> all_passes(const CpuInfo& cpu) {
    std::vector<Pass> passes;
    for (const KernelLevel& level : kernel_levels()) {
        const KernelInfo& kernel = level.swap_bytes;
        if (runnable(kernel, cpu.features)) {
            // The pass keeps the address of the table's entry, so the table must outlive the
            // passes.
            passes.push_back({kernel.name, kernel.swap_bytes, &kernel, true});
            passes.back().vector_bytes = level_vector_bytes(level.level);
#if BSWAP_EXTRA_WORK_PERCENT > 0
            // The list holds nothing but kernels so far, so its last index counts them from 0 and
            // gives each a slot of its own in plain_kernels. A pass added before this loop would
            // shift those slots.
            passes.back().run = with_extra_work_of(passes.size() - 1, kernel.swap_bytes);
#endif
        }
    }
    // Not given the extra work of a sensitivity build: it shows which kernel a program gets.
    passes.push_back({ENTRY_POINT_PASS, entry_point_pass, nullptr, true});
    // vector_bytes keeps its default, since pass_vector_bytes goes by entry_function here.
    passes.back().entry_function = BSWAP_SWAP64;
    passes.back().region = entry_region(BSWAP_SWAP64);
    passes.push_back(inplace_copy_pass(cpu));
    passes.push_back({"compiler_bswap64", compiler_bswap64, nullptr, true});
    // The text has to be the function's symbol, since it is looked up in the running binary.
    passes.back().vector_bytes = compiled_vector_bytes("compiler_bswap64");
    const KernelInfo& avx2 = level_row(Level::avx2).swap_bytes;
    // Both conditions count: the pass itself runs AVX2 code, and the copy that runs before it
    // needs AVX512F.
    if (runnable(avx2, cpu.features) && has_features(cpu.features, NEEDS_AVX512F)) {
        Pass after{AFTER_ZMM_PASS, avx2.swap_bytes, nullptr, true};
        after.before = inplace_copy_64x4;
        // 64 although the timed kernel is the AVX2 one: zmm code runs before each region, so the
        // pass has to be sampled with the zmm rows, away from the narrower code it could slow.
        after.vector_bytes = 64;
        passes.push_back(after);
    }
    return passes;
}

std::string unsupported_kernels(const CpuInfo& cpu) {
    std::string text;
    for (const KernelLevel& level : kernel_levels()) {
        const KernelInfo& kernel = level.swap_bytes;
        if (!runnable(kernel, cpu.features)) {
            // The separator goes in front of each entry but the first, so the text neither starts
            // nor ends with one.
            text += (text.empty() ? "" : "; ") + std::string(kernel.name) + ": " +
                    missing_features(kernel.required_features, cpu.features);
        }
    }
    return text;
}
