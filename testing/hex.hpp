// Hex formatting for failure messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Formats a value as 0x and zero-padded upper-case digits, 16 or 8 of them; each buffer also holds
// the terminator.
inline std::string hex64(std::uint64_t value) {
    char text[19];
    std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(value));
    return text;
}

inline std::string hex32(std::uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}
