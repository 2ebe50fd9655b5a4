// Screen output on the simulated PC: wrapping, scrolling, cursor placement, the start and the
// finish of the console, the snow-safe decision.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "platform/pc.h"
#include "platform/sim/machine.h"
#include "runtime/error.h"
#include "tests/support/helpers.h"

namespace {

// Bit 13 of the cursor shape word, which switches the hardware cursor off: 0x0607 becomes 0x2607.
constexpr uint16_t cursorOff = 0x2000;

// Each test takes a machine from fresh(), sets it up, and then calls start(), because the console
// picks up the mode, page, cursor and environment as it starts. A setting made after start() would
// come too late for the checks here.
struct Screen : support::FreshMachine {

    void start()
    {
        console::decideSnowSafe();
        console::consoleStart();
    }
    // Sends the bytes as they are: a carriage return ends the line, 0x1D moves the cursor left,
    // and a run that meets the last column is split there.
    static void write(std::string_view bytes)
    {
        console::writeChars(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint16_t>(bytes.size()));
    }
    // Unlike write, text too long for the rest of the row moves to the next row as a whole.
    static void print(std::string_view bytes)
    {
        console::printText(support::textOf(bytes));
    }
    // The colours found in one 8 x 8 cell of a graphics screen.
    std::set<int> cellColours(int row, int column) const
    {
        // Rows and columns count from 1 and pixels from 0, so row 24, column 40 covers x 312 to
        // 319 and y 184 to 191. A blank cell gives a set with one colour.
        std::set<int> colours;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) colours.insert(machine->pixel((column - 1) * 8 + x, (row - 1) * 8 + y));
        return colours;
    }
    // Runs a piece with the error trap armed; the error number that reached the trap, 0 if none.
    rt::ErrorNumber errorOf(const std::function<void()>& piece)
    {
        // Static and volatile, so the number can still be read after control has come back through
        // the trap and the call has ended.
        static volatile rt::ErrorNumber caught;
        // The static keeps the number of the call before, so without this a piece that raises
        // nothing would report an old error.
        caught = 0;
        const sim::Outcome outcome = machine->call([&] {
            // Arming the trap gives false and the piece runs. An error in the piece brings control
            // back here with true, and the number is read before the handler is left.
            if (RT_SET_ERROR_TRAP()) {
                caught = rt::currentErrorNumber();
                rt::leaveErrorHandler();
                return;
            }
            piece();
        });
        EXPECT_FALSE(outcome.ended);
        // Clears the error state so that the next piece does not start with what this one left.
        rt::errorStateReset();
        return caught;
    }
};

std::string padded(std::string_view left, int column, std::string_view right)
{
    std::string row(left);
    // Columns count from 1, so right begins exactly at column: padded("r24", 80, "X") has 76
    // blanks between the label and the X.
    row.resize(column - 1, ' ');
    return row + std::string(right);
}

struct WrapCase {
    const char* name;
    uint8_t mode;
    int row, column;       // where the cursor stands before
    bool printed;          // printText, else writeChars
    std::string bytes;
    int cursorRow, cursorColumn;
    std::vector<std::pair<int, std::string>> rows;  // rows as they read afterwards
};

