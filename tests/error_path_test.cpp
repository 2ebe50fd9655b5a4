// The error path on the simulated PC: the report row as the user sees it, the trap taking an
// error with the interrupted step's temporaries released, errors that are reported although a
// trap is armed, the pending arithmetic error preferred, and the processor's interrupts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/screen.h"
#include "platform/handlers.h"
#include "platform/pc.h"
#include "platform/sim/machine.h"
#include "runtime/arith.h"
#include "runtime/error.h"
#include "runtime/interrupts.h"
#include "runtime/program.h"
#include "runtime/text.h"

namespace {

using rt::ErrorNumber;
using rt::Text;

const Text& temporary(const char* chars)
{
    return rt::newText(reinterpret_cast<const uint8_t*>(chars), static_cast<uint16_t>(__builtin_strlen(chars)));
}

// A piece of the core as the main flow runs it: the coprocessor in use, after the program
// start, with the console started and the program's interrupts taken over.
sim::Outcome runPiece(sim::Machine& pc, const std::function<void()>& piece)
{
    return pc.call([&] {
        rt::arith::chooseArithmetic(true, pc::fpuInitialise() & 0xE040);
        rt::programStart();
        console::consoleStart();
        rt::takeOverInterrupts();
        piece();
        rt::giveBackInterrupts();
    });
}

// What the trap saw, recorded in the handler.
struct Trapped {
    int visits;
    ErrorNumber error;
    bool handling;
    uint32_t storeInUse;
};
Trapped seen;
Text kept;

class ErrorPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen = Trapped{};
        kept = Text{nullptr, 0};
    }
    sim::Machine pc;
};

TEST_F(ErrorPath, ReportRowReadsExactlyAndNoNewlineFollows)
{
    pc.cursorAt(3, 10).screenText(3, 1, "ABCDEFGHI");
    sim::Outcome outcome = runPiece(pc, [] {
        rt::setProgramPosition(99);
        rt::raiseError(71);
    });
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.returnCode, 0);
    EXPECT_EQ(pc.row(3), "ABCDEFGHI");  // the report starts on a row of its own
    EXPECT_EQ(pc.rowRaw(4).substr(0, 26), "Error 71  at pgm-ctr: 99  ");
    for (int column = 1; column <= 25; ++column) EXPECT_EQ(pc.attribute(4, column), 7) << column;
    EXPECT_EQ(pc.row(5), "");
    // The console's cursor is left just after the report's last blank.
    EXPECT_EQ(console::cursorRow(), 4);
    EXPECT_EQ(console::cursorColumn(), 26);
}

TEST_F(ErrorPath, TrapTakesTheErrorAndDropsTheStepsTemporaries)
{
    static uint32_t heldByVariables;
    sim::Outcome outcome = runPiece(pc, [] {
        rt::assign(kept, temporary("a variable's value"));
        heldByVariables = rt::textStoreBytesInUse();
        if (RT_SET_ERROR_TRAP()) {
            seen = Trapped{seen.visits + 1, rt::currentErrorNumber(), rt::handlingError(), rt::textStoreBytesInUse()};
            rt::leaveErrorHandler();
            return;
        }
        // A step half done: two temporaries made, then an operation that fails.
        const Text& longer = rt::join(kept, temporary(" and more"));
        rt::join(longer, rt::leadingCharacters(temporary("the rest"), 3));
        rt::characterRange(kept, 0, 1);
    });
    EXPECT_FALSE(outcome.ended);
    EXPECT_EQ(seen.visits, 1);
    EXPECT_EQ(seen.error, 5);
    EXPECT_TRUE(seen.handling);
    EXPECT_EQ(seen.storeInUse, heldByVariables);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept.bytes), kept.length), "a variable's value");
    // Leaving the handler: armed, not handling, no current error.
    EXPECT_FALSE(rt::handlingError());
    EXPECT_EQ(rt::currentErrorNumber(), 0);
}

