// The simulated display adapter and the BIOS video service (interrupt 10h).
//
// Text modes live in the machine's memory at B800h (modes 0 to 3) and B000h (mode 7), as on a
// PC. Graphics modes are a grid of colour numbers, one per pixel, that function 09h draws into
// with the machine's own 8-pixel-wide font; beside it a record of the character and colour last
// written into each cell lets the tests read text back in graphics modes too.
#include <string.h>

#include "platform/pc.h"
#include "platform/sim/state.h"

namespace sim {

Geometry geometryOf(uint8_t mode, unsigned videoKB)
{
    switch (mode) {
    case 0x00:
    case 0x01: return {false, 40, 25, 0, 0, 8, 0};
    case 0x04:
    case 0x05: return {true, 40, 25, 320, 200, 8, 3};
    case 0x06: return {true, 80, 25, 640, 200, 8, 1};
    case 0x0D: return {true, 40, 25, 320, 200, 8, 15};
    case 0x0E: return {true, 80, 25, 640, 200, 8, 15};
    case 0x0F: return {true, 80, 25, 640, 350, 14, 15};
    case 0x10: return {true, 80, 25, 640, 350, 14, static_cast<uint8_t>(videoKB <= 64 ? 3 : 15)};
    case 0x11: return {true, 80, 30, 640, 480, 16, 1};
    case 0x12: return {true, 80, 30, 640, 480, 16, 15};
    case 0x13: return {true, 40, 25, 320, 200, 8, 255};
    default: return {false, 80, 25, 0, 0, 8, 0};  // 2, 3, 7, and modes the machine does not draw
    }
}

uint16_t textSegment(const State& s) { return s.memory[bdaVideoMode] == 7 ? 0xB000 : 0xB800; }

uint32_t pageSize(const State& s) { return s.geometry.columns == 40 ? 2048 : 4096; }

void writeBdaVideo(State& s)
{
    uint8_t* m = s.memory.data();
    m[bdaColumns] = static_cast<uint8_t>(s.geometry.columns);
    m[bdaColumns + 1] = 0;
    const uint32_t size = pageSize(s);
    m[bdaPageSize] = static_cast<uint8_t>(size);
    m[bdaPageSize + 1] = static_cast<uint8_t>(size >> 8);
    const uint32_t start = size * m[bdaActivePage];
    m[bdaPageStart] = static_cast<uint8_t>(start);
    m[bdaPageStart + 1] = static_cast<uint8_t>(start >> 8);
    const uint16_t crtc = m[bdaVideoMode] == 7 ? 0x3B4 : 0x3D4;
    m[bdaCrtcPort] = static_cast<uint8_t>(crtc);
    m[bdaCrtcPort + 1] = static_cast<uint8_t>(crtc >> 8);
    m[bdaRows] = static_cast<uint8_t>(s.geometry.rows - 1);
    m[bdaCharHeight] = static_cast<uint8_t>(s.geometry.graphics ? s.geometry.charHeight
                                                                : (m[bdaVideoMode] == 7 ? 14 : 16));
}

void setVideoMode(State& s, uint8_t mode)
{
    uint8_t* m = s.memory.data();
    m[bdaVideoMode] = mode;
    m[bdaActivePage] = 0;
    s.geometry = geometryOf(mode, s.videoKB);
    for (int p = 0; p < 8; ++p) {
        m[bdaCursors + 2 * p] = 0;
        m[bdaCursors + 2 * p + 1] = 0;
    }
    const uint16_t shape = mode == 7 ? 0x0B0C : 0x0607;
    m[bdaCursorShape] = static_cast<uint8_t>(shape);
    m[bdaCursorShape + 1] = static_cast<uint8_t>(shape >> 8);
    // Clear the text memory the mode shows (all its pages) and the pixels.
    const uint32_t base = linear(mode == 7 ? 0xB000 : 0xB800, 0);
    const uint32_t bytes = mode == 7 ? 0x1000 : 0x8000;
    for (uint32_t i = 0; i < bytes; i += 2) {
        m[base + i] = ' ';
        m[base + i + 1] = 0x07;
    }
    memset(s.pixels.data(), 0, s.pixels.size());
    for (auto& c : s.cells) c = GraphicsCell{};
    writeBdaVideo(s);
}

namespace {

// The machine's own font: the full block has every pixel set, the blank none; every other
// character gets a simple pattern made from its code, blank in its top and bottom rows.
uint8_t glyphRow(uint8_t character, int y, int height)
{
    if (character == 0xDB) return 0xFF;
    if (character == 0x20 || character == 0x00 || character == 0xFF) return 0;
    if (y == 0 || y == height - 1) return 0;
    const int turn = y % 8;
    const uint8_t rotated =
        static_cast<uint8_t>((character << turn) | (turn ? character >> (8 - turn) : 0));
    return static_cast<uint8_t>(rotated | (0x80 >> turn));
}

uint8_t& cursorColumnOf(State& s, uint8_t page) { return s.memory[bdaCursors + 2 * (page & 7)]; }
uint8_t& cursorRowOf(State& s, uint8_t page) { return s.memory[bdaCursors + 2 * (page & 7) + 1]; }

}  // namespace

void drawCharacter(State& s, int row, int column, uint8_t character, uint8_t colour)
{
    const Geometry& g = s.geometry;
    if (row < 0 || row >= g.rows || column < 0 || column >= g.columns) return;
    const bool exclusive = (colour & 0x80) != 0;
    const uint8_t ink = colour & g.colourMask;
    for (int y = 0; y < g.charHeight; ++y) {
        const uint8_t bits = glyphRow(character, y, g.charHeight);
        uint8_t* line = &s.pixels[static_cast<size_t>(row * g.charHeight + y) * g.width + column * 8];
        for (int x = 0; x < 8; ++x) {
            const bool set = (bits & (0x80 >> x)) != 0;
            if (exclusive) {
                if (set) line[x] = static_cast<uint8_t>(line[x] ^ ink);
            } else {
                line[x] = set ? ink : 0;
            }
        }
    }
    // An XOR drawing (the graphics cursor) changes the look of the cell, not what it holds.
    if (!exclusive) s.cells[row * 80 + column] = GraphicsCell{character, ink};
}

}  // namespace sim

