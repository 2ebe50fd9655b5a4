// A line of the report files that the DOS test programs write: text, hexadecimal and decimal
// figures put one after the other, cut at the line's width, then written out with its newline.
#pragma once

#include <stdint.h>

#include "platform/pc.h"

struct ReportLine {
    static constexpr uint16_t width = 96;
    uint8_t bytes[width + 1] = {};  // and the newline
    uint16_t length = 0;

    void putByte(uint8_t byte)
    {
        if (length < width) bytes[length++] = byte;
    }
    void put(const char* text)
    {
        for (; *text != 0; ++text) putByte(static_cast<uint8_t>(*text));
    }
    void putHex(uint32_t value, int digits)
    {
        for (int i = digits - 1; i >= 0; --i) putByte(static_cast<uint8_t>("0123456789ABCDEF"[(value >> (4 * i)) & 15]));
    }
    void putDecimal(uint32_t value)
    {
        char digits[10];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) putByte(static_cast<uint8_t>(digits[--n]));
    }
    // The line and its newline into the file; the line is empty again.
    void writeTo(uint16_t handle)
    {
        bytes[length++] = '\n';
        pc::dosWrite(handle, bytes, length);
        length = 0;
    }
};
