// The PC's characters, the Cyrillic code page CP866, in the host's text (UTF-8) and back: how
// the simulated PC's screen reads back and is set, how the host names files and takes typed
// characters, and how it tells whole characters in a name from stray bytes.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

#include "runtime/cp866.h"

namespace model {

// The byte's character in UTF-8; below 80h the byte itself.
inline void appendUtf8(std::string& out, uint8_t byte)
{
    if (byte < 0x80) {
        out += static_cast<char>(byte);
        return;
    }
    const uint32_t c = rt::cp866High[byte - 0x80];
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
}

// The CP866 byte of a character (a Unicode code point); -1 for one the code page lacks.
inline int cp866Of(uint32_t codePoint)
{
    if (codePoint < 0x80) return static_cast<int>(codePoint);
    for (unsigned i = 0; i < 128; ++i)
        if (rt::cp866High[i] == codePoint) return static_cast<int>(0x80 + i);
    return -1;
}

// A character of UTF-8 text: the code point that the sequence at a place stands for, and the
// sequence's length; length 0 where the bytes there are no whole, shortest sequence of a
// character (a stray or cut-off byte, a surrogate, beyond U+10FFFF).
struct Utf8Character {
    uint32_t codePoint;
    size_t length;
};
inline Utf8Character utf8CharacterAt(std::string_view text, size_t at)
{
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) return {c, 1};
    const size_t length = c >= 0xF8 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return {c, 0};
    uint32_t code = c & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return {c, 0};
        code = code << 6 | (next & 0x3Fu);
    }
    static constexpr uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {c, 0};
    return {code, length};
}

}  // namespace model
