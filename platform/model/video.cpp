// The display adapter and the BIOS video service (interrupt 10h), and the power-on state of the
// data area.
//
// Text modes live in memory at B800h (modes 0 to 3) and B000h (mode 7), as on a PC. Graphics
// modes are a grid of colour numbers, one per pixel, that function 09h draws into with the
// machine's own 8-pixel-wide font; beside it a record of the character and colour last written
// into each cell lets the text be read back in graphics modes too.
#include <string.h>

#include "platform/model/model.h"

namespace model {

namespace bda = pc::bda;

Pc::Pc(uint8_t* mem) : memory(mem) {}

// The fields run: graphics flag, text columns and rows, pixel width and height, character height,
// colour mask. Each graphics entry keeps rows times character height equal to its pixel height,
// for example 25 * 14 = 350 and 30 * 16 = 480. Text entries have zero width and mask, so pixel
// code must test the graphics flag first.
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

void Pc::powerOn(uint8_t mode)
{
    // The counter is wider than a byte because a uint8_t could never reach 256 and the loop would
    // not end.
    for (unsigned n = 0; n < 256; ++n) setVector(static_cast<uint8_t>(n), defaultVector(static_cast<uint8_t>(n)));
    setBdaWord(bda::memoryKB, 640);
    setBdaWord(bda::keyBufferStart, bda::keyBuffer);
    setBdaWord(bda::keyBufferEnd, bda::keyBufferLimit);
    // Head equal to tail means an empty key buffer; both start at the first slot.
    setBdaWord(bda::keyHead, bda::keyBuffer);
    setBdaWord(bda::keyTail, bda::keyBuffer);
    setVideoMode(mode);
}

// Derives the data-area cells from the geometry, the mode byte and the active page, so those three
// must be up to date before the call.
void Pc::writeBdaVideo()
{
    const bool mono = bdaByte(bda::videoMode) == pc::videoMode::mono;
    setBdaWord(bda::columns, static_cast<uint16_t>(geometry.columns));
    setBdaWord(bda::pageSize, static_cast<uint16_t>(pageSize()));
    setBdaWord(bda::pageStart, static_cast<uint16_t>(pageSize() * bdaByte(bda::activePage)));
    setBdaWord(bda::crtcPort, mono ? 0x3B4 : 0x3D4);
    // The cell holds the last row's number, not the count: 25 rows are stored as 24.
    bdaByte(bda::rows) = static_cast<uint8_t>(geometry.rows - 1);
    // Text geometries carry a character height of 8, which is not used here; text modes report 14
    // in mode 7 and 16 otherwise.
    bdaByte(bda::charHeight) = static_cast<uint8_t>(geometry.graphics ? geometry.charHeight : (mono ? 14 : 16));
}

void Pc::setVideoMode(uint8_t mode)
{
    bdaByte(bda::videoMode) = mode;
    bdaByte(bda::activePage) = 0;
    geometry = geometryOf(mode, videoKB);
    // Eight pages with one two-byte cursor cell each; all go to row 0, column 0.
    for (uint8_t p = 0; p < 8; ++p) setBdaWord(static_cast<uint16_t>(bda::cursors + 2 * p), 0);
    setBdaWord(bda::cursorShape, mode == pc::videoMode::mono ? 0x0B0C : 0x0607);
    // Clear the text memory the mode shows (all its pages) and the pixels.
    const bool mono = mode == pc::videoMode::mono;
    const uint32_t base = linear(mono ? pc::monoTextSegment : pc::colourTextSegment, 0);
    // 1000h bytes hold one 80 by 25 page (4,000 bytes) at B000h; 8000h bytes cover the colour text
    // memory. Graphics modes take the colour branch too, so they also clear B800h.
    const uint32_t bytes = mono ? 0x1000 : 0x8000;
    for (uint32_t i = 0; i < bytes; i += 2) {
        memory[base + i] = ' ';
        memory[base + i + 1] = 0x07;
    }
    memset(pixels.data(), 0, pixels.size());
    for (auto& c : cells) c = GraphicsCell{};
    // Comes last because it reads back the mode, page and geometry set above.
    writeBdaVideo();
}

// The row goes into the high byte and the column into the low one: row 5, column 10 is stored as
// 050Ah. The page wraps to 0 to 7, which keeps the write inside the eight cursor cells; row and
// column are stored without a range check.
void Pc::setCursor(uint8_t page, uint8_t row, uint8_t column)
{
    setBdaWord(static_cast<uint16_t>(bda::cursors + 2 * (page & 7)), static_cast<uint16_t>(row << 8 | column));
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
    // Rotates the code left by the row number modulo 8. For 41h in row 1 this gives 82h, and the
    // bit added below, 40h, makes it C2h.
    const uint8_t rotated =
        static_cast<uint8_t>((character << turn) | (turn ? character >> (8 - turn) : 0));
    // The added diagonal bit guarantees at least one set pixel in every inner row, whatever the
    // code.
    return static_cast<uint8_t>(rotated | (0x80 >> turn));
}

uint8_t& cursorColumnOf(Pc& m, uint8_t page) { return m.bdaByte(static_cast<uint16_t>(bda::cursors + 2 * (page & 7))); }
uint8_t& cursorRowOf(Pc& m, uint8_t page) { return m.bdaByte(static_cast<uint16_t>(bda::cursors + 2 * (page & 7) + 1)); }

}  // namespace

