// Uses the installed library as a user would: the entry point, called from C++ and from C, and a
// kernel by name, each against a per-byte reversal, at several counts and at a pointer 8 bytes past
// a 64-byte boundary, with guard elements on both sides. Standalone: it sees only the installed
// header.
#include <bswap/bswap.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" void swap_from_c(std::uint64_t* elements, std::size_t count);
extern "C" int copies_from_c(void);

namespace {

// Byte k of value to byte 7 - k, one byte at a time.
std::uint64_t reversed_bytewise(std::uint64_t value) {
    unsigned char in[8];
    unsigned char out[8];
    std::memcpy(in, &value, 8);
    for (int k = 0; k < 8; ++k) {
        out[7 - k] = in[k];
    }
    std::uint64_t result;
    std::memcpy(&result, out, 8);
    return result;
}

constexpr std::size_t GUARD = 8;
constexpr std::uint64_t GUARD_VALUE = 0xA5A5A5A5A5A5A5A5u;

// Swaps count elements at `offset` elements past a 64-byte boundary with `swap`; prints the first
// wrong element or guard and returns false.
template <typename Swap>
bool check(const char* what, Swap swap, std::size_t count, std::size_t offset) {
    std::vector<std::uint64_t> storage(GUARD + offset + count + GUARD + 8, GUARD_VALUE);
    std::uint64_t* base = storage.data();
    while (reinterpret_cast<std::uintptr_t>(base) % 64 != 0) {
        ++base;
    }
    std::uint64_t* elements = base + GUARD + offset;
    std::uint64_t state = 0x9E3779B97F4A7C15u ^ count;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        elements[i] = state;
    }
    const std::vector<std::uint64_t> input(elements, elements + count);
    swap(elements, count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t expected = reversed_bytewise(input[i]);
        if (elements[i] != expected) {
            std::fprintf(stderr,
                         "%s, count %zu at offset %zu: element %zu: input 0x%016" PRIX64 ", expected 0x%016" PRIX64
                         ", got 0x%016" PRIX64 "\n",
                         what, count, offset, i, input[i], expected, elements[i]);
            return false;
        }
    }
    for (std::uint64_t* p = base; p < base + GUARD + offset + count + GUARD; ++p) {
        if ((p < elements || p >= elements + count) && *p != GUARD_VALUE) {
            std::fprintf(stderr, "%s, count %zu at offset %zu: guard element %td written: 0x%016" PRIX64 "\n", what,
                         count, offset, p - elements, *p);
            return false;
        }
    }
    return true;
}

}  // namespace

int main() {
    const char* name = bswap_kernel_name();
    if (name == nullptr || std::strncmp(name, "swap_bytes_", 11) != 0) {
        std::fprintf(stderr, "bswap_kernel_name() gave %s\n", name == nullptr ? "a null pointer" : name);
        return 1;
    }
    const std::size_t counts[] = {0, 1, 2, 7, 17, 33, 1001, 100003};
    bool ok = true;
    for (std::size_t offset : {0, 1}) {
        for (std::size_t count : counts) {
            ok = check("bswap_swap_bytes", bswap_swap_bytes, count, offset) && ok;
            ok = check("bswap_swap_bytes from C", swap_from_c, count, offset) && ok;
            ok = check(
                     "bswap_swap64", [](std::uint64_t* e, std::size_t n) { bswap_swap64(e, n); }, count, offset) &&
                 ok;
        }
    }
    if (!ok) {
        return 1;
    }
    if (!copies_from_c()) {
        std::fprintf(stderr, "bswap_copy16 from C did not decode a big-endian 16-bit buffer\n");
        return 1;
    }
    std::printf("the entry points (%s) match a per-byte reversal\n", name);
    return 0;
}
