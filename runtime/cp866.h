// The Cyrillic DOS code page CP866: the program's texts are written here as UTF-8 literals and
// stored as CP866 bytes, converted when the program is compiled.
#pragma once

#include <stdint.h>

#include "runtime/text.h"

namespace rt {

// The Unicode code point of each CP866 byte from 128 to 255.
inline constexpr uint16_t cp866High[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 80h А..З
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 88h И..П
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 90h Р..Ч
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 98h Ш..Я
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // A0h а..з
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // A8h и..п
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h shades, box drawing
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // E0h р..ч
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // E8h ш..я
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,  // F0h Ё ё Є є Ї ї Ў ў
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,  // F8h ° ∙ · √ № ¤ ■ nbsp
};

namespace cp866_detail {

// Not constexpr: reaching it while the literal is converted stops the compilation.
void characterOutsideCp866();

// A UTF-8 string literal as a template argument.
template <unsigned N>
struct Utf8 {
    char chars[N];
    consteval Utf8(const char (&text)[N])
    {
        for (unsigned i = 0; i < N; ++i) chars[i] = text[i];
    }
};

// The code points of the literal, one at a time.
struct Decoder {
    const char* at;
    const char* end;
    consteval uint32_t next()
    {
        const auto byte = [&](int k) { return static_cast<uint32_t>(static_cast<unsigned char>(at[k])); };
        uint32_t c = byte(0);
        if (c < 0x80) { at += 1; return c; }
        if ((c & 0xE0) == 0xC0) { c = ((c & 0x1F) << 6) | (byte(1) & 0x3F); at += 2; return c; }
        if ((c & 0xF0) == 0xE0) {
            c = ((c & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
            at += 3;
            return c;
        }
        characterOutsideCp866();
        return 0;
    }
};

consteval uint8_t encode(uint32_t codePoint)
{
    if (codePoint < 0x80) return static_cast<uint8_t>(codePoint);
    for (unsigned i = 0; i < 128; ++i)
        if (cp866High[i] == codePoint) return static_cast<uint8_t>(0x80 + i);
    characterOutsideCp866();
    return 0;
}

template <Utf8 S>
consteval unsigned length()
{
    Decoder d{S.chars, S.chars + sizeof(S.chars) - 1};
    unsigned n = 0;
    while (d.at < d.end) { d.next(); ++n; }
    return n;
}

template <unsigned N>
struct Bytes {
    uint8_t bytes[N + 1];  // one more, so that an empty literal has an array too
};

template <Utf8 S>
consteval Bytes<length<S>()> convert()
{
    Bytes<length<S>()> out{};
    Decoder d{S.chars, S.chars + sizeof(S.chars) - 1};
    for (unsigned i = 0; d.at < d.end; ++i) out.bytes[i] = encode(d.next());
    return out;
}

template <Utf8 S>
inline constexpr Bytes<length<S>()> stored = convert<S>();

}  // namespace cp866_detail

// The literal as a text value in CP866: rt::cp866<"Неправильно!"> is 12 bytes long.
template <cp866_detail::Utf8 S>
inline constexpr Text cp866{cp866_detail::stored<S>.bytes,
                            static_cast<uint16_t>(cp866_detail::length<S>())};

}  // namespace rt
