// The loops a user would write over a pass's elements, one per width and placement, as the
// compiler's loop passes and their inlined small-call regions run them: written once, so that every
// compiler and every use compiles the same source. A pass's words are 64-bit; from a source to a
// destination the source follows the destination.
#pragma once

#include <cstddef>
#include <cstdint>

namespace loop_bodies {

[[gnu::always_inline]] inline void swap16(std::uint64_t* buffer, std::uint32_t words) {
    auto* e = reinterpret_cast<std::uint16_t*>(buffer);
    for (std::size_t i = 0; i < std::size_t{words} * 4; ++i) {
        e[i] = __builtin_bswap16(e[i]);
    }
}

[[gnu::always_inline]] inline void swap32(std::uint64_t* buffer, std::uint32_t words) {
    auto* e = reinterpret_cast<std::uint32_t*>(buffer);
    for (std::size_t i = 0; i < std::size_t{words} * 2; ++i) {
        e[i] = __builtin_bswap32(e[i]);
    }
}

[[gnu::always_inline]] inline void swap64(std::uint64_t* elements, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        elements[i] = __builtin_bswap64(elements[i]);
    }
}

[[gnu::always_inline]] inline void copy16(std::uint64_t* buffer, std::uint32_t words) {
    auto* d = reinterpret_cast<std::uint16_t*>(buffer);
    const auto* s = reinterpret_cast<const std::uint16_t*>(buffer + words);
    for (std::size_t i = 0; i < std::size_t{words} * 4; ++i) {
        d[i] = __builtin_bswap16(s[i]);
    }
}

[[gnu::always_inline]] inline void copy32(std::uint64_t* buffer, std::uint32_t words) {
    auto* d = reinterpret_cast<std::uint32_t*>(buffer);
    const auto* s = reinterpret_cast<const std::uint32_t*>(buffer + words);
    for (std::size_t i = 0; i < std::size_t{words} * 2; ++i) {
        d[i] = __builtin_bswap32(s[i]);
    }
}

[[gnu::always_inline]] inline void copy64(std::uint64_t* buffer, std::uint32_t words) {
    const std::uint64_t* s = buffer + words;
    for (std::uint32_t i = 0; i < words; ++i) {
        buffer[i] = __builtin_bswap64(s[i]);
    }
}

}  // namespace loop_bodies