// Each row starts with its own number as a label, so a scroll shows as labels moving up: after
// one, row 1 reads "r2" and row 24 is empty, while "r25" stays where it was.
TEST_F(Screen, WrapsAndScrollsRowsOneTo24AndLeavesRow25)
{
    const std::string r24at80 = padded("r24", 80, "X");
    // The printText rows turn on one column: five characters from column 76 end at 80 and leave
    // the cursor on the next row, while from 77 they would need column 81, so all five move down.
    // writeChars splits instead: "ABC" from column 79 of row 25 puts AB there and C on row 24.
    const std::vector<WrapCase> cases = {
        {"last column of row 24 scrolls at once", 3, 24, 80, false, "X", 24, 1,
         {{1, "r2"}, {23, r24at80}, {24, ""}, {25, "r25"}}},
        {"line end on row 25 scrolls the window above it", 3, 25, 10, false, "AB\r", 24, 1,
         {{1, "r2"}, {23, "r24"}, {24, ""}, {25, padded("r25", 10, "AB")}}},
        {"a full row 25 goes on at row 24", 3, 25, 79, false, "ABC", 24, 2,
         {{1, "r2"}, {23, "r24"}, {24, "C"}, {25, padded("r25", 79, "AB")}}},
        {"line end in mid-screen", 3, 5, 7, false, "\r", 6, 1, {{1, "r1"}, {5, "r5"}, {6, "r6"}}},
        {"text that exactly fills the row", 3, 10, 76, true, "ABCDE", 11, 1,
         {{10, padded("r10", 76, "ABCDE")}, {11, "r11"}}},
        {"text that exactly fills row 24 scrolls after it", 3, 24, 76, true, "ABCDE", 24, 1,
         {{1, "r2"}, {23, padded("r24", 76, "ABCDE")}, {24, ""}}},
        {"5 characters at column 77 start the next row", 3, 10, 77, true, "ABCDE", 11, 6,
         {{10, "r10"}, {11, "ABCDE"}}},
        {"empty text changes nothing", 3, 10, 77, true, "", 10, 77, {{10, "r10"}, {11, "r11"}}},
        // Control characters where only part of a short run's bytes are looked at together.
        {"a line end in the last bytes of a run of 11", 3, 5, 1, false, "ABCDEFGHI\rJ", 6, 2,
         {{5, "ABCDEFGHI"}, {6, "J6"}}},
        {"a cursor left in the last bytes of a run of 6", 3, 5, 1, false, "ABCD\x1d" "E", 5, 5, {{5, "ABCE"}}},
        {"a line end in the middle of 3 bytes", 3, 5, 1, false, "A\rB", 6, 2, {{5, "A5"}, {6, "B6"}}},
        {"a line end first in a run of 8", 3, 5, 3, false, "\rABCDEFG", 6, 8, {{5, "r5"}, {6, "ABCDEFG"}}},
        {"16 characters that exactly fill the row", 3, 10, 65, false, "0123456789ABCDEF", 11, 1,
         {{10, padded("r10", 65, "0123456789ABCDEF")}, {11, "r11"}}},
        {"17 characters in mid-row", 3, 10, 5, false, "0123456789ABCDEFG", 10, 22,
         {{10, padded("r10", 5, "0123456789ABCDEFG")}}},
        {"cursor left from column 1 to the row above", 3, 11, 1, false, "\x1d" "Z", 11, 1,
         {{10, padded("r10", 80, "Z")}}},
        {"cursor left at row 1, column 1 stays", 3, 1, 1, false, "\x1d" "Z", 1, 2, {{1, "Z1"}}},
        {"40 columns wrap at column 40", 1, 5, 40, false, "XY", 6, 2,
         {{5, padded("r5", 40, "X")}, {6, "Y6"}}},
        {"monochrome text mode scrolls the same way", 7, 24, 80, false, "X", 24, 1,
         {{1, "r2"}, {23, r24at80}, {24, ""}, {25, "r25"}}},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine& pc = fresh();
        // Mode 7 belongs to the monochrome adapter, so the adapter is chosen before the mode is
        // set.
        if (c.mode == 7) pc.adapter(sim::Adapter::mda);
        pc.videoMode(c.mode);
        // The labels go straight into the machine's screen before the console starts, so they do
        // not move the cursor under test.
        for (int r = 1; r <= 25; ++r) pc.screenText(r, 1, "r" + std::to_string(r));
        start();
        console::placeCursor(static_cast<int16_t>(c.row), static_cast<int16_t>(c.column));
        if (c.printed)
            print(c.bytes);
        else
            write(c.bytes);
        EXPECT_EQ(console::cursorRow(), c.cursorRow);
        EXPECT_EQ(console::cursorColumn(), c.cursorColumn);
        for (const auto& [row, text] : c.rows) EXPECT_EQ(pc.row(row), text) << "row " << row;
    }
}

