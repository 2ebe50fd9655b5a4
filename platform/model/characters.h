// The PC's characters, the Cyrillic code page CP866, in the host's text (UTF-8) and back: how
// the simulated PC's screen reads back, how the host names files and takes typed characters.
#pragma once

#include <stdint.h>

#include <string>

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

}  // namespace model
