// The keyboard line input on the simulated PC: the editing keys, wrapping of the echo and its
// erasing, the cursor while a line is typed.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/line_input.h"
#include "console/screen.h"
#include "platform/sim/machine.h"
#include "runtime/cp866.h"
#include "runtime/interrupts.h"
#include "runtime/text.h"
#include "tests/support/helpers.h"
#include "tests/support/texts.h"

namespace {

// Bit 5 of the high byte, the start scan line, hides the text cursor. A hidden cursor of shape
// 0x0607 therefore reads back as 0x2607, with its scan lines kept.
constexpr uint16_t cursorOff = 0x2000;

struct LineInput : support::FreshMachine {
    // Called only after the test has set the adapter, video mode and cursor position, so that the
    // console starts on the machine as the test wants it.
    static void start()
    {
        console::decideSnowSafe();
        console::consoleStart();
        rt::textStoreReset();
    }
    // The bytes are copied out by length, so the tests compare a string of their own instead of a
    // reference into the runtime's text.
    static std::string readLine(const rt::Text& prompt)
    {
        const rt::Text& line = console::readLine(prompt);
        return std::string(line.bytes, line.bytes + line.length);
    }
    static std::string readLine(std::string_view prompt)
    {
        return readLine(support::textOf(prompt));
    }
};

// One step of typing: ASCII text with its usual key codes, or one key code.
struct Keys {
    std::string text;
    // High byte scan code, low byte character: 0x4B00 is Left arrow with no character. Zero means
    // that text is typed instead, so a key code of 0 can't be expressed here.
    uint16_t code = 0;
};

struct KeyCase {
    const char* name;
    std::vector<Keys> keys;
    std::string line;
    // Must be the last row of the echo, because the test also expects the cursor one row below it.
    int shownRow;        // a row that shows the echo afterwards
    std::string shown;
};

TEST_F(LineInput, EditingKeys)
{
    // The longest line accepted. Of 256 typed letters the last is dropped, Backspace leaves 254,
    // and "c" makes 255 again. With the one-character prompt that is 256 cells: three rows of 80,
    // then 16 on row 4, which are 15 letters and the "c".
    const std::string a255(255, 'a');
    const std::vector<KeyCase> cases = {
        {"Enter at once", {{"\r"}}, "", 1, ">"},
        {"blanks, colon, comma kept as typed", {{" F:, x\r"}}, " F:, x", 1, "> F:, x"},
        {"lower case kept", {{"f:\r"}}, "f:", 1, ">f:"},
        {"Backspace", {{"abc\b\r"}}, "ab", 1, ">ab"},
        {"Backspace on an empty line", {{"\b"}, {"x\r"}}, "x", 1, ">x"},
        {"Esc deletes the whole line", {{"abc\x1b"}, {"de\r"}}, "de", 1, ">de"},
        {"Left arrow deletes", {{"abc"}, {"", 0x4B00}, {"\r"}}, "ab", 1, ">ab"},
        {"keys without a character do nothing",
         {{"abc"}, {"", 0x4D00}, {"", 0x5300}, {"", 0x4700}, {"", 0x4F00}, {"", 0x5200},
          {"", 0x4800}, {"", 0x5000}, {"", 0x4900}, {"", 0x5100}, {"", 0x3B00}, {"", 0x8600},
          {"", 0x2D00}, {"\r"}},
         "abc", 1, ">abc"},
        {"control characters and 127 do nothing",
         {{"a"}, {"", 0x0F09}, {"", 0x1C0A}, {"", 0x2E03}, {"", 0x0E7F}, {"", 0x0001}, {"b\r"}},
         "ab", 1, ">ab"},
        {"Cyrillic letters do nothing", {{"a"}, {"", 0x1EA0}, {"", 0x2180}, {"", 0x00FF}, {"\r"}},
         "a", 1, ">a"},
        {"the character byte decides, not the scan code",
         {{"ab"}, {"", 0x0008}, {"c"}, {"", 0x011B}, {"de"}, {"", 0x001B}, {"fg"}, {"", 0x000D}},
         "fg", 1, ">fg"},
        {"no more than 255 characters; editing keys still work",
         {{std::string(256, 'a')}, {"\b"}, {"c\r"}}, a255.substr(1) + "c", 4,
         std::string(15, 'a') + "c"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine& pc = fresh();
        start();
        // All keys are queued before readLine starts and none follow, so every case has to end
        // with Enter.
        for (const Keys& k : c.keys) {
            if (k.code != 0)
                pc.key(k.code);
            else
                pc.type(k.text);
        }
        EXPECT_EQ(readLine(">"), c.line);
        EXPECT_EQ(pc.row(c.shownRow), c.shown);
        EXPECT_EQ(console::cursorRow(), c.shownRow + 1);  // the newline after Enter
        EXPECT_EQ(console::cursorColumn(), 1);
    }
}

TEST_F(LineInput, LongPromptWrapsTheEchoAndBackspaceErasesAcrossTheRow)
{
    sim::Machine& pc = fresh();
    start();
    // CP866 takes one byte a letter, so the prompt fills columns 1 to 67. The 13 letters A to M
    // then take columns 68 to 80, and N wraps to row 2.
    const rt::Text prompt = rt::cp866<"Введите букву диска (например F: ), под которой скрывается флэшка: ">;
    ASSERT_EQ(prompt.length, 67);
    pc.type("ABCDEFGHIJKLMN");
    // The key-wait steps are registered before readLine and run in this order, one each time the
    // typed keys are used up. Each must type something, or the wait would not end.
    pc.onKeyWait([&] {
        EXPECT_EQ(pc.character(1, 68), 'A');
        EXPECT_EQ(pc.character(1, 80), 'M');
        EXPECT_EQ(pc.character(2, 1), 'N');
        EXPECT_EQ(pc.cursorRow(), 2);
        EXPECT_EQ(pc.cursorColumn(), 2);
        pc.type("\b");
    });
    // Erasing N leaves the cursor at the start of row 2; it goes back to row 1 only with the next
    // Backspace.
    pc.onKeyWait([&] {
        EXPECT_EQ(pc.row(2), "");
        EXPECT_EQ(pc.cursorRow(), 2);
        EXPECT_EQ(pc.cursorColumn(), 1);
        pc.type("\b");
    });
    // This Backspace crosses the row boundary: it blanks M in column 80 and leaves the cursor on
    // that cell.
    pc.onKeyWait([&] {
        EXPECT_EQ(pc.character(1, 80), ' ');
        EXPECT_EQ(pc.character(1, 79), 'L');
        EXPECT_EQ(pc.cursorRow(), 1);
        EXPECT_EQ(pc.cursorColumn(), 80);
        pc.type("\r");
    });
    EXPECT_EQ(readLine(prompt), "ABCDEFGHIJKL");
    EXPECT_EQ(pc.row(1), support::prompt + "ABCDEFGHIJKL");
    EXPECT_EQ(console::cursorRow(), 2);
}

TEST_F(LineInput, TextCursorIsShownOnlyWhileTheLineIsTyped)
{
    sim::Machine& pc = fresh();
    // Set before start(), so the prompt appears on row 5 and not at the top of the screen.
    pc.cursorAt(5, 1);
    start();
    pc.onKeyWait([&] {
        EXPECT_EQ(pc.biosCursorShape(), 0x0607);  // on, right behind the prompt
        EXPECT_EQ(pc.cursorRow(), 5);
        EXPECT_EQ(pc.cursorColumn(), 2);
        pc.type("ab");
    });
    pc.onKeyWait([&] {
        EXPECT_EQ(pc.biosCursorShape(), 0x0607);
        EXPECT_EQ(pc.cursorColumn(), 4);
        pc.type("\b");
    });
    pc.onKeyWait([&] {
        EXPECT_EQ(pc.cursorColumn(), 3);
        pc.type("\r");
    });
    EXPECT_EQ(readLine(">"), "a");
    EXPECT_EQ(pc.biosCursorShape(), 0x0607 | cursorOff);
    EXPECT_FALSE(console::cursorVisible());
    // Hidden before the newline: the BIOS cursor stayed behind the echo.
    EXPECT_EQ(pc.cursorRow(), 5);
    EXPECT_EQ(pc.cursorColumn(), 3);

    // A cursor that is on already stays on, and follows the newline.
    console::setCursorVisible(true);
    // The first line's newline took the console to row 6 although the BIOS cursor stayed on row 5.
    // This line is typed on row 6 and its newline ends on row 7.
    pc.type("x\r");
    EXPECT_EQ(readLine(">"), "x");
    EXPECT_TRUE(console::cursorVisible());
    EXPECT_EQ(pc.cursorRow(), 7);
    EXPECT_EQ(pc.cursorColumn(), 1);
}

struct MaskCase {
    sim::Adapter adapter;
    uint8_t mode;
    // 0 keeps the simulated adapter's own amount. Mode 0x10 is the one that needs it: with 64 KB
    // it has four colours, with 128 KB sixteen.
    unsigned videoKB;
    // Pixel value of an inverted blank cell, all bits of a pixel set: 1, 3 or 15 for one, two or
    // four bits.
    uint8_t mask;
};

TEST_F(LineInput, GraphicsModesDrawTheCursorAndTakeItAway)
{
    using sim::Adapter;
    const std::vector<MaskCase> cases = {
        {Adapter::cga, 4, 0, 3},          {Adapter::cga, 5, 0, 3},
        {Adapter::cga, 6, 0, 1},          {Adapter::egaColour, 0x0D, 0, 15},
        {Adapter::egaColour, 0x0E, 0, 15}, {Adapter::egaMono, 0x0F, 0, 15},
        {Adapter::egaColour, 0x10, 64, 3}, {Adapter::egaColour, 0x10, 128, 15},
        {Adapter::vga, 0x11, 0, 1},       {Adapter::vga, 0x12, 0, 15},
        {Adapter::vga, 0x13, 0, 15},  // no XOR there: the block in the text's colour, a blank after it
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << std::hex << int(c.mode) << " " << std::dec << c.videoKB << " KB");
        sim::Machine& pc = fresh();
        pc.adapter(c.adapter);
        if (c.videoKB != 0) pc.videoMemoryKB(c.videoKB);
        pc.videoMode(c.mode);
        start();
        // Cells are 8 pixels wide; the full block's top pixel row is set, a letter's is not.
        const auto cursorAt = [&](int column) { return pc.pixel((column - 1) * 8, 0); };
        pc.onKeyWait([&] {
            EXPECT_EQ(cursorAt(2), c.mask);  // before the first key, behind the prompt
            pc.type("a");
        });
        pc.onKeyWait([&] {
            EXPECT_EQ(cursorAt(2), 0);       // the echo replaced it
            EXPECT_EQ(cursorAt(3), c.mask);
            pc.type("\b");
        });
        pc.onKeyWait([&] {
            EXPECT_EQ(cursorAt(2), c.mask);  // back where the erased character was
            EXPECT_EQ(cursorAt(3), 0);
            pc.key(0x1EA0);                  // an ignored key leaves it
            pc.type("b\r");
        });
        EXPECT_EQ(readLine(">"), "b");
        EXPECT_EQ(cursorAt(3), 0);           // removed at Enter
        EXPECT_EQ(console::cursorRow(), 2);
    }
}

TEST_F(LineInput, BreakWhileWaitingEndsTheProgramAtOnce)
{
    sim::Machine& pc = fresh();
    start();
    rt::interruptStateReset();
    // A name before :: is looked up among namespaces and types only, so the local variable pc does
    // not hide the namespace.
    pc::dosSetVector(0x09, pc::handlerEntry(0x09));  // the keyboard handler, as start-up installs it
    pc.type("ab");
    // Pressed only once "ab" has been read and echoed, which is why row 1 must show both letters.
    pc.onKeyWait([&] { pc.pressCtrlBreak(); });
    // The call returns an outcome even when the code inside ends the program, so the screen can
    // still be checked afterwards.
    const sim::Outcome outcome = pc.call([] { readLine(">"); });
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(pc.row(1), ">ab");  // no newline, nothing more
    EXPECT_EQ(pc.row(2), "");
}

}  // namespace
