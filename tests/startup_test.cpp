// Start-up and exit: the checks of DOS and memory, the coprocessor decision, and the machine
// given back as it was after every kind of end.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/handlers.h"
#include "platform/numbers.h"
#include "platform/sim/machine.h"
#include "runtime/arith.h"
#include "runtime/program.h"

namespace {

namespace dos = pc::dosFunction;

using Vectors = std::array<pc::FarPointer, 256>;

Vectors vectorTable(const sim::Machine& pc)
{
    Vectors table{};
    for (int n = 0; n < 256; ++n) table[n] = pc.vector(static_cast<uint8_t>(n));
    return table;
}

std::vector<std::string> screenRows(const sim::Machine& pc)
{
    std::vector<std::string> rows;
    for (int r = 1; r <= 25; ++r) rows.push_back(pc.rowRaw(r));
    return rows;
}

// ---- The checks that fail ----

struct FailingCheck {
    const char* what;
    uint8_t dosMajor, dosMinor;
    uint16_t freeParagraphs, neededParagraphs;
    const char* message;  // nullptr: the program runs
};

TEST(StartUp, AFailedCheckShowsItsMessageAtTheCursorAndChangesNothingElse)
{
    const FailingCheck cases[] = {
        {"DOS 1.25", 1, 25, 40000, 2285, "Requires DOS #2.XX/3.XX"},
        {"DOS 1 with too little memory as well", 1, 10, 100, 2285, "Requires DOS #2.XX/3.XX"},
        {"DOS 2.0", 2, 0, 40000, 2285, nullptr},
        {"one paragraph short", 6, 22, 2284, 2285, "Program too big to fit in memory"},
        {"exactly enough", 6, 22, 2285, 2285, nullptr},
        {"a bigger program, short", 3, 30, 2999, 3000, "Program too big to fit in memory"},
        {"a bigger program, enough", 3, 30, 3000, 3000, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Machine pc;
        pc.dosVersion(c.dosMajor, c.dosMinor)
            .freeParagraphs(c.freeParagraphs)
            .programParagraphs(c.neededParagraphs)
            .screenText(3, 1, "C:\\>filler")
            .screenText(25, 1, "the last row")
            .cursorAt(4, 11)
            .cursorShape(0x0607)
            .drive('F', 1 << 20)
            .type("x\r");
        const auto rowsBefore = screenRows(pc);
        const auto vectorsBefore = vectorTable(pc);

        EXPECT_EQ(pc.run(), 0);

        EXPECT_EQ(vectorTable(pc), vectorsBefore);
        // DOS 1 knows no function 4Ch: the program must end there through function 00h.
        EXPECT_EQ(pc.endingFunction(), c.dosMajor < 2 ? 0x00 : 0x4C);
        if (c.message == nullptr) {
            EXPECT_FALSE(pc.portWrites().empty()) << "the program should have run";
            EXPECT_FALSE(pc.keyWaiting());
            continue;
        }
        const std::string message = c.message;
        auto expected = rowsBefore;
        expected[3].replace(10, message.size(), message);
        EXPECT_EQ(screenRows(pc), expected);
        for (int column = 11; column < 11 + static_cast<int>(message.size()); ++column)
            EXPECT_EQ(pc.attribute(4, column), 7) << column;
        EXPECT_EQ(pc.cursorRow(), 4);
        EXPECT_EQ(pc.cursorColumn(), 11 + static_cast<int>(message.size()));
        EXPECT_EQ(pc.biosCursorShape(), 0x0607);
        EXPECT_TRUE(pc.portWrites().empty());   // neither timer nor speaker touched
        EXPECT_TRUE(pc.paletteWrites().empty());
        EXPECT_TRUE(pc.dosCalls().empty());     // no file touched
        EXPECT_TRUE(pc.keyWaiting());           // nothing read from the keyboard
        EXPECT_EQ(pc.stdoutBytes(), 0u);
    }
}

// The end that DOS's program entry takes when the memory DOS gave is too small to set anything
// up: the DOS version's message still comes first.
TEST(StartUp, ARefusalBeforeStartUpShowsTheMessageAndTakesNothingOver)
{
    const struct {
        uint8_t dosMajor;
        const char* message;
        uint16_t ending;
    } cases[] = {
        {6, "Program too big to fit in memory", 0x4C},
        {1, "Requires DOS #2.XX/3.XX", 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        sim::Machine pc;
        pc.dosVersion(c.dosMajor, 0).screenText(3, 1, "C:\\>filler").cursorAt(4, 11).type("x\r");
        const auto vectorsBefore = vectorTable(pc);
        const sim::Outcome outcome = pc.call([] { rt::refuseStart(); });
        EXPECT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.returnCode, 0);
        EXPECT_EQ(pc.endingFunction(), c.ending);
        EXPECT_EQ(pc.row(3), "C:\\>filler");
        EXPECT_EQ(pc.row(4), std::string(10, ' ') + c.message);
        EXPECT_EQ(pc.cursorColumn(), 11 + static_cast<int>(std::string(c.message).size()));
        EXPECT_EQ(vectorTable(pc), vectorsBefore);
        EXPECT_TRUE(pc.portWrites().empty());
        EXPECT_TRUE(pc.paletteWrites().empty());
        EXPECT_TRUE(pc.keyWaiting());
    }
}

struct MessagePlace {
    const char* what;
    uint8_t mode;
    uint8_t page;
    int row, column;                        // the cursor before
    std::vector<std::string> rows;          // the rows from the cursor's row on, after
    int cursorRow, cursorColumn;            // the cursor after
};

TEST(StartUp, TheMessageGoesOnThePageShownAndWrapsButNeverScrolls)
{
    const MessagePlace cases[] = {
        {"end of an 80-column row", 3, 0, 7, 71, {std::string(70, ' ') + "Requires D", "OS #2.XX/3.XX"}, 8, 14},
        {"second page", 3, 1, 2, 1, {"Requires DOS #2.XX/3.XX"}, 2, 24},
        {"40 columns", 1, 0, 5, 30, {std::string(29, ' ') + "Requires DO", "S #2.XX/3.XX"}, 6, 13},
        {"monochrome", 7, 0, 1, 5, {"    Requires DOS #2.XX/3.XX"}, 1, 28},
        {"graphics", 4, 0, 3, 1, {"Requires DOS #2.XX/3.XX"}, 3, 24},
        {"the last row: cut there", 3, 0, 25, 70, {std::string(69, ' ') + "Requires DO"}, 25, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Machine pc;
        if (c.mode == 7) pc.adapter(sim::Adapter::mda);
        pc.videoMode(c.mode).displayPage(c.page).cursorAt(c.row, c.column).dosVersion(1, 10);
        if (c.row > 1) pc.screenText(1, 1, "above");
        EXPECT_EQ(pc.run(), 0);
        for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(pc.row(c.row + static_cast<int>(i)), c.rows[i]);
        if (c.row > 1) {
            EXPECT_EQ(pc.row(1), "above");
        }
        EXPECT_EQ(pc.cursorRow(), c.cursorRow);
        EXPECT_EQ(pc.cursorColumn(), c.cursorColumn);
        EXPECT_EQ(pc.currentVideoMode(), c.mode);
        EXPECT_EQ(pc.currentPage(), c.page);
    }
}

// ---- The coprocessor ----

struct CoprocessorCase {
    std::vector<std::string> environment;
    bool is8086;
    bool chipPresent;         // what the probe of an 8086 or 8088 finds
    uint16_t equipment;       // what INT 11h reports on an 80286 or later
    bool used;
};

TEST(StartUp, TheSetting87DecidesElseTheProbeOrTheEquipmentWord)
{
    const CoprocessorCase cases[] = {
        // Yes: used without asking the machine.
        {{"87=Y"}, true, false, 0x0000, true},
        {{"87=y"}, false, false, 0x0000, true},
        {{"87=T"}, true, false, 0x0000, true},
        {{"87=t"}, false, true, 0x0000, true},
        // No: not used, even where there is one.
        {{"87=F"}, true, true, 0x0002, false},
        {{"87=f"}, false, true, 0x0002, false},
        // Anything else: an 8086 or 8088 probes the chip, later processors ask the BIOS.
        {{"87=N"}, true, true, 0x0000, true},
        {{"87=N"}, true, false, 0x0002, false},
        {{"87="}, false, true, 0x0000, false},
        {{"87=x"}, false, false, 0x0002, true},
        {{}, true, true, 0x0000, true},
        {{}, true, false, 0x0002, false},
        {{}, false, true, 0x0000, false},
        {{}, false, false, 0x0002, true},
        {{"870=Y"}, false, true, 0xFFFD, false},  // every bit but bit 1
    };
    for (const auto& c : cases) {
        std::string shown = c.environment.empty() ? "no 87" : c.environment[0];
        SCOPED_TRACE(shown + (c.is8086 ? ", 8086" : ", 80286") + (c.chipPresent ? ", chip" : ", no chip") +
                     ", equipment " + std::to_string(c.equipment));
        sim::Machine pc;
        pc.environment(c.environment)
            .processor8086(c.is8086)
            .coprocessor(c.chipPresent)
            .equipment(c.equipment)
            .type("x\r");
        EXPECT_EQ(pc.run(), 0);
        // A build without the coprocessor form has no coprocessor to use, whatever was decided.
        EXPECT_EQ(rt::machineDescription().coprocessor, c.used && rt::arith::coprocessorBuilt);
        EXPECT_EQ(rt::arith::usingCoprocessor(), c.used && rt::arith::coprocessorBuilt);
        EXPECT_EQ(rt::machineDescription().processor286, !c.is8086);
    }
}

// ---- The machine given back ----

struct RunCase {
    const char* what;
    const char* typed;
    uint64_t capacity;
};

TEST(Exit, EveryEndGivesBackTheVectorsTheTimerAndTheSpeaker)
{
    const RunCase cases[] = {
        {"refused answer", "x\r", 1 << 20},
        {"full disk", "F:\r", 3 * 512 + 100},
        {"error report: no such drive", "Q:\r", 1 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Machine pc;
        pc.drive('F', c.capacity).type(c.typed);
        const auto before = vectorTable(pc);
        bool looked = false;
        pc.onDosCall(dos::open, 1, [&] {
            // While the program runs its handlers stand in the table; the timer's does not.
            for (uint8_t n : rt::takenOverInterrupts) EXPECT_EQ(pc.vector(n), pc::handlerEntry(n)) << int(n);
            EXPECT_EQ(pc.vector(8), before[8]);
            // Someone changes the timer vector behind the program's back: the exit puts it back.
            pc::pokeWord(0, 8 * 4, 0x1234);
            looked = true;
        });
        EXPECT_EQ(pc.run(), 0);
        EXPECT_EQ(vectorTable(pc), before);

        const auto writes = pc.portWrites();
        ASSERT_GE(writes.size(), 3u);
        const std::vector<std::pair<uint16_t, uint8_t>> timerTail(writes.end() - 3, writes.end());
        const std::vector<std::pair<uint16_t, uint8_t>> fullCount{{0x43, 0x36}, {0x40, 0}, {0x40, 0}};
        EXPECT_EQ(timerTail, fullCount);
        bool speakerOff = false;
        for (auto it = writes.rbegin(); it != writes.rend(); ++it)
            if (it->first == 0x61) {
                speakerOff = (it->second & 0x03) == 0;
                break;
            }
        EXPECT_TRUE(speakerOff);
        if (std::string(c.typed) != "x\r") {
            EXPECT_TRUE(looked);
        }
        EXPECT_EQ(pc.openHandles(), 0u);
    }
}

}  // namespace
