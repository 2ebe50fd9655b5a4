// The simulated PC answers as a PC would, where a wrong answer would mislead every other test.
#include <gtest/gtest.h>

#include <vector>

#include "platform/model/files.h"
#include "platform/numbers.h"
#include "platform/pc.h"
#include "platform/sim/machine.h"
#include "runtime/interrupts.h"

namespace {

std::vector<uint8_t> bytes(size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

TEST(SimDisk, WriteTakesOnlyWhatFitsAndNamesIgnoreCase)
{
    sim::Machine pc;
    pc.drive('F', 1000).file("F:\\OLD.DAT", bytes(300, 1));
    std::vector<uint8_t> block = bytes(512, 7);
    pc::DosResult open{}, first{}, second{}, third{}, end{};
    pc.call([&] {
        open = pc::dosCreate("f:/file1.rnd", 0);
        first = pc::dosWrite(open.ax, block.data(), 512);
        second = pc::dosWrite(open.ax, block.data(), 512);  // 188 bytes left on the drive
        third = pc::dosWrite(open.ax, block.data(), 512);   // none left
        end = pc::dosMoveFilePointer(open.ax, 2, 0);
    });
    ASSERT_FALSE(open.carry);
    EXPECT_FALSE(first.carry);
    EXPECT_EQ(first.ax, 512);
    EXPECT_FALSE(second.carry);
    EXPECT_EQ(second.ax, 188);
    EXPECT_FALSE(third.carry);
    EXPECT_EQ(third.ax, 0);
    EXPECT_EQ(end.ax, 700);
    EXPECT_EQ(pc.fileBytes("F:\\FILE1.RND").size(), 700u);
    EXPECT_TRUE(pc.fileExists("f:/File1.Rnd"));
    EXPECT_EQ(pc.dosCalls()[0].path, "f:/file1.rnd");  // as DOS received it
    EXPECT_EQ(pc.openHandles(), 1u);
}

TEST(SimDisk, OpenAndCreateErrors)
{
    sim::Machine pc;
    pc.drive('F', 1 << 20).file("F:/RO.TXT", bytes(10, 0), true).drive('G', 100).notReady('G');
    pc::DosResult missing{}, noDrive{}, noDriveCreate{}, readOnly{}, notReady{}, badClose{};
    pc.call([&] {
        missing = pc::dosOpen("F:/FILE1.RND", 2);
        noDrive = pc::dosOpen("Q:/FILE1.RND", 2);
        noDriveCreate = pc::dosCreate("1:/FILE1.RND", 0);
        readOnly = pc::dosOpen("f:\\ro.txt", 2);
        notReady = pc::dosOpen("G:/FILE1.RND", 2);
        badClose = pc::dosClose(77);
    });
    const struct { const char* what; pc::DosResult r; uint16_t code; } cases[] = {
        {"missing file", missing, 2},       {"no such drive", noDrive, 3},
        {"no drive at create", noDriveCreate, 3}, {"read-only", readOnly, 5},
        {"not ready", notReady, 83},        {"bad handle", badClose, 6},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.r.carry) << c.what;
        EXPECT_EQ(c.r.ax, c.code) << c.what;
    }
}

// The standard devices are DOS's own, on every backend: one stays open and its pointer does not
// move, while a handle that holds nothing is refused.
TEST(SimDisk, StandardDevicesStayOpenAndDoNotMove)
{
    sim::Machine pc;
    for (uint16_t handle = 0; handle < 5; ++handle) {
        pc::DosResult closed{}, moved{};
        pc.call([&] {
            moved = pc::dosMoveFilePointer(handle, 2, 100);
            closed = pc::dosClose(handle);
        });
        EXPECT_FALSE(closed.carry) << handle;
        EXPECT_FALSE(moved.carry) << handle;
        EXPECT_EQ(moved.ax | moved.dx, 0) << handle;
    }
    pc::DosResult unheld{};
    pc.call([&] { unheld = pc::dosMoveFilePointer(5, 0, 0); });
    EXPECT_TRUE(unheld.carry);
    EXPECT_EQ(unheld.ax, 6);
}

// What DOS makes of a file function's critical error, on the simulated PC and the Linux host
// alike: the program's handler answers ignore, so a write counts as done with what it took and
// any other function fails with the DOS error of the code; an error that may not be ignored, or
// DOS's own handler (which answers fail), gives error 83. The work is not run again.
TEST(SimDisk, CriticalErrorIsActedOnAsTheHandlerAnswers)
{
    const struct {
        const char* what;
        bool programsHandler;
        bool isWrite;
        bool ignorable;
        pc::DosResult expected;
    } cases[] = {
        {"write, ignored", true, true, true, {false, 300, 0}},
        {"open, ignored", true, false, true, {true, 19 + 2, 0}},
        {"not to be ignored", true, true, false, {true, 83, 0}},
        {"DOS's own handler", false, true, true, {true, 83, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Machine pc;
        pc::DosResult result{};
        int runs = 0;
        pc.call([&] {
            if (c.programsHandler) rt::takeOverInterrupts();
            model::FileAnswer failing;
            failing.carry = true;
            failing.ax = 300;
            failing.critical = 2 | (c.ignorable ? 0 : model::failOnIgnore);
            result = model::fileFunction([&](bool) { ++runs; return failing; }, c.isWrite);
        });
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(pc.lastCriticalErrorAnswer(), c.programsHandler ? 0 : 3);
        EXPECT_EQ(result.carry, c.expected.carry);
        EXPECT_EQ(result.ax, c.expected.ax);
    }
}

TEST(SimVideo, AdapterDetectionAnswers)
{
    const struct {
        sim::Adapter adapter;
        uint8_t egaBh, egaBl, egaCl;  // function 12h, BL = 10h
        uint8_t dccAl, dccBl;         // function 1A00h
    } cases[] = {
        {sim::Adapter::cga, 0xFF, 0x10, 0x0F, 0x00, 0x00},
        {sim::Adapter::mda, 0xFF, 0x10, 0x0F, 0x00, 0x00},
        {sim::Adapter::egaColour, 0x00, 0x03, 0x09, 0x00, 0x00},
        {sim::Adapter::egaMono, 0x01, 0x03, 0x0B, 0x00, 0x00},
        {sim::Adapter::vga, 0x00, 0x03, 0x09, 0x1A, 0x08},
        {sim::Adapter::mcga, 0xFF, 0x10, 0x0F, 0x1A, 0x0C},
    };
    for (const auto& c : cases) {
        sim::Machine pc;
        pc.adapter(c.adapter);
        pc::EgaInformation ega{};
        pc::DisplayCombination dcc{};
        pc.call([&] {
            ega = pc::videoEgaInformation();
            dcc = pc::videoDisplayCombination();
        });
        const int which = static_cast<int>(c.adapter);
        EXPECT_EQ(ega.bh, c.egaBh) << which;
        EXPECT_EQ(ega.bl, c.egaBl) << which;
        EXPECT_EQ(ega.cl, c.egaCl) << which;
        EXPECT_EQ(dcc.al, c.dccAl) << which;
        EXPECT_EQ(dcc.active, c.dccBl) << which;
    }
}

TEST(SimVideo, GraphicsCharactersDrawAndXor)
{
    sim::Machine pc;
    pc.videoMode(0x12);
    pc.call([] {
        pc::videoSetCursorPosition(0, 2, 3);
        pc::videoWriteChar('A', 0, 15, 1);
        pc::videoWriteChar(0xDB, 0, 0x80 | 15, 1);  // the cursor: invert the cell
    });
    EXPECT_EQ(pc.row(3), "   A");  // the text is still there to read
    int inverted = 0, set = 0;
    for (int y = 32; y < 48; ++y)
        for (int x = 24; x < 32; ++x) {
            inverted += pc.pixel(x, y) == 0 || pc.pixel(x, y) == 15;
            set += pc.pixel(x, y) == 15;
        }
    EXPECT_EQ(inverted, 128);
    EXPECT_GT(set, 64);  // 'A' covers less than half of its cell, so inverted most pixels are set
    pc.call([] { pc::videoWriteChar(0xDB, 0, 0x80 | 15, 1); });  // and back
    pc.call([] { pc::videoWriteChar(0x20, 0, 15, 1); });
    for (int y = 32; y < 48; ++y)
        for (int x = 24; x < 32; ++x) ASSERT_EQ(pc.pixel(x, y), 0);
}

// In the 256-colour mode bit 7 is part of the colour: the block is drawn over the cell, and
// drawn again it stays.
TEST(SimVideo, The256ColourModeDrawsBit7AsColour)
{
    sim::Machine pc;
    pc.videoMode(0x13);
    pc.call([] {
        pc::videoSetCursorPosition(0, 1, 2);
        pc::videoWriteChar('A', 0, 15, 1);
        pc::videoWriteChar(0xDB, 0, 0x80 | 15, 1);
        pc::videoWriteChar(0xDB, 0, 0x80 | 15, 1);
    });
    EXPECT_EQ(pc.row(2), "  █");
    for (int y = 8; y < 16; ++y)
        for (int x = 16; x < 24; ++x) ASSERT_EQ(pc.pixel(x, y), 0x8F);
}

TEST(SimKeyboard, TypedTextBecomesUsKeyCodes)
{
    sim::Machine pc;
    pc.type("Ff: \r\b\x1b" "1!");
    std::vector<uint16_t> codes;
    pc.call([&] {
        while (pc::keyboardKeyWaiting()) codes.push_back(pc::keyboardReadKey());
    });
    EXPECT_EQ(codes, (std::vector<uint16_t>{0x2146, 0x2166, 0x273A, 0x3920, 0x1C0D, 0x0E08, 0x011B,
                                            0x0231, 0x0221}));
}

// With no handler of the program in the table, the BIOS takes the key: a press gives one key code,
// the release none, and a Ctrl+Break is counted as reaching the BIOS.
TEST(SimKeyboard, BiosHandlerTakesPressesOnly)
{
    sim::Machine pc;
    pc.pressKey(0x1E, 0x02);  // Left Shift held: 'A'
    pc.pressKey(0x4B, 0x00);  // Left arrow: no character
    EXPECT_EQ(pc.biosBreaks(), 0u);
    std::vector<uint16_t> codes;
    pc.call([&] {
        while (pc::keyboardKeyWaiting()) codes.push_back(pc::keyboardReadKey());
    });
    EXPECT_EQ(codes, (std::vector<uint16_t>{0x1E41, 0x4B00}));
    pc.pressCtrlBreak();
    EXPECT_EQ(pc.biosBreaks(), 1u);
}

TEST(SimKeyboard, WaitingForAKeyThatNeverComesEndsTheRun)
{
    sim::Machine pc;
    int actions = 0;
    pc.onKeyWait([&] { ++actions; pc.type("x"); });
    uint16_t first = 0;
    const sim::Outcome outcome = pc.call([&] {
        while (!pc::keyboardKeyWaiting()) {}
        first = pc::keyboardReadKey();
        while (!pc::keyboardKeyWaiting()) {}  // nothing left to come
        first = 0;
    });
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(first, 0x2D78);
    EXPECT_FALSE(outcome.ended);
    EXPECT_TRUE(pc.hung());
}

}  // namespace

namespace {

// A store into colour text memory counts as snow-safe only with interrupts disabled right after
// bit 0 of the status port went from 0 to 1.
TEST(SimVideo, SnowUnsafeStoresAreCounted)
{
    sim::Machine pc;
    pc.call([] {
        pc::pokeWord(0xB800, 0, 0x0741);  // plain store
        pc::disableInterrupts();
        while (pc::inPort(0x3DA) & 1) {}
        while (!(pc::inPort(0x3DA) & 1)) {}
        pc::pokeWord(0xB800, 2, 0x0742);  // safe
        pc::pokeWord(0xB800, 4, 0x0743);  // a second cell under the same retrace
        pc::enableInterrupts();
        pc::pokeWord(0xB000, 0, 0x0744);  // not the colour text memory
    });
    EXPECT_EQ(pc.snowUnsafeStores(), 2u);
    EXPECT_EQ(pc.row(1), "ABC");
}

}  // namespace

namespace {

// The coprocessor as the program finds it: a chip's answers, or those of a PC without one, which
// leaves every word the probe and the store of the control word look at as it was. A load of the
// control word is recorded either way; the environment gives the word the program loaded and
// masks every exception after it; the status word holds an exception until it is cleared.
TEST(SimCoprocessor, AChipAndAMissingOneAnswerAsAPcWould)
{
    struct Case {
        bool present;
        uint16_t probe, initialised, control, status;
    };
    const Case cases[] = {
        {true, 0x0000, 0x037F, 0x0332, 0x0084},
        {false, 0xFFFF, 0x0000, 0x037F, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.present ? "a chip" : "no chip");
        sim::Machine pc;
        pc.coprocessor(c.present);
        uint16_t probe = 0, initialised = 0xFFFF;
        pc.call([&] {
            probe = pc::fpuProbeStatus();
            initialised = pc::fpuInitialise();
            pc::fpuLoadControl(0x0332);
        });
        EXPECT_EQ(probe, c.probe);
        EXPECT_EQ(initialised, c.initialised);
        EXPECT_EQ(pc.fpuControlWord(), c.control);
        EXPECT_EQ(pc.fpuControlLoads(), std::vector<uint16_t>{0x0332});

        pc.arithmeticException(0x0084, 0x00F1);  // a zero divide, with the error summary
        uint16_t status = 0;
        pc::FpuEnvironment environment{};
        pc.call([&] {
            status = pc::fpuStatus();
            if (c.present) environment = pc::fpuStoreEnvironment();
            pc::fpuWait();  // the chip signalled its exception already
            pc::fpuClearExceptions();
        });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(pc.defaultHandlerCalls(pc::vector::nmi), 1u);
        EXPECT_EQ(pc.fpuStatusWord(), 0x0000);
        if (!c.present) continue;
        EXPECT_EQ(environment.control, 0x0332);
        EXPECT_EQ(environment.status, 0x0084);
        EXPECT_EQ(environment.tag, 0xFFFF);  // empty since the initialisation
        EXPECT_EQ(environment.opcode, 0x00F1);
        EXPECT_EQ(pc.fpuControlWord(), 0x033F);
    }
}

}  // namespace