void Pc::drawCharacter(int row, int column, uint8_t character, uint8_t colour)
{
    const Geometry& g = geometry;
    if (row < 0 || row >= g.rows || column < 0 || column >= g.columns) return;
    // Bit 7 asks for an XOR drawing in every graphics mode but the 256-colour one, where it is
    // part of the colour and the cell is drawn over like any other.
    const bool exclusive = (colour & 0x80) != 0 && g.colourMask < 0x80;
    const uint8_t ink = colour & g.colourMask;
    for (int y = 0; y < g.charHeight; ++y) {
        const uint8_t bits = glyphRow(character, y, g.charHeight);
        uint8_t* line = &pixels[static_cast<size_t>(row * g.charHeight + y) * g.width + column * 8];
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
    if (!exclusive) cells[row * 80 + column] = GraphicsCell{character, ink};
}

// Off the screen it returns false and leaves both outputs untouched. Text modes read the active
// page.
bool Pc::cellAt(int row, int column, uint8_t* character, uint8_t* attribute) const
{
    const Geometry& g = geometry;
    if (row < 0 || row >= g.rows || column < 0 || column >= g.columns) return false;
    if (g.graphics) {
        // The record always has 80 cells to a row, even in 40-column modes; every access must use
        // the same stride.
        const GraphicsCell& c = cells[row * 80 + column];
        *character = c.character;
        *attribute = c.colour;
    } else {
        const uint32_t a = pageBase(bdaByte(bda::activePage)) + 2 * (row * g.columns + column);
        *character = memory[a];
        *attribute = memory[a + 1];
    }
    return true;
}

}  // namespace model

namespace pc {

using model::Pc;
using model::current;
using model::beforeCall;

VideoMode videoGetMode()
{
    beforeCall();
    const Pc& m = current();
    return {m.bdaByte(bda::videoMode), static_cast<uint8_t>(m.geometry.columns), m.bdaByte(bda::activePage)};
}

CursorState videoGetCursor(uint8_t page)
{
    beforeCall();
    const Pc& m = current();
    const uint16_t at = m.bdaWord(static_cast<uint16_t>(bda::cursors + 2 * (page & 7)));
    return {static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), m.bdaWord(bda::cursorShape)};
}

void videoSetCursorShape(uint16_t shape)
{
    beforeCall();
    current().setBdaWord(bda::cursorShape, shape);
    model::cursorChanged();
}

void videoSetCursorPosition(uint8_t page, uint8_t row, uint8_t column)
{
    beforeCall();
    current().setCursor(page, row, column);
    model::cursorChanged();
}

// Copies the cursor into local variables, so writing never moves it. A count running past the last
// cell is cut off there; nothing scrolls.
void videoWriteChar(uint8_t character, uint8_t page, uint8_t colour, uint16_t count)
{
    beforeCall();
    Pc& m = current();
    const model::Geometry& g = m.geometry;
    int row = model::cursorRowOf(m, page);
    int column = model::cursorColumnOf(m, page);
    if (g.graphics) {
        for (unsigned i = 0; i < count && row < g.rows; ++i) {
            m.drawCharacter(row, column, character, colour);
            // Graphics output wraps at the right edge: after column 79 of an 80-column mode comes
            // column 0 of the next row.
            if (++column >= g.columns) {
                column = 0;
                ++row;
            }
        }
        return;
    }
    // Text modes: character and attribute into the page's cells from the cursor on; the cursor
    // stays where it is.
    const uint32_t base = m.pageBase(page);
    uint32_t cell = static_cast<uint32_t>(row * g.columns + column);
    const uint32_t cellCount = static_cast<uint32_t>(g.rows * g.columns);
    // With 2,000 cells, a start at row 24, column 78 is cell 1998, so at most two characters are
    // written.
    for (unsigned i = 0; i < count && cell < cellCount; ++i, ++cell) {
        m.memory[base + 2 * cell] = character;
        m.memory[base + 2 * cell + 1] = colour;
    }
    if ((page & 7) == 0) model::videoWritten();
}

