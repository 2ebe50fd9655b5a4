// SCREEN.COM: writes what the screen shows into a file, as text.
//
//   SCREEN C:\SCREEN.TXT
//
// One line for each of the 25 rows of the page shown, the characters as they stand in video
// memory (in a graphics mode, as the BIOS reads them back from the pixels, function 08h) with
// the blanks at the end of the row left off, then "cursor R C" with the BIOS
// cursor's row and column counted from 1, "mode M" with the video mode, and "palette" with the
// 16 palette registers and the border of the VGA in hexadecimal (interrupt 10h, function
// 1009h).
#include <stdint.h>

#include "platform/pc.h"
#include "runtime/program.h"
#include "tests/dos/report_line.h"

namespace {

char path[128];
ReportLine line;

// The character the BIOS finds drawn in a cell of a graphics screen (function 08h).
uint8_t drawnCharacter(uint8_t page, uint16_t row, uint16_t column)
{
    pc::videoSetCursorPosition(page, static_cast<uint8_t>(row), static_cast<uint8_t>(column));
    uint16_t ax = 0x0800, bx = static_cast<uint16_t>(page << 8);
    asm volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp" : "+a"(ax), "+b"(bx) : : "cx", "dx", "memory");
    // A cell with no pixel set matches the first blank of the font, character 0.
    const uint8_t character = static_cast<uint8_t>(ax);
    return character == 0 ? ' ' : character;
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
    const bool graphics = video.mode > 3 && video.mode != 7;

    const pc::DosResult created = pc::dosCreate(path, 0);
    if (created.carry) pc::dosExit(1);
    const uint16_t handle = created.ax;
    for (uint16_t row = 0; row < 25; ++row) {
        uint16_t count = 0;
        for (uint16_t column = 0; column < columns && column < ReportLine::width; ++column) {
            const uint16_t cell = static_cast<uint16_t>(pageStart + (row * columns + column) * 2);
            const uint8_t character = graphics ? drawnCharacter(video.page, row, column) : pc::peekByte(segment, cell);
            line.putByte(character);
            if (character != ' ' && character != 0) count = line.length;
        }
        line.length = count;  // the blanks at the end of the row left off
        line.writeTo(handle);
    }
    if (graphics) pc::videoSetCursorPosition(video.page, static_cast<uint8_t>(cursor >> 8), static_cast<uint8_t>(cursor));
    line.put("cursor ");
    line.putDecimal((cursor >> 8) + 1u);
    line.put(" ");
    line.putDecimal((cursor & 0xFF) + 1u);
    line.writeTo(handle);
    line.put("mode ");
    line.putDecimal(video.mode);
    line.writeTo(handle);
    uint8_t palette[17] = {};
    uint16_t ax = 0x1009, dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(palette));
    asm volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp" : "+a"(ax), "+d"(dx) : : "bx", "memory");
    line.put("palette");
    for (uint8_t value : palette) {
        line.put(" ");
        line.putHex(value, 2);
    }
    line.writeTo(handle);
    pc::dosClose(handle);
    pc::dosExit(0);
}
