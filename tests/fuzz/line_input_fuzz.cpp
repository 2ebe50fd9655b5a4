// The keyboard line input fed any sequence of key codes, with Ctrl+Break pressed at any point.
//
// The input picks a video mode, where the cursor starts, a prompt length and then the keys, in
// batches: the first batch is typed ahead before the input starts, each further one arrives
// while the input waits for a key. A batch may hold a Ctrl+Break among its keys. The screen is
// filled with dots first, so that a cell erased by mistake shows.
//
// Checked against a model of the console's character output and the editing rules: the screen
// (every cell, at every wait and at the end) and the cursor follow the model; the prompt's cells
// are never erased; the result has at most 255 bytes, each 32 to 126; the input ends at Enter or
// at the first wait after a break, with return code 0 and the keys typed ahead thrown away; it
// never waits for a key once Enter has been typed.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "console/line_input.h"
#include "console/screen.h"
#include "platform/handlers.h"
#include "platform/pc.h"
#include "platform/sim/machine.h"
#include "runtime/interrupts.h"
#include "runtime/text.h"

namespace {

[[noreturn]] void finding(const char* what, int a = 0, int b = 0)
{
    fprintf(stderr, "line input: %s (%d, %d)\n", what, a, b);
    abort();
}

struct Mode {
    uint8_t number;
    sim::Adapter adapter;
    bool graphics;
    int width;
};
const Mode modes[] = {
    {3, sim::Adapter::vga, false, 80},  {1, sim::Adapter::vga, false, 40},
    {7, sim::Adapter::mda, false, 80},  {2, sim::Adapter::cga, false, 80},
    {4, sim::Adapter::cga, true, 40},   {6, sim::Adapter::cga, true, 80},
    {0x12, sim::Adapter::vga, true, 80}, {0x0D, sim::Adapter::vga, true, 40},
};

enum Tag : uint8_t { other, prompt, echoed };

struct Cell {
    uint8_t character;
    uint8_t attribute;
    Tag tag;
};

// The console's character output as the screen shows it: rows 1 to 24 scroll, row 25 only in
// the graphics modes, where the whole screen moves up.
struct Screen {
    const Mode& mode;
    std::vector<Cell> cells;
    int row = 1, column = 1;

    explicit Screen(const Mode& m) : mode(m), cells(25 * m.width) {}
    Cell& at(int r, int c) { return cells[(r - 1) * mode.width + (c - 1)]; }

    void scroll()
    {
        const int last = mode.graphics ? 25 : 24;
        for (int r = 1; r < last; ++r)
            for (int c = 1; c <= mode.width; ++c) at(r, c) = at(r + 1, c);
        for (int c = 1; c <= mode.width; ++c)
            at(last, c) = Cell{' ', static_cast<uint8_t>(mode.graphics ? 0 : 7), other};
    }
    void lineEnd()
    {
        column = 1;
        if (row <= 23) {
            ++row;
        } else {
            row = 24;
            scroll();
        }
    }
    void left()
    {
        if (column > 1) {
            --column;
        } else if (row > 1) {
            --row;
            column = mode.width;
        }
    }
    void put(uint8_t b, Tag tag)
    {
        if (b == 13) return lineEnd();
        if (b == 29) return left();
        at(row, column) = Cell{b, 7, tag};
        if (++column > mode.width) lineEnd();
    }
};

// The line input's editing rules over the model screen.
struct Editor {
    Screen& screen;
    std::string line;
    bool ended = false;