void videoScrollUp(uint8_t lines, uint8_t fill, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right)
{
    beforeCall();
    Pc& m = current();
    const model::Geometry& g = m.geometry;
    if (bottom >= g.rows) bottom = static_cast<uint8_t>(g.rows - 1);
    if (right >= g.columns) right = static_cast<uint8_t>(g.columns - 1);
    // Tested after the clamping, so a window wholly below or right of the screen also ends here:
    // top 30, bottom 40 becomes bottom 24. Past this point the height is at least 1.
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    // Zero lines means clear the whole window, and so does any number above its height.
    if (lines == 0 || lines > height) lines = static_cast<uint8_t>(height);
    if (g.graphics) {
        const int x0 = left * 8;
        const int span = (right - left + 1) * 8;
        for (int y = top * g.charHeight; y < (bottom + 1) * g.charHeight; ++y) {
            uint8_t* to = &m.pixels[static_cast<size_t>(y) * g.width + x0];
            const int from = y + lines * g.charHeight;
            if (from < (bottom + 1) * g.charHeight)
                memmove(to, &m.pixels[static_cast<size_t>(from) * g.width + x0], span);
            else
                memset(to, fill & g.colourMask, span);
        }
        // Moves the character record along with the pixels so that cellAt still agrees with the
        // picture; vacated cells return to the default record.
        for (int r = top; r <= bottom; ++r)
            for (int c = left; c <= right; ++c)
                m.cells[r * 80 + c] = r + lines <= bottom ? m.cells[(r + lines) * 80 + c] : model::GraphicsCell{};
        return;
    }
    // The call has no page parameter, so text scrolling applies to the active page.
    const uint8_t page = m.bdaByte(bda::activePage);
    const uint32_t base = m.pageBase(page);
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            uint8_t* to = &m.memory[base + 2 * (r * g.columns + c)];
            if (r + lines <= bottom) {
                const uint8_t* from = &m.memory[base + 2 * ((r + lines) * g.columns + c)];
                to[0] = from[0];
                to[1] = from[1];
            } else {
                to[0] = ' ';
                // In text modes the fill is the attribute of the blanks, not masked as the
                // graphics colour is.
                to[1] = fill;
            }
        }
    if (page == 0) model::videoWritten();
}

void videoSetPalette(const uint8_t (&registers)[17])
{
    beforeCall();
    // Appends a copy of the 17 bytes, so earlier palettes stay in the list.
    current().palettes.emplace_back(registers, registers + 17);
}

EgaInformation videoEgaInformation()
{
    beforeCall();
    const Pc& m = current();
    const bool mono = m.bdaByte(bda::videoMode) == videoMode::mono;
    switch (m.adapter) {
    case model::Adapter::egaColour:
    case model::Adapter::egaMono:
    case model::Adapter::vga: {
        // Clamped to 64 to 256 KB so that the reply stays within 0 to 3: 128 KB gives 1.
        const unsigned kb = m.videoKB < 64 ? 64 : (m.videoKB > 256 ? 256 : m.videoKB);
        // The monochrome EGA always reports monochrome, the VGA only while in mode 7, and the
        // colour EGA never.
        const bool monoDisplay = m.adapter == model::Adapter::egaMono || (m.adapter == model::Adapter::vga && mono);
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
    beforeCall();
    const Pc& m = current();
    const bool mono = m.bdaByte(bda::videoMode) == videoMode::mono;
    switch (m.adapter) {
    case model::Adapter::vga: return {0x1A, static_cast<uint8_t>(mono ? 0x07 : 0x08), 0x00};
    case model::Adapter::mcga: return {0x1A, static_cast<uint8_t>(mono ? 0x0B : 0x0C), 0x00};
    default: return {0x00, 0x00, 0x00};  // function not supported: AL stays 00h (AX was 1A00h)
    }
}

}  // namespace pc
