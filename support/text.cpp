/*
 * Cuts tool output into lines and words and converts hexadecimal numbers both ways. trim and
 * split_lines return views into the caller's buffer, which must outlive them, while split_words
 * returns copies. No state is kept between calls.
 */
#include "support/text.hpp"

#include <charconv>

std::string_view trim(std::string_view s) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && is_space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        // Steps past the newline too, so "a\n\nb" gives "a", "" and "b", while "a\n" gives "a"
        // alone.
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<std::string> split_words(std::string_view s) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') {
            ++i;
        }
        if (i > start) {
            words.emplace_back(s.substr(start, i - start));
        }
    }
    return words;
}

std::optional<std::uint64_t> parse_hex(std::string_view s) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    // from_chars stops at the first character that is no hex digit, so the end test rejects
    // "0x10", where only the 0 is read; ec reports a value over 64 bits.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

std::string hex(std::uint64_t value) {
    char text[17];
    // to_chars writes no terminator, so result.ptr marks the end of the at most 16 digits.
    const auto result = std::to_chars(text, text + sizeof text, value, 16);
    return std::string(text, result.ptr);
}

std::string one_line(std::string_view text) {
    std::string line;
    for (const std::string& word : split_words(text)) {
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}