// Text modes keep row 25 out of the scroll; here it moves with the others, so the B written on row
// 25 ends up on row 24.
TEST_F(Screen, GraphicsModesDrawThroughTheBiosAndScrollAll25Rows)
{
    sim::Machine& pc = fresh();
    pc.adapter(sim::Adapter::cga).videoMode(4);
    start();
    console::placeCursor(1, 1);
    write("A");
    console::placeCursor(25, 40);
    write("B");  // the last column of row 25: the whole screen moves up, row 1 with it
    EXPECT_EQ(console::cursorRow(), 24);
    EXPECT_EQ(console::cursorColumn(), 1);
    EXPECT_EQ(pc.cursorRow(), 24);  // the BIOS cursor follows every byte
    EXPECT_EQ(pc.cursorColumn(), 1);
    EXPECT_EQ(cellColours(24, 40), (std::set<int>{0, 3}));  // drawn in the highest colour
    EXPECT_EQ(cellColours(25, 40), std::set<int>{0});       // filled with colour 0
    EXPECT_EQ(cellColours(1, 1), std::set<int>{0});         // "A" scrolled off the top
}

struct PlaceCase {
    uint8_t mode;
    int16_t row, column;
    rt::ErrorNumber error;
};

TEST_F(Screen, PlaceCursorRaises5OffTheScreenAndChangesNothing)
{
    // Each limit is tried on both sides. The columns depend on the mode: 80 is accepted in mode 3,
    // while mode 1 stops at 40 and refuses 41.
    const std::vector<PlaceCase> cases = {
        {3, 25, 80, 0}, {3, 1, 1, 0},  {3, 0, 1, 5},  {3, 26, 1, 5}, {3, 1, 0, 5},
        {3, 1, 81, 5},  {3, -1, 1, 5}, {1, 25, 40, 0}, {1, 1, 41, 5}, {1, 26, 41, 5},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " row " << c.row << " column " << c.column);
        sim::Machine& pc = fresh();
        // A starting place unlike any target, so a refused call can be seen to have left the
        // cursor at 7, 9.
        pc.videoMode(c.mode).cursorAt(7, 9);
        start();
        EXPECT_EQ(errorOf([&] { console::placeCursor(c.row, c.column); }), c.error);
        EXPECT_EQ(console::cursorRow(), c.error ? 7 : c.row);
        EXPECT_EQ(console::cursorColumn(), c.error ? 9 : c.column);
        EXPECT_EQ(pc.row(7), "");  // nothing is written
    }
}

TEST_F(Screen, PlaceCursorWithOneArgumentKeepsTheOther)
{
    fresh().cursorAt(7, 9);
    start();
    console::placeCursorRow(12);
    EXPECT_EQ(console::cursorColumn(), 9);
    console::placeCursorColumn(30);
    EXPECT_EQ(console::cursorRow(), 12);
    // The one-argument forms check the same limits, and a refused call leaves both the row and the
    // column as they were.
    EXPECT_EQ(errorOf([] { console::placeCursorRow(26); }), 5);
    EXPECT_EQ(errorOf([] { console::placeCursorColumn(81); }), 5);
    EXPECT_EQ(console::cursorRow(), 12);
    EXPECT_EQ(console::cursorColumn(), 30);
}