    void erase()
    {
        if (line.empty()) return;
        line.pop_back();
        screen.left();
        if (screen.at(screen.row, screen.column).tag == prompt)
            finding("an erase meets a cell of the prompt", screen.row, screen.column);
        screen.put(' ', other);
        screen.left();
    }
    void key(uint16_t code)
    {
        const uint8_t c = code & 0xFF;
        if (c >= 32 && c <= 126) {
            if (line.size() < 255) {
                line += static_cast<char>(c);
                screen.put(c, echoed);
            }
        } else if (c == 8 || (c == 0 && code == 0x4B00)) {
            erase();
        } else if (c == 27) {
            while (!line.empty()) erase();
        } else if (c == 13) {
            ended = true;
            screen.put(13, other);
        }
    }
};

struct Event {
    bool ctrlBreak;
    uint16_t code;
};

// Some key codes that mean something to the editor, so the fuzzer meets them often.
const uint16_t editingKeys[] = {0x0E08, 0x011B, 0x4B00, 0x1C0D, 0x4D00, 0x5300, 0x0F09, 0x2E03,
                                0x1C0A, 0x0E7F, 0x1EA0, 0x0008, 0x001B, 0x000D, 0x4BE0, 0x0000};

const Mode* fuzzMode;
Screen* modelScreen;

void compareScreen(sim::Machine& pc, const char* when)
{
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= fuzzMode->width; ++c) {
            const Cell& m = modelScreen->at(r, c);
            if (pc.character(r, c) != m.character) {
                fprintf(stderr, "%s: row %d column %d shows %d, expected %d\n", when, r, c,
                        pc.character(r, c), m.character);
                finding("the screen differs from the model", r, c);
            }
            if (!fuzzMode->graphics && pc.attribute(r, c) != m.attribute)
                finding("an attribute differs from the model", r, c);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const Mode& mode = modes[in.ConsumeIntegralInRange<size_t>(0, sizeof modes / sizeof modes[0] - 1)];
    const int startRow = in.ConsumeIntegralInRange<int>(1, 25);
    const int startColumn = in.ConsumeIntegralInRange<int>(1, mode.width);
    const uint16_t promptLength = in.ConsumeIntegralInRange<uint16_t>(0, 400);

    std::vector<std::vector<Event>> batches(1);
    while (in.remaining_bytes() > 0 && batches.size() < 64) {
        const uint8_t op = in.ConsumeIntegral<uint8_t>();
        switch (op % 8) {
        case 0: batches.emplace_back(); break;
        case 1: batches.back().push_back({true, 0}); break;
        case 2: batches.back().push_back({false, editingKeys[(op >> 3) % 16]}); break;
        case 3: batches.back().push_back({false, static_cast<uint16_t>(0x1E00 | (32 + (op >> 3) % 95))}); break;
        default: batches.back().push_back({false, in.ConsumeIntegral<uint16_t>()}); break;
        }
    }
    // FUZZ_TRACE=1 shows what an input decodes to, for working through a finding by hand.
    if (getenv("FUZZ_TRACE")) {
        fprintf(stderr, "mode %02Xh, cursor at row %d column %d, prompt of %u\n", mode.number, startRow,
                startColumn, promptLength);
        for (const auto& batch : batches) {
            fprintf(stderr, "batch:");
            for (const Event& e : batch) e.ctrlBreak ? fprintf(stderr, " Ctrl+Break") : fprintf(stderr, " %04X", e.code);
            fprintf(stderr, "\n");
        }
    }
    batches.push_back({{false, 0x1C0D}});  // Enter at the end, if nothing ended the line before

    // The prompt: characters that cannot be typed, so that none of them is taken for an echo.
    std::vector<uint8_t> promptBytes(promptLength);
    for (uint16_t i = 0; i < promptLength; ++i) promptBytes[i] = static_cast<uint8_t>(0x80 + i % 0x7F);

    sim::Machine pc;
    pc.adapter(mode.adapter).videoMode(mode.number);
    pc.screenText(1, 1, std::string(25 * mode.width, '.'));
    pc.cursorAt(startRow, startColumn);

    Screen screen(mode);
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= mode.width; ++c) screen.at(r, c) = Cell{pc.character(r, c), pc.attribute(r, c), other};
    screen.row = startRow;
    screen.column = startColumn;
    fuzzMode = &mode;
    modelScreen = &screen;
    Editor editor{screen, {}, false};

    const sim::Outcome started = pc.call([] {
        console::decideSnowSafe();
        console::consoleStart();
        rt::textStoreReset();
        rt::interruptStateReset();
        pc::dosSetVector(0x09, pc::handlerEntry(0x09));  // the keyboard handler, as start-up has it
    });
    if (started.ended) finding("setting up ended the program");

    for (uint16_t i = 0; i < promptLength; ++i) screen.put(promptBytes[i], prompt);

    // The keys of a batch with a break in it never reach the editor: the break is seen first.
    bool broken = false;
    size_t delivered = 0;  // batches handed to the machine
    auto deliver = [&](const std::vector<Event>& batch) {
        ++delivered;
        for (const Event& e : batch) {
            if (e.ctrlBreak) {
                pc.pressCtrlBreak();
                broken = true;
            } else {
                pc.key(e.code);
            }
        }
        if (broken) return;
        for (const Event& e : batch) {
            if (editor.ended) break;
            editor.key(e.code);
        }
    };
    deliver(batches[0]);
    for (size_t b = 1; b < batches.size(); ++b) {
        pc.onKeyWait([&, b] {
            if (broken || editor.ended) finding("the input waits for a key after it should have ended");
            if (delivered != b) finding("a batch came out of order", static_cast<int>(delivered), static_cast<int>(b));
            compareScreen(pc, "at a key wait");
            if (!mode.graphics && (pc.biosCursorShape() & 0x2000) != 0) finding("the cursor is hidden while typing");
            if (pc.cursorRow() != screen.row || pc.cursorColumn() != screen.column)
                finding("the BIOS cursor is not at the input position", pc.cursorRow(), pc.cursorColumn());
            deliver(batches[b]);
        });
    }

    static rt::Text promptText;
    static std::string result;
    promptText = rt::Text{promptBytes.data(), promptLength};
    result.clear();
    const sim::Outcome outcome = pc.call([] {
        const rt::Text& line = console::readLine(promptText);
        result.assign(line.bytes, line.bytes + line.length);
    });

    if (pc.hung()) finding("the input waited for a key that never came");
    if (broken) {
        if (!outcome.ended || outcome.returnCode != 0) finding("a break did not end the program with code 0");
        if (pc.keyWaiting()) finding("keys typed ahead were left in the buffer after the break");
        compareScreen(pc, "after the break");
        return 0;
    }
    if (outcome.ended) finding("the program ended without a break");
    if (!editor.ended) finding("the model saw no Enter");
    if (result.size() > 255) finding("the line is longer than 255", static_cast<int>(result.size()));
    for (const char c : result)
        if (c < 32 || c > 126) finding("the line holds a byte outside 32 to 126", static_cast<uint8_t>(c));
    if (result != editor.line) finding("the line differs from the keys typed");
    compareScreen(pc, "after Enter");
    if (console::cursorRow() != screen.row || console::cursorColumn() != screen.column)
        finding("the cursor is not where the output ended", console::cursorRow(), console::cursorColumn());
    if (console::cursorRow() < 1 || console::cursorRow() > 25 || console::cursorColumn() < 1 ||
        console::cursorColumn() > mode.width)
        finding("the cursor is off the screen");
    if (!mode.graphics && (pc.biosCursorShape() & 0x2000) == 0) finding("the cursor is left on after Enter");
    return 0;
}