using namespace sim;

namespace pc {

VideoMode videoGetMode()
{
    State& s = S();
    activity();
    return {s.memory[bdaVideoMode], static_cast<uint8_t>(s.geometry.columns), s.memory[bdaActivePage]};
}

CursorState videoGetCursor(uint8_t page)
{
    State& s = S();
    activity();
    const uint16_t shape = static_cast<uint16_t>(s.memory[bdaCursorShape] | s.memory[bdaCursorShape + 1] << 8);
    return {cursorRowOf(s, page), cursorColumnOf(s, page), shape};
}

void videoSetCursorShape(uint16_t shape)
{
    State& s = S();
    activity();
    s.memory[bdaCursorShape] = static_cast<uint8_t>(shape);
    s.memory[bdaCursorShape + 1] = static_cast<uint8_t>(shape >> 8);
}

void videoSetCursorPosition(uint8_t page, uint8_t row, uint8_t column)
{
    State& s = S();
    activity();
    cursorRowOf(s, page) = row;
    cursorColumnOf(s, page) = column;
}

void videoWriteChar(uint8_t character, uint8_t page, uint8_t colour, uint16_t count)
{
    State& s = S();
    activity();
    const Geometry& g = s.geometry;
    int row = cursorRowOf(s, page);
    int column = cursorColumnOf(s, page);
    if (g.graphics) {
        for (unsigned i = 0; i < count && row < g.rows; ++i) {
            drawCharacter(s, row, column, character, colour);
            if (++column >= g.columns) {
                column = 0;
                ++row;
            }
        }
        return;
    }
    // Text modes: character and attribute into the page's cells from the cursor on; the cursor
    // stays where it is.
    const uint32_t base = linear(textSegment(s), 0) + pageSize(s) * (page & 7);
    uint32_t cell = static_cast<uint32_t>(row * g.columns + column);
    const uint32_t cells = static_cast<uint32_t>(g.rows * g.columns);
    for (unsigned i = 0; i < count && cell < cells; ++i, ++cell) {
        s.memory[base + 2 * cell] = character;
        s.memory[base + 2 * cell + 1] = colour;
    }
}

void videoScrollUp(uint8_t lines, uint8_t fill, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right)
{
    State& s = S();
    activity();
    const Geometry& g = s.geometry;
    if (bottom >= g.rows) bottom = static_cast<uint8_t>(g.rows - 1);
    if (right >= g.columns) right = static_cast<uint8_t>(g.columns - 1);
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    if (lines == 0 || lines > height) lines = static_cast<uint8_t>(height);
    if (g.graphics) {
        const int x0 = left * 8;
        const int span = (right - left + 1) * 8;
        for (int y = top * g.charHeight; y < (bottom + 1) * g.charHeight; ++y) {
            uint8_t* to = &s.pixels[static_cast<size_t>(y) * g.width + x0];
            const int from = y + lines * g.charHeight;
            if (from < (bottom + 1) * g.charHeight)
                memmove(to, &s.pixels[static_cast<size_t>(from) * g.width + x0], span);
            else
                memset(to, fill & g.colourMask, span);
        }
        for (int r = top; r <= bottom; ++r)
            for (int c = left; c <= right; ++c)
                s.cells[r * 80 + c] = r + lines <= bottom ? s.cells[(r + lines) * 80 + c] : GraphicsCell{};
        return;
    }
    const uint32_t base = linear(textSegment(s), 0) + pageSize(s) * s.memory[bdaActivePage];
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            uint8_t* to = &s.memory[base + 2 * (r * g.columns + c)];
            if (r + lines <= bottom) {
                const uint8_t* from = &s.memory[base + 2 * ((r + lines) * g.columns + c)];
                to[0] = from[0];
                to[1] = from[1];
            } else {
                to[0] = ' ';
                to[1] = fill;
            }
        }
}

