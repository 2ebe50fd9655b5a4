// KEYS.COM: puts keys into the BIOS keyboard buffer for the next program to read.
//
//   KEYS F:~
//
// types F, : and Enter: every character of the command line becomes its key, and ~ stands for
// Enter. The keys go in through the BIOS (interrupt 16h, function 05h), as if typed ahead.
#include <stdint.h>

#include "platform/pc.h"
#include "runtime/program.h"

namespace {

// Scan codes of the letters A to Z on the PC keyboard.
const uint8_t letterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

uint16_t keyCode(uint8_t c)
{
    if (c == '~') return 0x1C0D;
    if (c == ':' || c == ';') return static_cast<uint16_t>(0x2700 | c);
    if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(letterScan[c - 'a'] << 8 | c);
    if (c >= 'A' && c <= 'Z') return static_cast<uint16_t>(letterScan[c - 'A'] << 8 | c);
    if (c == ' ') return 0x3920;
    return c;
}

bool storeKey(uint16_t key)
{
    uint16_t ax = 0x0500;
    asm volatile("int $0x16" : "+a"(ax) : "c"(key) : "memory");
    return (ax & 0xFF) == 0;
}

}  // namespace

void rt::startUp()
{
    const uint16_t psp = pc::programSegmentPrefix();
    const uint8_t length = pc::peekByte(psp, 0x80);
    uint8_t code = 0;
    uint16_t i = 0;
    while (i < length && pc::peekByte(psp, static_cast<uint16_t>(0x81 + i)) == ' ') ++i;
    for (; i < length; ++i) {
        const uint8_t c = pc::peekByte(psp, static_cast<uint16_t>(0x81 + i));
        if (c == '\r') break;
        if (!storeKey(keyCode(c))) code = 1;  // the buffer is full
    }
    pc::dosExit(code);
}
