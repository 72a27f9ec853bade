// Text built in a fixed buffer on the stack: the library formats its one message without
// allocating, whatever point of the program's life it runs at.
#pragma once

#include <cstddef>
#include <string_view>

class Text {
public:
    // Past the capacity the rest is dropped: a bounded line, never an overflow.
    static constexpr std::size_t CAPACITY = 1024;

    void append(std::string_view part) {
        for (const char c : part) {
            append(c);
        }
    }
    void append(const char* part) { append(std::string_view(part)); }
    void append(char c) {
        if (length_ < CAPACITY - 1) {
            text_[length_++] = c;
            text_[length_] = '\0';
        }
    }
    // Decimal, for the few numbers a message holds.
    void append_number(unsigned long value) {
        char digits[24];
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n != 0) {
            append(digits[--n]);
        }
    }
    std::string_view view() const { return {text_, length_}; }

private:
    char text_[CAPACITY] = {};
    std::size_t length_ = 0;
};

// The bytes of a value shown to the user: at most this many, then "..." after the closing quote.
inline constexpr std::size_t QUOTED_BYTES = 64;

// `value` in double quotes, with what a terminal would act on or hide escaped: a quote and a
// backslash behind a backslash, control bytes and bytes past ASCII as \xNN. A value that names
// nothing may hold anything (a stray CR, an escape sequence), and the line must show what was typed.
inline void append_quoted(Text& text, std::string_view value) {
    constexpr char HEX[] = "0123456789abcdef";
    text.append('"');
    for (std::size_t i = 0; i < value.size() && i < QUOTED_BYTES; ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        if (byte == '"' || byte == '\\') {
            text.append('\\');
            text.append(static_cast<char>(byte));
        } else if (byte < 0x20 || byte >= 0x7f) {
            text.append("\\x");
            text.append(HEX[byte >> 4]);
            text.append(HEX[byte & 0xf]);
        } else {
            text.append(static_cast<char>(byte));
        }
    }
    text.append('"');
    if (value.size() > QUOTED_BYTES) {
        text.append("...");
    }
}