TEST_F(Screen, VisibleCursorFollowsTheOutputAndTheHiddenOneStaysPut)
{
    sim::Machine& pc = fresh();
    pc.cursorAt(3, 5);
    start();
    EXPECT_NE(pc.biosCursorShape() & cursorOff, 0);
    write("abc");
    EXPECT_EQ(pc.attribute(3, 5), 7);
    console::placeCursor(10, 10);
    EXPECT_EQ(pc.cursorRow(), 3);  // hidden: the BIOS cursor is not moved
    EXPECT_EQ(pc.cursorColumn(), 5);

    // Showing the cursor brings the BIOS cursor from 3, 5 to the output position and clears bit 13
    // of its shape.
    console::setCursorVisible(true);
    EXPECT_EQ(pc.biosCursorShape(), 0x0607);
    EXPECT_EQ(pc.cursorRow(), 10);
    write("de");
    EXPECT_EQ(pc.cursorColumn(), 12);
    EXPECT_EQ(pc.biosCursorShape(), 0x0607);  // given back after the write
    console::placeCursor(20, 1);
    EXPECT_EQ(pc.cursorRow(), 20);

    // Hiding sets bit 13 again, so the plain shape checked below can only come from consoleFinish.
    console::setCursorVisible(false);
    console::consoleFinish();
    EXPECT_EQ(pc.cursorRow(), 20);  // DOS goes on where the output ended
    EXPECT_EQ(pc.biosCursorShape(), 0x0607);
}

TEST_F(Screen, OutputGoesToThePageShownAtStart)
{
    sim::Machine& pc = fresh();
    pc.displayPage(1).cursorAt(2, 1);
    start();
    write("P");
    EXPECT_EQ(pc.row(2), "P");
    EXPECT_EQ(pc::peekWord(0xB800, 80 * 2), 0x0720);      // page 0 untouched
    // Page 1 starts 0x1000 bytes into the text memory, and row 2 starts 80 cells of two bytes
    // further on. The word holds attribute 07 above the character 0x50, a P.
    EXPECT_EQ(pc::peekWord(0xB800, 0x1000 + 80 * 2), 0x0750);
}

enum class Palette { none, colour, monochrome };

// foundShape is what the machine holds before the start; shape is what the console makes of it,
// without the bit that hides the cursor unless that was found set.
struct StartCase {
    sim::Adapter adapter;
    uint8_t mode;
    uint16_t foundShape, shape;
    Palette palette;
};

TEST_F(Screen, StartTranslatesTheCursorShapeAndSetsTheDefaultPalette)
{
    const std::vector<uint8_t> colour = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38,
                                         0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00};
    const std::vector<uint8_t> monochrome = {0x00, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x00,
                                             0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x00};
    using sim::Adapter;
    // A shape is translated at most once: 0x0067 becomes 0x0607 even in mode 7, where a found
    // 0x0607 becomes 0x0B0C. A palette is expected on the EGA and VGA rows, and none for the CGA,
    // MDA or MCGA.
    const std::vector<StartCase> cases = {
        {Adapter::vga, 3, 0x0607, 0x0607, Palette::colour},
        {Adapter::vga, 3, 0x0067, 0x0607, Palette::colour},
        {Adapter::vga, 3, 0x2067, 0x2607, Palette::colour},  // bit 13 as found
        {Adapter::vga, 3, 0x0B0C, 0x0B0C, Palette::colour},
        {Adapter::vga, 0x12, 0x0607, 0x0607, Palette::colour},
        {Adapter::egaColour, 3, 0x0607, 0x0607, Palette::colour},
        {Adapter::egaMono, 7, 0x0607, 0x0B0C, Palette::monochrome},
        {Adapter::egaMono, 7, 0x2607, 0x2B0C, Palette::monochrome},
        {Adapter::mda, 7, 0x0607, 0x0B0C, Palette::none},
        {Adapter::mda, 7, 0x0067, 0x0607, Palette::none},
        {Adapter::mda, 7, 0x0B0C, 0x0B0C, Palette::none},
        {Adapter::cga, 3, 0x0067, 0x0607, Palette::none},
        {Adapter::cga, 1, 0x0607, 0x0607, Palette::none},
        {Adapter::mcga, 3, 0x0607, 0x0607, Palette::none},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " shape " << std::hex << c.foundShape);
        sim::Machine& pc = fresh();
        pc.adapter(c.adapter).videoMode(c.mode).cursorShape(c.foundShape).cursorAt(4, 6);
        start();
        EXPECT_EQ(pc.biosCursorShape(), c.shape | cursorOff);
        EXPECT_FALSE(console::cursorVisible());
        std::vector<std::vector<uint8_t>> writes;
        if (c.palette != Palette::none) writes.push_back(c.palette == Palette::colour ? colour : monochrome);
        EXPECT_EQ(pc.paletteWrites(), writes);

        console::placeCursor(9, 2);
        console::consoleFinish();
        // The finish leaves the translated shape, not the one found: after 0x0067 the machine
        // keeps 0x0607.
        EXPECT_EQ(pc.biosCursorShape(), c.shape);
        EXPECT_EQ(pc.cursorRow(), 9);
        EXPECT_EQ(pc.cursorColumn(), 2);
        // Where the start wrote a palette, the finish writes the same one again, so two equal
        // writes are expected; elsewhere the list stays empty.
        if (!writes.empty()) writes.push_back(writes.front());
        EXPECT_EQ(pc.paletteWrites(), writes);
    }
}

