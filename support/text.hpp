// Small string helpers for reading tools' output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Without leading and trailing spaces, tabs and line ends.
std::string_view trim(std::string_view s);

// The lines of `text`, without their '\n'; a last line without one counts.
std::vector<std::string_view> split_lines(std::string_view text);

// The runs of characters between spaces and tabs.
std::vector<std::string> split_words(std::string_view s);

// A whole string of hexadecimal digits, without "0x".
std::optional<std::uint64_t> parse_hex(std::string_view s);

// Lower-case hexadecimal digits, without "0x".
std::string hex(std::uint64_t value);

// Whitespace runs, tabs and line breaks folded into single spaces.
std::string one_line(std::string_view text);
