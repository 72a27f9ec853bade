/*
 * Times direct calls to the library's entry points, both on aligned data and at a byte offset.
 * Each region function works out its pointers and element count from a buffer and a number of
 * 64-bit words, wraps one library call in a lambda and passes it to time_calls, which returns the
 * ticks of all the calls together. A table pairs each function's identifier with its two regions,
 * and the lookups at the end hand out the matching pointer.
 */
#include "throughput/measure/entry_regions.hpp"

#include "bswap/bswap.h"
#include "timing/tsc.hpp"

namespace {

// `calls` calls between a start and an end reading, and nothing else; the barrier keeps each call's
// arguments computed once, before the loop, as the suite's region does with its pass's.
template <typename Call>
[[gnu::always_inline]] inline std::uint64_t time_calls(Call call, unsigned calls) {
    const std::uint64_t start = read_time_stamp_start();
    for (unsigned c = 0; c < calls; ++c) {
        call();
        // Emits no instruction, but counts as reading and writing memory, so the compiler can't
        // merge repeated calls or carry their stores past this point.
        asm volatile("" ::: "memory");
    }
    // The total for the whole loop, not divided by `calls`; the cost of taking the readings is
    // still in it.
    return read_time_stamp_end() - start;
}

}  // namespace

// A pass's data: in place the buffer's words; from a source, the destination and then the source.
extern "C" {

std::uint64_t entry_swap_bytes_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    return time_calls([=] { bswap_swap_bytes(buffer, words); }, calls);
}
std::uint64_t entry_swap16_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    // A word holds four 16-bit elements, so 16 words make 64. Widening before the multiplication
    // matters: in 32 bits, 2^30 words times 4 would wrap to 0.
    return time_calls([=] { bswap_swap16(buffer, std::size_t{words} * 4); }, calls);
}
std::uint64_t entry_swap32_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    return time_calls([=] { bswap_swap32(buffer, std::size_t{words} * 2); }, calls);
}
std::uint64_t entry_copy16_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    // The buffer must hold twice `words` words, since the source begins right after the
    // destination.
    return time_calls([=] { bswap_copy16(buffer, buffer + words, std::size_t{words} * 4); }, calls);
}
std::uint64_t entry_copy32_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    return time_calls([=] { bswap_copy32(buffer, buffer + words, std::size_t{words} * 2); }, calls);
}
std::uint64_t entry_copy64_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    return time_calls([=] { bswap_copy64(buffer, buffer + words, words); }, calls);
}

// The same at UNALIGNED_OFFSET bytes into the buffer (the source as many into its half), one
// element fewer, as the unaligned passes are.
std::uint64_t entry_swap64_unaligned_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    // Worked out before the first reading, so it adds nothing to the time.
    unsigned char* const data = at_offset(buffer);
    // `words` must be at least 1, as 0 - 1 would wrap to the largest size_t.
    return time_calls([=] { bswap_swap64(data, std::size_t{words} - 1); }, calls);
}
std::uint64_t entry_swap16_unaligned_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    unsigned char* const data = at_offset(buffer);
    // With 16 words this is 63 elements, or 126 of the 128 bytes, which leaves two bytes to share
    // between the offset and the tail.
    return time_calls([=] { bswap_swap16(data, std::size_t{words} * 4 - 1); }, calls);
}
std::uint64_t entry_swap32_unaligned_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    unsigned char* const data = at_offset(buffer);
    return time_calls([=] { bswap_swap32(data, std::size_t{words} * 2 - 1); }, calls);
}
std::uint64_t entry_copy16_unaligned_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    unsigned char* const to = at_offset(buffer);
    const unsigned char* const from = at_offset(buffer + words);
    return time_calls([=] { bswap_copy16(to, from, std::size_t{words} * 4 - 1); }, calls);
}
std::uint64_t entry_copy32_unaligned_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    unsigned char* const to = at_offset(buffer);
    const unsigned char* const from = at_offset(buffer + words);
    return time_calls([=] { bswap_copy32(to, from, std::size_t{words} * 2 - 1); }, calls);
}
std::uint64_t entry_copy64_unaligned_region(std::uint64_t* buffer, std::uint32_t words, unsigned calls) {
    unsigned char* const to = at_offset(buffer);
    const unsigned char* const from = at_offset(buffer + words);
    return time_calls([=] { bswap_copy64(to, from, std::size_t{words} - 1); }, calls);
}

}  // extern "C"

namespace {

// Each function's regions, aligned and at a byte offset.
struct FunctionRegions {
    int function;
    RegionFunction aligned;
    RegionFunction unaligned;
};
// A function without a row here has no region, and both lookups return null for it.
constexpr FunctionRegions REGIONS[] = {
    {BSWAP_SWAP16, entry_swap16_region, entry_swap16_unaligned_region},
    {BSWAP_SWAP32, entry_swap32_region, entry_swap32_unaligned_region},
    {BSWAP_SWAP64, entry_swap_bytes_region, entry_swap64_unaligned_region},
    {BSWAP_COPY16, entry_copy16_region, entry_copy16_unaligned_region},
    {BSWAP_COPY32, entry_copy32_region, entry_copy32_unaligned_region},
    {BSWAP_COPY64, entry_copy64_region, entry_copy64_unaligned_region},
};

const FunctionRegions* regions_of(int function) {
    for (const FunctionRegions& r : REGIONS) {
        if (r.function == function) {
            return &r;
        }
    }
    return nullptr;
}

}  // namespace

// Null for an unlisted function, so check the result before calling through it.
RegionFunction entry_region(int function) {
    const FunctionRegions* r = regions_of(function);
    return r != nullptr ? r->aligned : nullptr;
}

RegionFunction entry_unaligned_region(int function) {
    const FunctionRegions* r = regions_of(function);
    return r != nullptr ? r->unaligned : nullptr;
}