struct SnowCase {
    // No value means that the variable is absent; an empty string means that it is set to nothing.
    // Both leave the decision to the adapter.
    std::optional<std::string> setting;
    sim::Adapter adapter;
    uint8_t mode;
    bool snowSafe;
};

TEST_F(Screen, SnowSafeWritingBySettingElseOnlyForTheColourAdapterBelowMode7)
{
    using sim::Adapter;
    // T, t and yes turn the safe writing on and F and false turn it off, whatever the adapter.
    // With x the adapter decides, as if nothing were set: on for the CGA, off for the VGA.
    const std::vector<SnowCase> cases = {
        {std::nullopt, Adapter::cga, 3, true},    {std::nullopt, Adapter::cga, 0, true},
        {std::nullopt, Adapter::cga, 6, true},    {std::nullopt, Adapter::mda, 7, false},
        {std::nullopt, Adapter::egaColour, 3, false}, {std::nullopt, Adapter::egaMono, 7, false},
        {std::nullopt, Adapter::vga, 3, false},   {std::nullopt, Adapter::mcga, 3, false},
        {"T", Adapter::vga, 3, true},             {"yes", Adapter::mda, 7, true},
        {"t", Adapter::egaColour, 3, true},       {"F", Adapter::cga, 3, false},
        {"false", Adapter::cga, 2, false},        {"x", Adapter::cga, 3, true},
        {"x", Adapter::vga, 3, false},            {"", Adapter::cga, 3, true},
        {"", Adapter::mcga, 3, false},
    };
    for (const SnowCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "setting " << c.setting.value_or("(none)") << " adapter "
                                        << int(c.adapter) << " mode " << int(c.mode));
        sim::Machine& pc = fresh();
        pc.adapter(c.adapter).videoMode(c.mode);
        if (c.setting) pc.environment({"CGASNOWCHK=" + *c.setting});
        start();
        EXPECT_EQ(console::snowSafeWriting(), c.snowSafe);
        if (!console::graphicsMode()) {  // a character and a scroll; the cells arrive either way
            console::placeCursor(24, 1);
            // The line end on row 24 scrolls the window, so the S is looked for on row 23. This
            // takes both the character write and the scroll through the chosen way of storing.
            write("S\r");
            EXPECT_EQ(pc.character(23, 1), 'S');
        }
        // Stores are counted for the 80-column colour modes. Safe writing must leave the count at
        // exactly zero, and plain writing must raise it, which shows that the two ways really
        // differ.
        if (c.mode == 2 || c.mode == 3) {
            if (c.snowSafe)
                EXPECT_EQ(pc.snowUnsafeStores(), 0u);
            else
                EXPECT_GT(pc.snowUnsafeStores(), 0u);
        }
    }
    // Later tests start from the usual decision.
    fresh();
    // The decision outlives the machine it was made on, so it is made again on a fresh one without
    // the variable.
    console::decideSnowSafe();
}

}  // namespace