TEST_F(ErrorPath, ErrorsThatAreReportedThoughATrapIsArmed)
{
    struct Case {
        const char* name;
        void (*piece)();
        std::string row;
        int trapVisits;
    };
    const std::vector<Case> cases = {
        {"leaving the handler when nothing is handled",
         [] {
             rt::setProgramPosition(42);
             rt::leaveErrorHandler();
         },
         "Error 20  at pgm-ctr: 42", 0},
        {"an error while an error is handled",
         [] {
             rt::setProgramPosition(280);
             rt::raiseError(61);
         },
         "Error 5  at pgm-ctr: 7", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine fresh;
        seen = Trapped{};
        static const Case* current;
        current = &c;
        sim::Outcome outcome = runPiece(fresh, [] {
            if (RT_SET_ERROR_TRAP()) {
                if (++seen.visits > 1) return;  // trapped a second time: the test fails
                rt::setProgramPosition(7);
                rt::raiseError(5);
            }
            current->piece();
        });
        EXPECT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.returnCode, 0);
        EXPECT_EQ(seen.visits, c.trapVisits);
        EXPECT_EQ(fresh.row(2), c.row);
        EXPECT_FALSE(rt::handlingError());
    }
}

TEST_F(ErrorPath, PendingArithmeticErrorIsPreferredToTheRaisedOne)
{
    // The coprocessor's exceptions, signalled through its interrupt: only where the coprocessor
    // form is built.
    if (!rt::arith::coprocessorBuilt) GTEST_SKIP() << "no coprocessor form in this build";
    // A division by zero signalled by the coprocessor, and error 61 raised before it was polled.
    for (bool armed : {true, false}) {
        SCOPED_TRACE(armed ? "trapped" : "reported");
        sim::Machine fresh;
        seen = Trapped{};
        static bool arm;
        arm = armed;
        sim::Outcome outcome = runPiece(fresh, [] {
            if (arm && RT_SET_ERROR_TRAP()) {
                seen = Trapped{seen.visits + 1, rt::currentErrorNumber(), rt::handlingError(), 0};
                return;
            }
            sim::Machine::current().arithmeticException(0x0084, 0x0000);
            rt::setProgramPosition(280);
            rt::raiseError(61);
        });
        if (armed) {
            EXPECT_FALSE(outcome.ended);
            EXPECT_EQ(seen.visits, 1);
            EXPECT_EQ(seen.error, 11);
        } else {
            EXPECT_TRUE(outcome.ended);
            EXPECT_EQ(fresh.row(2), "Error 11  at pgm-ctr: 280");
        }
        // Taken once: nothing is pending any more.
        EXPECT_EQ(rt::takePendingError(), 0);
    }
}

TEST_F(ErrorPath, ProcessorInterruptsRaiseTheirNumbers)
{
    struct Case {
        uint8_t interrupt;
        ErrorNumber error;
    };
    for (const Case& c : {Case{0x00, 11}, Case{0x04, 6}}) {
        SCOPED_TRACE(c.interrupt);
        seen = Trapped{};
        static uint8_t number;
        number = c.interrupt;
        sim::Outcome outcome = runPiece(pc, [] {
            if (RT_SET_ERROR_TRAP()) {
                seen = Trapped{seen.visits + 1, rt::currentErrorNumber(), rt::handlingError(), 0};
                rt::leaveErrorHandler();
                return;
            }
            sim::Machine::current().interrupt(number);
        });
        EXPECT_FALSE(outcome.ended);
        EXPECT_EQ(seen.visits, 1);
        EXPECT_EQ(seen.error, c.error);
    }

    // A divide overflow inside the runtime's own division is only noted for that routine.
    static bool overflowed;
    seen = Trapped{};
    sim::Outcome outcome = runPiece(pc, [] {
        if (RT_SET_ERROR_TRAP()) {
            ++seen.visits;
            return;
        }
        rt::enterOwnDivision();
        sim::Machine::current().interrupt(0x00);
        overflowed = rt::leaveOwnDivision();
    });
    EXPECT_FALSE(outcome.ended);
    EXPECT_TRUE(overflowed);
    EXPECT_EQ(seen.visits, 0) << "the trap was taken for the runtime's own division";
}

}  // namespace
