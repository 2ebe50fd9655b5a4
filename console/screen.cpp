// Screen text output and cursor placement.
//
// The text modes are written straight into video memory, one word per cell (character, then
// attribute); the graphics modes are drawn through the BIOS video service. The console keeps its
// own cursor position and never asks the BIOS for it after the start. The hardware cursor is
// off for the whole run except while a line is typed.
#include "console/screen.h"

#include "platform/numbers.h"
#include "platform/pc.h"
#include "runtime/environment.h"
#include "runtime/error.h"
#include "runtime/interrupts.h"

namespace console {
namespace {

constexpr uint8_t rows = 25;
constexpr uint8_t windowBottom = 24;  // rows 1 to 24 scroll; row 25 lies outside the window
constexpr uint16_t maxWidth = 80;
constexpr uint16_t cursorOffBit = 0x2000;
constexpr uint8_t lineEnd = 13;
constexpr uint8_t cursorLeft = 29;
constexpr uint16_t crtStatusPort = 0x3DA;

struct ConsoleState {
    uint8_t mode;
    uint8_t page;
    uint8_t row;
    uint8_t column;
    uint16_t width;
    uint8_t attribute;
    uint8_t colour;        // graphics modes: the highest colour number
    uint16_t shape;        // bit 13 set: the cursor is off
    uint16_t startShape;
    uint16_t segment;      // text modes: B800h or B000h
    uint16_t pageOffset;   // text modes: where the page starts in video memory
    bool text;             // written into video memory; otherwise drawn by the BIOS
    bool snowSafe;
    bool palette;          // an EGA or VGA: the default palette is set at start and at exit
    bool monochrome;       // which default palette
    bool directRuns;       // a text mode without snow-safe writing and the cursor off: see writeChars
};

// Before consoleStart the console behaves like an 80-column colour text screen at row 1.
ConsoleState state{.mode = pc::videoMode::text80,
                   .page = 0,
                   .row = 1,
                   .column = 1,
                   .width = 80,
                   .attribute = 7,
                   .colour = 15,
                   .shape = 0x0607,
                   .startShape = 0x0607,
                   .segment = pc::colourTextSegment,
                   .pageOffset = 0,
                   .text = true,
                   .snowSafe = false,
                   .palette = false,
                   .monochrome = false,
                   .directRuns = false};

// Cells go into video memory only at the start of a horizontal retrace: snow-safe writing on the
// colour adapter's 80-column text modes.
bool cellsWaitForRetrace()
{
    return state.snowSafe && (state.mode == pc::videoMode::text80Grey || state.mode == pc::videoMode::text80);
}

bool cursorOn();
// Kept up to date wherever the mode, the snow-safe decision or the cursor's shape changes.
void decideDirectRuns() { state.directRuns = state.text && !cursorOn() && !cellsWaitForRetrace(); }

// ---- The adapter ----

struct Adapters {
    bool ega;             // the EGA information function answers
    bool vga;             // display combination: a VGA (codes 7 and 8)
    bool mcga;            // display combination: an MCGA (codes 0Bh and 0Ch)
    bool monochrome;      // the display is a monochrome one
    bool ega64k;          // the EGA reports 64 KB of display memory
};

Adapters findAdapters()
{
    Adapters found{};
    // Called with BH = FFh and CL = 0Fh: a BIOS without the function leaves values that fail.
    const pc::EgaInformation ega = pc::videoEgaInformation();
    found.ega = ega.cl < 0x0C && ega.bh <= 1 && ega.bl <= 3;
    const pc::DisplayCombination combination = pc::videoDisplayCombination();
    if (combination.al == 0x1A) {
        found.vga = combination.active == 0x07 || combination.active == 0x08;
        found.mcga = combination.active == 0x0B || combination.active == 0x0C;
    }
    // A VGA answers the EGA function too; its display code 7 is the monochrome one.
    found.monochrome = (found.ega && ega.bh == 1) || (found.vga && combination.active == 0x07);
    found.ega64k = found.ega && ega.bl == 0;
    return found;
}

// ---- The video mode ----

bool isTextMode(uint8_t mode) { return mode <= pc::videoMode::text80 || mode == pc::videoMode::mono; }

uint16_t widthOfMode(uint8_t mode, uint8_t biosColumns)
{
    switch (mode) {
    case 0x00: case 0x01: case 0x04: case 0x05: case 0x0D:
        return 40;
    case 0x02: case 0x03: case 0x06: case 0x07:
    case 0x0E: case 0x0F: case 0x10: case 0x11: case 0x12:
        return 80;
    default:
        // Modes 8 to 0Ch (and any later mode) are graphics modes whose layout the console does
        // not know: they are drawn through the BIOS like the other graphics modes, 80 columns
        // wide when the BIOS reports at least 80, else 40.
        return biosColumns >= 80 ? 80 : 40;
    }
}

uint8_t highestColour(uint8_t mode, bool ega64k)
{
    switch (mode) {
    case 0x06: case 0x11:
        return 1;
    case 0x04: case 0x05: case 0x0A:
        return 3;
    case 0x10:
        return ega64k ? 3 : 15;
    default:
        return 15;
    }
}

void setDefaultPalette()
{
    static const uint8_t colour[17] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38,
                                       0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00};
    static const uint8_t monochrome[17] = {0x00, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x00,
                                           0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x00};
    pc::videoSetPalette(state.monochrome ? monochrome : colour);
}

// ---- Cells and the cursor ----

uint16_t cellOffset(uint8_t row, uint8_t column)
{
    return static_cast<uint16_t>(state.pageOffset + ((row - 1) * state.width + (column - 1)) * 2);
}

// One cell into video memory. Snow-safe writing on the colour adapter's text modes stores it at
// the start of a horizontal retrace, with interrupts off so that the retrace is not missed.
void storeCell(uint16_t offset, uint16_t cell)
{
    if (cellsWaitForRetrace()) {
        pc::disableInterrupts();
        while ((pc::inPort(crtStatusPort) & 1) != 0) {
        }
        while ((pc::inPort(crtStatusPort) & 1) == 0) {
        }
        pc::pokeWord(state.segment, offset, cell);
        pc::enableInterrupts();
    } else {
        pc::pokeWord(state.segment, offset, cell);
    }
}

bool cursorOn() { return (state.shape & cursorOffBit) == 0; }

void moveBiosCursor() { pc::videoSetCursorPosition(state.page, state.row - 1, state.column - 1); }

// ---- Writing ----

void scrollWindow()
{
    if (state.text) {
        for (uint8_t row = 2; row <= windowBottom; ++row)
            for (uint8_t column = 1; column <= state.width; ++column)
                storeCell(cellOffset(row - 1, column), pc::peekWord(state.segment, cellOffset(row, column)));
        const uint16_t blank = static_cast<uint16_t>(state.attribute << 8 | ' ');
        for (uint8_t column = 1; column <= state.width; ++column)
            storeCell(cellOffset(windowBottom, column), blank);
    } else {
        // The BIOS scrolls the whole screen, row 25 included, and fills with colour 0.
        pc::videoScrollUp(1, 0, 0, 0, rows - 1, static_cast<uint8_t>(state.width - 1));
    }
}

void doLineEnd()
{
    state.column = 1;
    if (state.row < windowBottom) {
        ++state.row;
        return;
    }
    state.row = windowBottom;  // from row 25 the cursor comes back into the window
    scrollWindow();
}

void doCursorLeft()
{
    if (state.column > 1) {
        --state.column;
    } else if (state.row > 1) {
        --state.row;
        state.column = static_cast<uint8_t>(state.width);
    }
}

void putCharacter(uint8_t byte)
{
    if (state.text)
        storeCell(cellOffset(state.row, state.column), static_cast<uint16_t>(state.attribute << 8 | byte));
    else
        pc::videoWriteChar(byte, state.page, state.colour, 1);
    if (++state.column > state.width) doLineEnd();
}

#if (defined(__SSE2__) || defined(__ARM_NEON)) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define CONSOLE_VECTOR_CELLS 1
typedef uint8_t Bytes4 __attribute__((vector_size(4)));
typedef uint8_t Bytes8 __attribute__((vector_size(8)));
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

// Whether a control character is among the bytes: with bit 4 cleared, 13 and 29 both read 13.
template <class Bytes>
[[gnu::always_inline]] inline bool anyControl(Bytes some)
{
    const Bytes control = (some & 0xEF) == 13;
    if constexpr (sizeof control == 4) {
        uint32_t lanes;
        __builtin_memcpy(&lanes, &control, 4);
        return lanes != 0;
    } else {
        uint64_t lanes[sizeof control / 8];
        __builtin_memcpy(lanes, &control, sizeof control);
        uint64_t any = 0;
        for (uint64_t l : lanes) any |= l;
        return any != 0;
    }
}

// Bytes interleaved with the attribute: the cells they make.
[[gnu::always_inline]] inline Bytes16 cellsOf(Bytes8 some, uint8_t attribute)
{
    return __builtin_shufflevector(some, Bytes8{} + attribute, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
}
[[gnu::always_inline]] inline Bytes8 cellsOf(Bytes4 some, uint8_t attribute)
{
    return __builtin_shufflevector(some, Bytes4{} + attribute, 0, 4, 1, 5, 2, 6, 3, 7);
}

// N bytes into N cells in one interleave with the attribute; false, with nothing made, when one
// of them is a control character.
template <class Bytes>
inline bool someCells(const uint8_t* from, uint8_t attribute, uint16_t* cells)
{
    Bytes some;
    __builtin_memcpy(&some, from, sizeof some);
    if (anyControl(some)) return false;
    const auto made = cellsOf(some, attribute);
    __builtin_memcpy(cells, &made, sizeof made);
    return true;
}

// Where the processor has vectors: from the run's start on, N bytes at a time, the last N of
// the run overlapping the N before them (they make the same cells again). The cells made up to
// the first N that hold a control character.
template <unsigned N, bool (*make)(const uint8_t*, uint8_t, uint16_t*)>
unsigned vectorCells(const uint8_t* from, unsigned most, uint8_t attribute, uint16_t* cells)
{
    unsigned run = 0;
    for (unsigned at = 0;;) {
        if (!make(from + at, attribute, cells + at)) return run;
        run = at + N;
        if (run == most) return run;
        at = most - run >= N ? run : most - N;
    }
}
#endif

// The cells of a run of bytes, at most `most` of them, up to the first control character;
// returns how many. 13 and 29 differ only in bit 4, so with bit 4 cleared a byte is one of them
// exactly when it equals 13.
[[gnu::always_inline]] inline unsigned cellsOfRun(const uint8_t* from, unsigned most, uint8_t attribute,
                                                  uint16_t* cells)
{
    static_assert(lineEnd == (cursorLeft & ~0x10), "the control characters differ in bit 4 only");
    unsigned run = 0;
#ifdef CONSOLE_VECTOR_CELLS
    if (most >= 8)
        run = vectorCells<8, someCells<Bytes8>>(from, most, attribute, cells);
    else if (most >= 4)
        run = vectorCells<4, someCells<Bytes4>>(from, most, attribute, cells);
    if (run == most) return run;
#endif
    const unsigned cellAttribute = unsigned{attribute} << 8;
    for (; run < most; ++run) {
        const uint8_t b = from[run];
        if ((b & ~0x10) == lineEnd) break;
        cells[run] = static_cast<uint16_t>(cellAttribute | b);
    }
    return run;
}

// The cells of 1 to 16 bytes, all of them or none: false when one is a control character.
// With vectors, the first N and the last N bytes looked at and made together (they overlap
// where count is not N or 2N).
[[gnu::always_inline]] inline bool shortRunCells(const uint8_t* from, unsigned count, uint8_t attribute,
                                                 uint16_t* cells)
{
#ifdef CONSOLE_VECTOR_CELLS
    if (count >= 8) {
        Bytes8 first, last;
        __builtin_memcpy(&first, from, 8);
        __builtin_memcpy(&last, from + count - 8, 8);
        const Bytes16 both = __builtin_shufflevector(first, last, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        if (anyControl(both)) return false;
        const Bytes16 head = cellsOf(first, attribute), tail = cellsOf(last, attribute);
        __builtin_memcpy(cells, &head, 16);
        __builtin_memcpy(cells + count - 8, &tail, 16);
        return true;
    }
    if (count >= 4) {
        Bytes4 first, last;
        __builtin_memcpy(&first, from, 4);
        __builtin_memcpy(&last, from + count - 4, 4);
        const Bytes8 both = __builtin_shufflevector(first, last, 0, 1, 2, 3, 4, 5, 6, 7);
        if (anyControl(both)) return false;
        const Bytes16 made = cellsOf(both, attribute);  // the first four's cells, then the last four's
        __builtin_memcpy(cells, &made, 8);
        __builtin_memcpy(cells + count - 4, reinterpret_cast<const uint8_t*>(&made) + 8, 8);
        return true;
    }
#endif
    return cellsOfRun(from, count, attribute, cells) == count;
}

}  // namespace

// ---- Start and finish ----

void decideSnowSafe()
{
    switch (rt::readSetting("CGASNOWCHK")) {
    case rt::Setting::yes:
        state.snowSafe = true;
        decideDirectRuns();
        return;
    case rt::Setting::no:
        state.snowSafe = false;
        decideDirectRuns();
        return;
    case rt::Setting::absent:
        break;
    }
    const uint8_t mode = pc::videoGetMode().mode;
    const Adapters found = findAdapters();
    state.snowSafe = mode < 7 && !found.ega && !found.vga && !found.mcga;
    decideDirectRuns();
}

void consoleStart()
{
    state.attribute = 7;

    const pc::VideoMode video = pc::videoGetMode();
    state.mode = video.mode;
    state.page = video.page;
    state.width = widthOfMode(video.mode, video.columns);
    state.text = isTextMode(video.mode);
    state.segment = video.mode == pc::videoMode::mono ? pc::monoTextSegment : pc::colourTextSegment;
    state.pageOffset = static_cast<uint16_t>(video.page * (state.width == 40 ? 0x800 : 0x1000));

    const Adapters found = findAdapters();
    state.colour = highestColour(video.mode, found.ega64k);
    state.palette = found.ega || found.vga;
    state.monochrome = found.monochrome;

    // Output begins where the DOS cursor stood. A screen with more rows or a cursor beyond the
    // width is taken as the nearest position the console knows.
    const pc::CursorState cursor = pc::videoGetCursor(video.page);
    state.row = cursor.row + 1 > rows ? rows : static_cast<uint8_t>(cursor.row + 1);
    state.column = cursor.column + 1 > state.width ? static_cast<uint8_t>(state.width)
                                                   : static_cast<uint8_t>(cursor.column + 1);

    // Shapes that some BIOSes report for a cursor they do not show as such; bit 13 is kept.
    // Each rule looks at the shape as found.
    uint16_t shape = cursor.shape & static_cast<uint16_t>(~cursorOffBit);
    if (video.mode == pc::videoMode::mono && shape == 0x0607)
        shape = 0x0B0C;
    else if (shape == 0x0067)
        shape = 0x0607;
    shape = static_cast<uint16_t>(shape | (cursor.shape & cursorOffBit));
    state.startShape = shape;
    state.shape = shape;
    decideDirectRuns();

    setCursorVisible(false);

    if (state.palette) setDefaultPalette();
}

void consoleFinish()
{
    if (state.palette) setDefaultPalette();
    moveBiosCursor();
    pc::videoSetCursorShape(state.startShape);
}

// ---- Output ----

namespace {
// Everything writeChars does, byte by byte and run by run.
[[gnu::noinline]] void writeCharsInTurn(const uint8_t* bytes, uint16_t count)
{
    const bool visible = cursorOn();
    if (visible) pc::videoSetCursorShape(state.shape | cursorOffBit);
    // The BIOS draws at its own cursor, which placeCursor leaves alone while the cursor is off.
    if (!state.text) moveBiosCursor();
    // Text modes without snow-safe writing: a run of characters up to the end of the row goes
    // into video memory in one move.
    const bool wholeRuns = state.text && !cellsWaitForRetrace();
    for (uint16_t i = 0; i < count;) {
        const uint8_t byte = bytes[i];
        if (byte == lineEnd) {
            doLineEnd();
            if (!state.text) moveBiosCursor();  // the BIOS draws the next character there
            ++i;
        } else if (byte == cursorLeft) {
            doCursorLeft();
            if (!state.text) moveBiosCursor();
            ++i;
        } else if (wholeRuns) {
            uint16_t cells[maxWidth];
            const unsigned room = state.width - state.column + 1u;
            const unsigned left = count - i;
            const unsigned most = left < room ? left : room;
            const unsigned run = cellsOfRun(bytes + i, most, state.attribute, cells);
            i = static_cast<uint16_t>(i + run);
            pc::pokeWords(state.segment, cellOffset(state.row, state.column), cells,
                          static_cast<uint16_t>(run));
            state.column = static_cast<uint8_t>(state.column + run);
            if (state.column > state.width) doLineEnd();
        } else {
            putCharacter(byte);
            if (!state.text) moveBiosCursor();
            ++i;
        }
    }
    if (visible) {
        moveBiosCursor();
        pc::videoSetCursorShape(state.shape);
    }
}
}  // namespace

namespace {
// The common case's cells: made here rather than on the stack, so that the path the fill takes
// after every block has no stack array (and with it no frame of its own).
uint16_t shortRun[16];

// The common case, as writeCharsInTurn would write it: a text mode written in whole runs, the
// cursor off, and 1 to 16 bytes that fit in the rest of the row.
inline bool shortRunFits(unsigned count)
{
    return state.directRuns && count - 1u < 16u && count <= state.width - state.column + 1u;
}

// Cells of a short run that fits, into video memory in one move.
inline void storeShortRun(const uint16_t* cells, uint16_t count)
{
    pc::pokeWords(state.segment, cellOffset(state.row, state.column), cells, count);
    state.column = static_cast<uint8_t>(state.column + count);
    if (state.column > state.width) doLineEnd();
}
}  // namespace

void writeChars(const uint8_t* bytes, uint16_t count)
{
    // A short run with no control character among its bytes: one move into video memory.
    if (shortRunFits(count) && shortRunCells(bytes, count, state.attribute, shortRun)) {
        storeShortRun(shortRun, count);
        return;
    }
    if (count == 0) return;
    writeCharsInTurn(bytes, count);
}

namespace {
// printKept's run goes inline into the fill loop, which calls it after every block; where the
// build is for size (FILLER.COM, whose image has a budget), the compiler keeps one copy.
#ifdef __OPTIMIZE_SIZE__
#define CONSOLE_KEPT_RUN inline
#else
#define CONSOLE_KEPT_RUN [[gnu::always_inline]] inline
#endif
CONSOLE_KEPT_RUN void writeKeptRun(KeptRun& run)
{
    if (shortRunFits(run.count)) {
        if (!run.made || run.attribute != state.attribute) {
            run.made = shortRunCells(run.bytes, run.count, state.attribute, run.cells);
            run.attribute = state.attribute;
        }
        if (run.made) {
            storeShortRun(run.cells, run.count);
            return;
        }
    }
    writeChars(run.bytes, run.count);
}
}  // namespace

void writeKept(KeptRun& run) { writeKeptRun(run); }

void breakIfNoRoom(uint16_t length)
{
    if (static_cast<uint32_t>(state.column - 1) + length > state.width) newLine();
}

void printText(const rt::Text& text)
{
    rt::checkBreak();
    breakIfNoRoom(text.length);
    writeChars(text.bytes, text.length);
}

void printKept(KeptRun& run)
{
    rt::checkBreak();
    breakIfNoRoom(run.count);
    writeKeptRun(run);
}

void newLine()
{
    static const uint8_t byte = lineEnd;
    writeChars(&byte, 1);
}

// ---- The cursor ----

void placeCursor(int16_t row, int16_t column)
{
    if (row < 1 || row > rows) rt::raiseError(5);
    if (column < 1 || column > static_cast<int16_t>(state.width)) rt::raiseError(5);
    state.row = static_cast<uint8_t>(row);
    state.column = static_cast<uint8_t>(column);
    if (cursorOn()) moveBiosCursor();
}

void placeCursorRow(int16_t row) { placeCursor(row, state.column); }

void placeCursorColumn(int16_t column) { placeCursor(state.row, column); }

void setCursorVisible(bool on)
{
    if (on)
        state.shape = static_cast<uint16_t>(state.shape & ~cursorOffBit);
    else
        state.shape = static_cast<uint16_t>(state.shape | cursorOffBit);
    decideDirectRuns();
    pc::videoSetCursorShape(state.shape);
    if (on) moveBiosCursor();
}

bool cursorVisible() { return cursorOn(); }

uint8_t cursorRow() { return state.row; }
uint8_t cursorColumn() { return state.column; }
uint16_t screenWidth() { return state.width; }
uint8_t videoMode() { return state.mode; }
bool graphicsMode() { return !state.text; }
uint8_t videoPage() { return state.page; }
uint8_t colourMask() { return state.colour; }
bool snowSafeWriting() { return state.snowSafe; }

}  // namespace console
