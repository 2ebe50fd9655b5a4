// Whole runs of the program on the simulated PC: the prompt, the open, the fill loop and its end.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/number.h"
#include "filler/main_flow.h"
#include "platform/pc.h"
#include "platform/numbers.h"
#include "platform/sim/machine.h"
#include "runtime/arith.h"
#include "runtime/program.h"
#include "tests/support/block.h"
#include "tests/support/texts.h"

namespace {

namespace dos = pc::dosFunction;

constexpr uint64_t blockBytes = support::blockBytes;
using support::announcement;
using support::blockFor;
using support::diskFull;
using support::prompt;
using support::repeated;

// With the coprocessor and with the software arithmetic that takes its place.
TEST(MainFlow, FillsTheDriveAndSaysWhenItIsFull)
{
    for (const bool coprocessor : {true, false}) {
        SCOPED_TRACE(coprocessor ? "coprocessor" : "software arithmetic");
        sim::Machine pc;
        pc.coprocessor(coprocessor).drive('F', 2048 * blockBytes + 100).ticks(1092).type("F:\r");
        std::string before1st, before2048th, before2049th;
        pc.onDosCall(dos::write, 1, [&] { before1st = pc.row(24); });
        pc.onDosCall(dos::write, 2048, [&] { before2048th = pc.row(24); });
        pc.onDosCall(dos::write, 2049, [&] { before2049th = pc.row(24); });

        EXPECT_EQ(pc.run(), 0);

        EXPECT_EQ(before1st, "");
        EXPECT_EQ(before2048th, " 0  Mb writed");  // 2047 blocks
        EXPECT_EQ(before2049th, " 1  Mb writed");  // 2048 blocks, 1048576 bytes
        EXPECT_EQ(pc.row(21), announcement);
        EXPECT_EQ(pc.row(22), " 1  Mb writed");
        EXPECT_EQ(pc.row(23), diskFull);
        EXPECT_EQ(pc.row(24), "");
        EXPECT_EQ(pc.cursorRow(), 24);
        EXPECT_EQ(pc.cursorColumn(), 1);
        EXPECT_EQ(pc.fileBytes("F:/FILE1.RND"), repeated(blockFor(1092), 2048 * blockBytes + 100));
        EXPECT_EQ(pc.openHandles(), 0u);
    }
}

// However the room runs out, the last figure counts the whole blocks written.
TEST(MainFlow, DriveFullInsideOrAtTheEndOfABlock)
{
    struct Case {
        uint64_t capacity;
        std::string lastFigure;
    };
    const Case cases[] = {
        {4 * blockBytes, " 0  Mb writed"},          // the fifth write takes nothing
        {2048 * blockBytes, " 1  Mb writed"},
        {3 * blockBytes + 1, " 0  Mb writed"},
        {0, ""},                                    // the first write takes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity);
        sim::Machine pc;
        pc.drive('F', c.capacity).ticks(7).type("F:\r");
        EXPECT_EQ(pc.run(), 0);
        EXPECT_EQ(pc.row(21), announcement);
        EXPECT_EQ(pc.row(22), c.lastFigure);
        EXPECT_EQ(pc.row(23), diskFull);
        EXPECT_EQ(pc.cursorRow(), 24);
        EXPECT_EQ(pc.fileBytes("F:/FILE1.RND"), repeated(blockFor(7), c.capacity));
    }
}

// An old file1.rnd is written over from its start; when the drive fills, the writes have passed
// its old end and nothing of it is left.
TEST(MainFlow, ExistingFileIsOverwrittenUntilTheDriveIsFull)
{
    sim::Machine pc;
    pc.drive('F', 5000).file("F:/FILE1.RND", std::vector<uint8_t>(3000, 0xEE)).ticks(3).type("F:\r");
    EXPECT_EQ(pc.run(), 0);
    EXPECT_EQ(pc.row(22), " 0  Mb writed");
    EXPECT_EQ(pc.row(23), diskFull);
    EXPECT_EQ(pc.fileBytes("F:/FILE1.RND"), repeated(blockFor(3), 5000));
}

// Any error but a full drive ends the fill loop with nothing but a newline; what the old file
// held beyond the last block written stays.
TEST(MainFlow, OtherErrorsInTheFillLoopEndItQuietly)
{
    struct Case {
        const char* what;
        std::function<void(sim::Machine&)> fail;  // at the third write
    };
    const std::vector<Case> cases = {
        {"write protection switched on", [](sim::Machine& m) {
             m.onDosCall(dos::write, 3, [&m] { m.writeProtected('F'); });
         }},
        {"drive removed", [](sim::Machine& m) { m.fault(sim::Fault::critical(dos::write, 3, 2)); }},
        {"access denied", [](sim::Machine& m) { m.fault(sim::Fault::dos(dos::write, 3, 5)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Machine pc;
        std::vector<uint8_t> old(3000, 0xEE);
        pc.drive('F', 100000).file("F:/FILE1.RND", old).ticks(3).type("F:\r");
        c.fail(pc);
        EXPECT_EQ(pc.run(), 0);
        EXPECT_EQ(pc.row(22), announcement);
        EXPECT_EQ(pc.row(23), " 0  Mb writed");
        EXPECT_EQ(pc.row(24), "");
        EXPECT_EQ(pc.cursorRow(), 24);
        EXPECT_EQ(pc.cursorColumn(), 1);
        std::vector<uint8_t> expected = repeated(blockFor(3), 2 * blockBytes);
        expected.insert(expected.end(), old.begin() + 2 * blockBytes, old.end());
        EXPECT_EQ(pc.fileBytes("F:/FILE1.RND"), expected);
        EXPECT_EQ(pc.openHandles(), 0u);
    }
}

// Before the trap is armed a failing open ends the run with the report, naming the open.
TEST(MainFlow, FailedOpenEndsWithTheErrorReport)
{
    struct Case {
        const char* typed;
        std::function<void(sim::Machine&)> setUp;
        std::string dosPath;
        std::string report;
    };
    const std::vector<Case> cases = {
        {"Q:\r", [](sim::Machine&) {}, "Q:/FILE1.RND", "Error 76  at pgm-ctr: 99"},
        {"1:\r", [](sim::Machine&) {}, "1:/FILE1.RND", "Error 76  at pgm-ctr: 99"},
        {"::\r", [](sim::Machine&) {}, "::/FILE1.RND", "Error 76  at pgm-ctr: 99"},
        {"F:\r", [](sim::Machine& m) { m.notReady('F'); }, "F:/FILE1.RND", "Error 71  at pgm-ctr: 99"},
        {"F:\r", [](sim::Machine& m) { m.file("F:/FILE1.RND", {1, 2, 3}, true); }, "F:/FILE1.RND",
         "Error 75  at pgm-ctr: 99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        sim::Machine pc;
        pc.drive('F', 100000).type(c.typed);
        c.setUp(pc);
        EXPECT_EQ(pc.run(), 0);
        EXPECT_EQ(pc.row(2), "");
        EXPECT_EQ(pc.rowRaw(3).substr(0, c.report.size() + 1), c.report + " ");
        EXPECT_EQ(pc.row(3), c.report);
        for (int row = 4; row <= 25; ++row) EXPECT_EQ(pc.row(row), "") << "row " << row;
        ASSERT_FALSE(pc.dosCalls().empty());
        EXPECT_EQ(pc.dosCalls()[0].function, dos::open);
        EXPECT_EQ(pc.dosCalls()[0].path, c.dosPath);
        for (const sim::DosCall& call : pc.dosCalls()) EXPECT_NE(call.function, dos::create) << "no create";
        EXPECT_EQ(pc.openHandles(), 0u);
    }
}

// Row 25 lies outside the scrolling window: the prompt started there stays, all else scrolls above.
TEST(MainFlow, RunStartedOnTheBottomRow)
{
    sim::Machine pc;
    pc.cursorAt(25, 1).drive('F', 3 * blockBytes).type("F:\r");
    EXPECT_EQ(pc.run(), 0);
    EXPECT_EQ(pc.row(25), prompt + "F:");
    EXPECT_EQ(pc.row(21), announcement);
    EXPECT_EQ(pc.row(22), " 0  Mb writed");
    EXPECT_EQ(pc.row(23), diskFull);
    EXPECT_EQ(pc.cursorRow(), 24);
    EXPECT_EQ(pc.cursorColumn(), 1);
}

// ---- The count of bytes written ----

rt::arith::Double asDouble(double d) { return {std::bit_cast<uint64_t>(d)}; }
double valueOf(rt::arith::Double d) { return std::bit_cast<double>(d.bits); }

// The figure shown for a total of bytes, as printNumber writes it.
std::string figure(rt::arith::Double total)
{
    console::NumberText text{};
    EXPECT_TRUE(console::numberText(filler::wholeMegabytes(total), text));
    return std::string(reinterpret_cast<const char*>(text.bytes), text.length);
}

// The total stays exact past 2^33 bytes, where a single would stop growing, so the figure goes
// on past 8192.
TEST(MainFlow, ByteCountGoesOnPastEightGigabytes)
{
    const double eightGiB = 8589934592.0;
    struct Case {
        double before;
        double after;
        std::string figure;
    };
    const Case cases[] = {
        {0, 512, " 0 "},
        {1048576 - 1024, 1048576 - 512, " 0 "},
        {1048576 - 512, 1048576, " 1 "},
        {eightGiB - 512, eightGiB, " 8192 "},
        {eightGiB, eightGiB + 512, " 8192 "},
        {eightGiB + 1048576 - 512, eightGiB + 1048576, " 8193 "},
        {1099511627776.0 - 512, 1099511627776.0, " 1048576 "},  // 1 TiB
    };
    for (const bool coprocessor : {true, false}) {
        SCOPED_TRACE(coprocessor ? "coprocessor" : "software arithmetic");
        sim::Machine pc;
        pc.coprocessor(coprocessor);
        pc.call([&] {
            rt::arith::chooseArithmetic(coprocessor, coprocessor ? pc::fpuInitialise() & 0xE040 : 0);
            rt::programStart();
            for (const Case& c : cases) {
                const rt::arith::Double total = filler::addBlockToTotal(asDouble(c.before));
                EXPECT_EQ(valueOf(total), c.after) << "after " << c.before;
                EXPECT_EQ(figure(total), c.figure) << "at " << c.after;
            }
        });
    }
}

}  // namespace