void videoSetPalette(const uint8_t (&registers)[17])
{
    State& s = S();
    activity();
    s.palettes.emplace_back(registers, registers + 17);
}

EgaInformation videoEgaInformation()
{
    State& s = S();
    activity();
    const bool mono = s.memory[bdaVideoMode] == 7;
    switch (s.adapter) {
    case Adapter::egaColour:
    case Adapter::egaMono:
    case Adapter::vga: {
        const unsigned kb = s.videoKB < 64 ? 64 : (s.videoKB > 256 ? 256 : s.videoKB);
        const bool monoDisplay = s.adapter == Adapter::egaMono || (s.adapter == Adapter::vga && mono);
        return {static_cast<uint8_t>(monoDisplay ? 1 : 0), static_cast<uint8_t>(kb / 64 - 1), 0,
                static_cast<uint8_t>(monoDisplay ? 0x0B : 0x09)};
    }
    default:
        // No EGA BIOS: the registers come back as the caller set them.
        return {0xFF, 0x10, 0x00, 0x0F};
    }
}

DisplayCombination videoDisplayCombination()
{
    State& s = S();
    activity();
    const bool mono = s.memory[bdaVideoMode] == 7;
    switch (s.adapter) {
    case Adapter::vga: return {0x1A, static_cast<uint8_t>(mono ? 0x07 : 0x08), 0x00};
    case Adapter::mcga: return {0x1A, static_cast<uint8_t>(mono ? 0x0B : 0x0C), 0x00};
    default: return {0x00, 0x00, 0x00};  // function not supported: AL stays 00h (AX was 1A00h)
    }
}

}  // namespace pc
