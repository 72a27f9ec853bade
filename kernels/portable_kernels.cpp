#include "kernels/portable_kernels.hpp"

#include <cstring>

namespace {

std::uint16_t reversed(std::uint16_t element) {
    return __builtin_bswap16(element);
}
std::uint32_t reversed(std::uint32_t element) {
    return __builtin_bswap32(element);
}
std::uint64_t reversed(std::uint64_t element) {
    return __builtin_bswap64(element);
}

// Each element read whole before it is written, so a destination that is the source works too (the
// entry points refuse any other overlap). Whether to vectorise is the compiler's call for the target.
template <typename Element>
void reverse(void* destination, const void* source, std::size_t count) {
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    for (std::size_t i = 0; i < count; ++i) {
        Element element;
        std::memcpy(&element, from + i * sizeof element, sizeof element);
        element = reversed(element);
        std::memcpy(to + i * sizeof element, &element, sizeof element);
    }
}

}  // namespace

extern "C" void swap_bytes_portable(std::uint64_t* elements, std::uint32_t count) {
    reverse<std::uint64_t>(elements, elements, count);
}

extern "C" void swap16_portable(void* elements, std::size_t count) {
    reverse<std::uint16_t>(elements, elements, count);
}

extern "C" void swap32_portable(void* elements, std::size_t count) {
    reverse<std::uint32_t>(elements, elements, count);
}

extern "C" int copy16_portable(void* destination, const void* source, std::size_t count) {
    reverse<std::uint16_t>(destination, source, count);
    return 0;
}

extern "C" int copy32_portable(void* destination, const void* source, std::size_t count) {
    reverse<std::uint32_t>(destination, source, count);
    return 0;
}

extern "C" int copy64_portable(void* destination, const void* source, std::size_t count) {
    reverse<std::uint64_t>(destination, source, count);
    return 0;
}
