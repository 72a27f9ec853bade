/*
 * Turns one static table of loops, a row per element width and placement, into the Pass entries
 * the suite runs. Both list builders walk that table and hand each row to one helper, which
 * composes the entry and looks up its vector width by symbol name. The merging function then
 * places the out-of-line clang++ entries among a caller's passes by width and placement. Without
 * clang++ in the build its table slots are null, so those entries drop out and the merge returns
 * its input unchanged.
 */
#include "throughput/measure/loop_passes.hpp"

#include <string>

namespace {

// One width and placement's loops: the build's compiler's and clang++'s, each out of line and
// inlined in a region.
struct LoopFamily {
    unsigned bits;
    bool in_place;
    const char* loop;  // "swap16": after the compiler's prefix
    KernelFunction run;
    RegionFunction inlined;
    KernelFunction clang_run;  // nullptr: no clang++ in the build
    RegionFunction clang_inlined;
};

// Built once, on the first call; the row order here is the order of both lists made from it.
const std::vector<LoopFamily>& loop_families() {
#if BSWAP_HAVE_CLANG_LOOPS
// Fills the last two fields of a row together, so they are either both set or both null.
#define BSWAP_CLANG(loop) compiler_clang_##loop, compiler_clang_inlined_##loop##_region
#else
#define BSWAP_CLANG(loop) nullptr, nullptr
#endif
    static const std::vector<LoopFamily> families = {
        {64, true, "bswap64", compiler_bswap64, compiler_inlined_bswap64_region, BSWAP_CLANG(bswap64)},
        {16, true, "swap16", compiler_swap16, compiler_inlined_swap16_region, BSWAP_CLANG(swap16)},
        {32, true, "swap32", compiler_swap32, compiler_inlined_swap32_region, BSWAP_CLANG(swap32)},
        {16, false, "copy16", compiler_copy16, compiler_inlined_copy16_region, BSWAP_CLANG(copy16)},
        {32, false, "copy32", compiler_copy32, compiler_inlined_copy32_region, BSWAP_CLANG(copy32)},
        {64, false, "copy64", compiler_copy64, compiler_inlined_copy64_region, BSWAP_CLANG(copy64)},
    };
#undef BSWAP_CLANG
    return families;
}

// A loop pass named `name`, its vector width read back from the machine code of `symbol`.
Pass loop_pass(const LoopFamily& f, const std::string& name, KernelFunction run, RegionFunction region) {
    Pass pass{name, run, nullptr, true};
    pass.element_bits = f.bits;
    pass.in_place = f.in_place;
    pass.region = region;
    // With a region, the loop that counts is the copy inlined there, so its symbol is read:
    // compiler_inlined_swap16 gives compiler_inlined_swap16_region. Without one, the name itself
    // must be the function's linked symbol.
    const std::string symbol = region != nullptr ? name + REGION_SUFFIX : name;
    pass.vector_bytes = compiled_vector_bytes(symbol.c_str());
    return pass;
}

}  // namespace

std::vector<Pass> inlined_loop_passes() {
    using results_format::affix::CLANG_INFIX;
    using results_format::affix::COMPILER_PREFIX;
    using results_format::affix::INLINED_INFIX;
    std::vector<Pass> passes;
    for (const LoopFamily& f : loop_families()) {
        passes.push_back(loop_pass(f, std::string(COMPILER_PREFIX) + INLINED_INFIX + f.loop, f.run, f.inlined));
    }
    for (const LoopFamily& f : loop_families()) {
        if (f.clang_inlined != nullptr) {
            passes.push_back(loop_pass(f, std::string(COMPILER_PREFIX) + CLANG_INFIX + INLINED_INFIX + f.loop,
                                       f.clang_run, f.clang_inlined));
        }
    }
    return passes;
}

std::vector<Pass> clang_loop_passes() {
    using results_format::affix::CLANG_INFIX;
    using results_format::affix::COMPILER_PREFIX;
    std::vector<Pass> passes;
    for (const LoopFamily& f : loop_families()) {
        if (f.clang_run != nullptr) {
            passes.push_back(loop_pass(f, std::string(COMPILER_PREFIX) + CLANG_INFIX + f.loop, f.clang_run, nullptr));
        }
    }
    return passes;
}

std::vector<Pass> with_clang_loops(std::vector<Pass> passes) {
    for (const Pass& clang : clang_loop_passes()) {
        // After the family's last compiler's loop, else after its last pass, else at the end.
        std::size_t after = passes.size();
        bool after_compiler = false;
        for (std::size_t i = 0; i < passes.size(); ++i) {
            const Pass& p = passes[i];
            if (p.element_bits != clang.element_bits || p.in_place != clang.in_place) {
                continue;
            }
            const bool compiler = p.name.rfind(results_format::affix::COMPILER_PREFIX, 0) == 0;
            // Once a compiler's loop is found, other passes of the family no longer move the
            // place: with one at index 2 and another kind at 3, `after` stays 3; with neither a
            // compiler's, it ends at 4.
            if (compiler || !after_compiler) {
                after = i + 1;
                after_compiler = after_compiler || compiler;
            }
        }
        // Shifts the later passes, which is why the place is searched afresh for each loop.
        passes.insert(passes.begin() + static_cast<std::ptrdiff_t>(after), clang);
    }
    return passes;
}
