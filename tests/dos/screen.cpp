// SCREEN.COM: writes what the screen shows into a file, as text.
//
//   SCREEN C:\SCREEN.TXT
//
// One line for each of the 25 rows of the page shown, the characters as they stand in video
// memory with the blanks at the end of the row left off, then "cursor R C" with the BIOS
// cursor's row and column counted from 1, "mode M" with the video mode, and "palette" with the
// 16 palette registers and the border of the VGA in hexadecimal (interrupt 10h, function
// 1009h).
#include <stdint.h>

#include "platform/pc.h"
#include "runtime/program.h"

namespace {

char path[128];
uint8_t line[96];

void writeLine(uint16_t handle, const uint8_t* bytes, uint16_t count)
{
    pc::dosWrite(handle, bytes, count);
    const uint8_t newline = '\n';
    pc::dosWrite(handle, &newline, 1);
}

uint16_t putNumber(uint8_t* to, uint16_t at, unsigned value)
{
    char digits[6];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) to[at++] = static_cast<uint8_t>(digits[--n]);
    return at;
}

}  // namespace

void rt::startUp()
{
    const uint16_t psp = pc::programSegmentPrefix();
    const uint8_t length = pc::peekByte(psp, 0x80);
    uint16_t i = 0, n = 0;
    while (i < length && pc::peekByte(psp, static_cast<uint16_t>(0x81 + i)) == ' ') ++i;
    for (; i < length && n + 1u < sizeof path; ++i) {
        const uint8_t c = pc::peekByte(psp, static_cast<uint16_t>(0x81 + i));
        if (c == '\r' || c == ' ') break;
        path[n++] = static_cast<char>(c);
    }
    path[n] = 0;

    const pc::VideoMode video = pc::videoGetMode();
    const uint16_t segment = video.mode == 7 ? 0xB000 : 0xB800;
    const uint16_t columns = video.columns;
    const uint16_t pageStart = pc::peekWord(0x40, 0x4E);
    const uint16_t cursor = pc::peekWord(0x40, static_cast<uint16_t>(0x50 + 2 * video.page));

    const pc::DosResult created = pc::dosCreate(path, 0);
    if (created.carry) pc::dosExit(1);
    const uint16_t handle = created.ax;
    for (uint16_t row = 0; row < 25; ++row) {
        uint16_t count = 0;
        for (uint16_t column = 0; column < columns && column < sizeof line; ++column) {
            const uint16_t cell = static_cast<uint16_t>(pageStart + (row * columns + column) * 2);
            line[column] = pc::peekByte(segment, cell);
            if (line[column] != ' ' && line[column] != 0) count = static_cast<uint16_t>(column + 1);
        }
        writeLine(handle, line, count);
    }
    uint16_t at = 0;
    for (const char* p = "cursor "; *p != 0; ++p) line[at++] = static_cast<uint8_t>(*p);
    at = putNumber(line, at, (cursor >> 8) + 1u);
    line[at++] = ' ';
    at = putNumber(line, at, (cursor & 0xFF) + 1u);
    writeLine(handle, line, at);
    at = 0;
    for (const char* p = "mode "; *p != 0; ++p) line[at++] = static_cast<uint8_t>(*p);
    at = putNumber(line, at, video.mode);
    writeLine(handle, line, at);
    uint8_t palette[17] = {};
    uint16_t ax = 0x1009, dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(palette));
    asm volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp" : "+a"(ax), "+d"(dx) : : "bx", "memory");
    at = 0;
    for (const char* p = "palette"; *p != 0; ++p) line[at++] = static_cast<uint8_t>(*p);
    for (uint8_t value : palette) {
        line[at++] = ' ';
        line[at++] = static_cast<uint8_t>("0123456789ABCDEF"[value >> 4]);
        line[at++] = static_cast<uint8_t>("0123456789ABCDEF"[value & 15]);
    }
    writeLine(handle, line, at);
    pc::dosClose(handle);
    pc::dosExit(0);
}
