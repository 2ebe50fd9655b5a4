// The break key and the arithmetic-exception interrupt: which keys the program takes, which
// error number an exception becomes, and where the main flow takes each of them up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/numbers.h"
#include "platform/sim/machine.h"
#include "runtime/arith.h"
#include "runtime/interrupts.h"
#include "tests/support/texts.h"

namespace {

namespace dos = pc::dosFunction;

using pc::shift::rightShift, pc::shift::leftShift, pc::shift::ctrl, pc::shift::alt;
using pc::shift::scrollLockOn, pc::shift::numLockOn, pc::shift::capsLockOn, pc::shift::insertOn;

// The program's handlers in the vector table, as start-up leaves them, on a machine whose
// coprocessor is in use.
void takeOver(sim::Machine& pc)
{
    // The set-up runs through pc.call, as every use of the runtime in these tests does, so it
    // works on the simulated machine. The interrupt state is reset last, after the handlers are in
    // place, so a test begins from that state and not from what came before.
    pc.call([] {
        rt::arith::chooseArithmetic(true, 0);
        rt::takeOverInterrupts();
        rt::interruptStateReset();
    });
}

// Asks by running the program's own break check and seeing whether it ended the program. The
// question is not a passive one: a request that is found is used up and the keys typed ahead are
// dropped, so a test looks at the keyboard buffer or the port writes with that in mind.
bool breakIsRequested(sim::Machine& pc)
{
    return pc.call([] { rt::checkBreak(); }).ended;
}

// ---- The keyboard handler ----

struct KeyCase {
    const char* what;
    std::vector<std::pair<uint8_t, uint8_t>> presses;  // scan code, shift state
    // True when the handler must keep the last press for itself, false when it must pass every
    // byte on.
    bool taken;
};

TEST(KeyboardHandler, OnlyCtrlBreakIsTakenEveryOtherKeyGoesToTheBios)
{
    const KeyCase cases[] = {
        {"Ctrl+Break", {{0x46, ctrl}}, true},
        {"Ctrl+Break with Scroll Lock on", {{0x46, ctrl | scrollLockOn}}, true},
        {"Ctrl+Break with Insert on", {{0x46, ctrl | insertOn}}, true},
        {"Ctrl+Break with Num Lock and Caps Lock on", {{0x46, ctrl | numLockOn | capsLockOn}}, true},
        {"Ctrl+Left Shift+Break", {{0x46, ctrl | leftShift}}, false},
        {"Ctrl+Right Shift+Break", {{0x46, ctrl | rightShift}}, false},
        {"Ctrl+Alt+Break", {{0x46, ctrl | alt}}, false},
        {"Scroll Lock", {{0x46, 0}}, false},
        {"Ctrl+C", {{0x2E, ctrl}}, false},
        {"Ctrl+Scroll Lock release", {{0xC6, ctrl}}, false},
        {"Ctrl+Break after an F0h byte", {{0xF0, 0}, {0x46, ctrl}}, false},
        {"Ctrl+Break after a key after F0h", {{0xF0, 0}, {0x1E, 0}, {0x46, ctrl}}, true},
    };
    // The presses of one case go to the same machine in order, because an earlier byte can matter:
    // 46h with Ctrl straight after F0h is passed on, but with key 1Eh in between it is taken
    // again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Machine pc;
        takeOver(pc);
        for (auto [scan, shift] : c.presses) pc.pressKey(scan, shift);
        // Copied before the break check runs, so the list holds what was written to the ports
        // while the keys were handled and nothing that the check may add.
        const auto writes = pc.portWrites();
        // Each press makes two interrupts, so the case with three presses gives 6 bytes. When its
        // Ctrl+Break is taken, 5 of them must reach the BIOS handler: the release of the Break key
        // is still passed on.
        const unsigned bytes = 2 * static_cast<unsigned>(c.presses.size());  // press and release
        // Wider than what the program takes: Ctrl+Alt+Break counts here too. Such a press is left
        // to the BIOS, which must then see exactly one break. The release code C6h does not count.
        const bool lastIsBreak = c.presses.back().first == 0x46 && (c.presses.back().second & ctrl);
        EXPECT_EQ(breakIsRequested(pc), c.taken);
        if (c.taken) {
            // The BIOS never saw the press; the keyboard was acknowledged and the interrupt ended.
            EXPECT_EQ(pc.defaultHandlerCalls(0x09), bytes - 1);
            EXPECT_EQ(pc.biosBreaks(), 0u);
            // The order matters on a PC: bit 7 of port 61h goes up and then down to acknowledge
            // the scan code, and then 20h to port 20h ends the interrupt. Without the last write
            // the interrupt controller would hold back further keyboard interrupts.
            ASSERT_EQ(writes.size(), 3u);
            EXPECT_EQ(writes[0].first, 0x61);
            EXPECT_EQ(writes[0].second & 0x80, 0x80);
            EXPECT_EQ(writes[1].first, 0x61);
            EXPECT_EQ(writes[1].second & 0x80, 0);
            // The other seven bits of port 61h control different hardware, the speaker among it,
            // so the handler has to write them back unchanged.
            EXPECT_EQ(writes[0].second & 0x7F, writes[1].second);
            EXPECT_EQ(writes[2], (std::pair<uint16_t, uint8_t>{0x20, 0x20}));
        } else {
            // A key passed on is acknowledged by the BIOS handler, so the program's handler must
            // write to no port itself.
            EXPECT_EQ(pc.defaultHandlerCalls(0x09), bytes);
            EXPECT_TRUE(writes.empty());
            if (lastIsBreak) {
                EXPECT_EQ(pc.biosBreaks(), 1u);  // the BIOS and DOS deal with it
            }
        }
    }
}

TEST(KeyboardHandler, KeysPassedOnReachTheBiosBuffer)
{
    sim::Machine pc;
    takeOver(pc);
    pc.pressKey(0x2E, ctrl, 0x03);  // Ctrl+C
    pc.pressKey(0x1E, 0, 'a');
    // The check must come before the keys are read: with no request it leaves the buffer alone,
    // and the next line relies on both keys still being there.
    EXPECT_FALSE(breakIsRequested(pc));
    ASSERT_TRUE(pc.keyWaiting());
    uint16_t first = 0, second = 0;
    pc.call([&] {
        first = pc::keyboardReadKey();
        second = pc::keyboardReadKey();
    });
    // A key is returned with its scan code in the high byte and its character in the low byte: 2Eh
    // and 03h for Ctrl+C, 1Eh and 61h for the letter a.
    EXPECT_EQ(first, 0x2E03);
    EXPECT_EQ(second, 0x1E61);
}

TEST(CheckBreak, ClearsTheRequestAndDropsTheKeysTypedAhead)
{
    sim::Machine pc;
    takeOver(pc);
    pc.type("abc");
    pc.pressCtrlBreak();
    pc.pressCtrlBreak();  // a second one before the check is absorbed
    const auto ending = pc.call([] { rt::checkBreak(); });
    EXPECT_TRUE(ending.ended);
    EXPECT_EQ(ending.returnCode, 0);
    EXPECT_FALSE(pc.keyWaiting());
    // The check above ended the program, so it is set up again before the second check, which must
    // find nothing to act on.
    takeOver(pc);
    EXPECT_FALSE(breakIsRequested(pc));
}

// ---- The arithmetic-exception handler ----

constexpr uint16_t invalid = 0x0001, denormal = 0x0002, zeroDivide = 0x0004, overflow = 0x0008,
                   underflow = 0x0010, inexact = 0x0020, stackFault = 0x0040;

// The opcode as the coprocessor stores it: low 3 bits of the first byte, then the second byte.
constexpr uint16_t op(uint8_t first, uint8_t second)
{
    // FIST word, for example, is DFh with the second byte 16h: DFh & 7 is 7, so the stored opcode
    // is 716h. The upper five bits of the first byte are the same for every coprocessor
    // instruction and are not kept.
    return static_cast<uint16_t>(((first & 7) << 8) | second);
}
constexpr uint8_t modrm(unsigned mod, unsigned reg, unsigned rm)
{
    // The fields are not masked, so mod must be 0 to 3 and reg and rm 0 to 7. modrm(0, 2, 6) gives
    // 16h; mod 3 names a register operand.
    return static_cast<uint8_t>(mod << 6 | reg << 3 | rm);
}

struct ExceptionCase {
    const char* what;
    // One or more of the exception bits above, combined as the coprocessor reports them.
    uint16_t status;
    uint16_t opcode;
    uint16_t number;  // 0: passed on, nothing pending
};

TEST(ArithmeticException, TheStatusAndTheFailingInstructionChooseTheNumber)
{
    // The coprocessor's exceptions, signalled through its interrupt: only where the coprocessor
    // form is built.
    if (!rt::arith::coprocessorBuilt) GTEST_SKIP() << "no coprocessor form in this build";
    // The table fixes both the choice and its order. Invalid operation is looked at first and
    // depends on the instruction: 6 for a store to a 16-bit or 32-bit integer, 11 for a division,
    // 5 for the others, the 64-bit integer store included. Then zero divide gives 11 and overflow
    // 6, whatever the instruction. Denormal, underflow and inexact alone give no number.
    const ExceptionCase cases[] = {
        {"FIST word", invalid, op(0xDF, modrm(0, 2, 6)), 6},
        {"FISTP word", invalid, op(0xDF, modrm(1, 3, 7)), 6},
        {"FIST doubleword", invalid, op(0xDB, modrm(2, 2, 0)), 6},
        {"FISTP doubleword", invalid | stackFault, op(0xDB, modrm(0, 3, 4)), 6},
        {"FISTP quadword", invalid, op(0xDF, modrm(0, 7, 6)), 5},
        {"FLD single", invalid | stackFault, op(0xD9, modrm(0, 0, 6)), 5},
        {"FSQRT", invalid, op(0xD9, 0xFA), 5},
        {"FSTP double", invalid, op(0xDD, modrm(0, 3, 6)), 5},
        {"FLD extended", invalid, op(0xDB, modrm(0, 5, 6)), 5},
        {"FDIV single", invalid, op(0xD8, modrm(0, 6, 6)), 11},
        {"FDIVR st, st(1)", invalid, op(0xD8, 0xF9), 11},
        {"FDIVP st(1), st", invalid, op(0xDE, 0xF9), 11},
        {"FDIV double", invalid, op(0xDC, modrm(0, 6, 7)), 11},
        {"FIDIV word", invalid, op(0xDE, modrm(0, 6, 6)), 11},
        {"FADD", invalid, op(0xD8, modrm(3, 0, 1)), 5},
        {"FMUL double", invalid, op(0xDC, modrm(0, 1, 6)), 5},
        {"FCOM", invalid, op(0xD8, modrm(3, 2, 1)), 5},
        {"zero divide", zeroDivide, op(0xD8, modrm(0, 6, 6)), 11},
        {"zero divide, any instruction", zeroDivide | inexact, op(0xD9, 0xF1), 11},
        {"overflow", overflow | inexact, op(0xDC, modrm(3, 1, 1)), 6},
        {"overflow of a store", overflow, op(0xD9, modrm(0, 3, 6)), 6},
        {"invalid before zero divide", invalid | zeroDivide, op(0xD9, 0xF8), 5},
        {"zero divide before overflow", zeroDivide | overflow, op(0xDC, 0xC9), 11},
        {"denormal operand", denormal, op(0xD8, 0xC1), 0},
        {"underflow and inexact", underflow | inexact, op(0xDE, 0xC9), 0},
        {"no exception: a parity error", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Machine pc;
        takeOver(pc);
        pc.arithmeticException(c.status, c.opcode);
        // Starts at a value that no case expects, so a call that never stored its result cannot
        // pass for "nothing pending".
        uint16_t pending = 0xFFFF;
        pc.call([&] { pending = rt::takePendingError(); });
        EXPECT_EQ(pending, c.number);
    }
}

TEST(ArithmeticException, TheFirstSinceTheLastPollWins)
{
    // The coprocessor's exceptions, signalled through its interrupt: only where the coprocessor
    // form is built.
    if (!rt::arith::coprocessorBuilt) GTEST_SKIP() << "no coprocessor form in this build";
    sim::Machine pc;
    takeOver(pc);
    // Overflow is recorded as 6. The zero divide that follows finds a number already waiting and
    // is dropped, not queued, which is why the second take gives 0.
    pc.arithmeticException(overflow, op(0xDC, 0xC9));
    pc.arithmeticException(zeroDivide, op(0xD8, 0xF1));
    pc.arithmeticException(denormal, op(0xD8, 0xC1));
    uint16_t first = 0, again = 0, next = 0;
    pc.call([&] {
        first = rt::takePendingError();
        again = rt::takePendingError();
    });
    // The number has been taken, so there is room for a new one and this zero divide is recorded
    // as 11.
    pc.arithmeticException(zeroDivide, op(0xD8, 0xF1));
    pc.call([&] { next = rt::takePendingError(); });
    EXPECT_EQ(first, 6);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(next, 11);
}

TEST(PollPending, ThePollsAndTheBreakCheckLookOnlyAtTheirOwnFlag)
{
    // The coprocessor's exceptions, signalled through its interrupt: only where the coprocessor
    // form is built.
    if (!rt::arith::coprocessorBuilt) GTEST_SKIP() << "no coprocessor form in this build";
    {
        sim::Machine pc;
        takeOver(pc);
        pc.pressCtrlBreak();
        // The poll for errors must neither end the program for a break nor clear the request; the
        // check on the next line still has to find it.
        EXPECT_FALSE(pc.call([] { rt::pollPending(280); }).ended);
        EXPECT_TRUE(breakIsRequested(pc));
    }
    {
        sim::Machine pc;
        takeOver(pc);
        pc.arithmeticException(zeroDivide, op(0xD8, 0xF1));
        // The other way round: a pending error does not count as a break, and it is still there to
        // be taken afterwards.
        EXPECT_FALSE(breakIsRequested(pc));
        uint16_t pending = 0;
        pc.call([&] { pending = rt::takePendingError(); });
        EXPECT_EQ(pending, 11);
    }
}

// ---- Whole runs ----

namespace scenario {

std::string screenText(const sim::Machine& pc)
{
    std::string all;
    // The newline after each row keeps the end of one row and the start of the next from matching
    // as one text; a message that wraps over two rows is therefore not found.
    for (int r = 1; r <= 25; ++r) all += pc.row(r) + "\n";
    return all;
}

bool anyWrite(const sim::Machine& pc)
{
    for (const auto& call : pc.dosCalls())
        if (call.function == dos::write) return true;
    return false;
}

bool anyOpen(const sim::Machine& pc)
{
    // Both functions count, so a file that was opened without being created is noticed as well.
    for (const auto& call : pc.dosCalls())
        if (call.function == dos::create || call.function == dos::open) return true;
    return false;
}

}  // namespace scenario

TEST(BreakKey, AtThePromptTheRunEndsAtOnceAndNothingIsCreated)
{
    sim::Machine pc;
    // No Enter is typed, so the program is still waiting for a key at the prompt when the first
    // action below presses Ctrl+Break.
    pc.drive('F', 1 << 20).type("F:");
    pc.onKeyWait([&] { pc.pressCtrlBreak(); });
    pc.onKeyWait([&] { pc.type("\r"); });  // reached only when the break went unnoticed
    EXPECT_EQ(pc.run(), 0);
    EXPECT_FALSE(scenario::anyOpen(pc));
    EXPECT_FALSE(pc.fileExists("F:/file1.rnd"));
    EXPECT_FALSE(pc.keyWaiting());
    const std::string screen = scenario::screenText(pc);
    EXPECT_NE(screen.find("F:"), std::string::npos);
    EXPECT_EQ(screen.find(support::refusal), std::string::npos);
    EXPECT_EQ(screen.find("Error"), std::string::npos);
}

struct FillBreakCase {
    const char* what;
    unsigned atWrite;         // Ctrl+Break pressed during this write
    uint64_t capacity;
    // The write during which the break comes is still carried out, so its bytes are included.
    size_t fileBytes;
    const char* progressRow;  // row 24 when the run has ended
};

TEST(BreakKey, InTheFillLoopTheRunEndsAtTheNextFigure)
{
    // The figure on the screen is the one shown before the interrupted write. At write 2049 that
    // is the total of 2048 blocks, 2048 x 512 = 1048576 bytes, hence 1; at write 3 it is 1024
    // bytes, hence 0. The last drive has room for two blocks and 100 bytes, so its third write
    // comes out short.
    const FillBreakCase cases[] = {
        {"first write", 1, 1 << 20, 512, ""},
        {"third write", 3, 1 << 20, 3 * 512, " 0  Mb writed"},
        {"write after a megabyte", 2049, 4 << 20, 2049 * 512, " 1  Mb writed"},
        {"the short write: no disk-full message", 3, 2 * 512 + 100, 2 * 512 + 100, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Machine pc;
        pc.drive('F', c.capacity).type("F:\r");
        pc.onDosCall(dos::write, c.atWrite, [&] {
            pc.pressCtrlBreak();
            // Typed after the break but before the program has acted on it: these keys must be
            // gone too when the run ends.
            pc.type("more");
        });
        EXPECT_EQ(pc.run(), 0);
        EXPECT_EQ(pc.fileBytes("F:/file1.rnd").size(), c.fileBytes);
        EXPECT_FALSE(pc.keyWaiting());
        const std::string screen = scenario::screenText(pc);
        EXPECT_EQ(screen.find(support::diskFull), std::string::npos);
        EXPECT_EQ(screen.find("Error"), std::string::npos);
        // An empty progressRow on the 1 << 20 byte drive means that no figure was reached, so the
        // announcement must still stand on row 23. With another capacity an empty progressRow
        // leaves row 24 unchecked.
        if (std::string(c.progressRow).empty() && c.capacity == (1 << 20)) {
            EXPECT_EQ(pc.row(24), "");
            EXPECT_NE(pc.row(23).find(support::announcement), std::string::npos);
        } else if (!std::string(c.progressRow).empty()) {
            EXPECT_EQ(pc.row(24), c.progressRow);
        }
        // Ending through the break must close the file as well.
        EXPECT_EQ(pc.openHandles(), 0u);
    }
}

// The clock is read just before the block is built, and nothing between there and the fill
// loop's first figure looks at the break request.
TEST(BreakKey, WhileTheBlockIsBuiltTheRunEndsAtTheFirstFigure)
{
    sim::Machine pc;
    pc.drive('F', 1 << 20).type("F:\r");
    pc.onClockRead([&] { pc.pressCtrlBreak(); });
    EXPECT_EQ(pc.run(), 0);
    EXPECT_EQ(pc.fileBytes("F:/file1.rnd").size(), 512u);  // one block written, then the end
    EXPECT_EQ(pc.row(23), support::announcement);
    EXPECT_EQ(pc.row(24), "");                               // no figure was shown
    EXPECT_EQ(pc.openHandles(), 0u);
}

TEST(PollPending, AnExceptionBecomesAnErrorNumberAtTheNextPoll)
{
    // The coprocessor's exceptions, signalled through its interrupt: only where the coprocessor
    // form is built.
    if (!rt::arith::coprocessorBuilt) GTEST_SKIP() << "no coprocessor form in this build";
    {
        SCOPED_TRACE("before the trap: reported at the poll after the loop's setup");
        sim::Machine pc;
        pc.drive('F', 1 << 20).type("F:\r");
        // Signalled while the file is being opened, before the fill loop has its trap. The error
        // is therefore shown as a message, with number 11 for the zero divide, and no block is
        // written.
        pc.onDosCall(dos::open, 1, [&] { pc.arithmeticException(zeroDivide, op(0xD8, modrm(0, 6, 6))); });
        EXPECT_EQ(pc.run(), 0);
        EXPECT_FALSE(scenario::anyWrite(pc));
        EXPECT_NE(scenario::screenText(pc).find("Error 11  at pgm-ctr: 178"), std::string::npos)
            << scenario::screenText(pc);
    }
    {
        SCOPED_TRACE("in the fill loop: trapped, the run ends without the disk-full message");
        sim::Machine pc;
        pc.drive('F', 1 << 20).type("F:\r");
        pc.onDosCall(dos::write, 2, [&] { pc.arithmeticException(overflow, op(0xDC, 0xC9)); });
        EXPECT_EQ(pc.run(), 0);
        // The second write is completed and no third one follows: the poll after it finds the
        // overflow. The trap ends the run quietly, so neither message may appear.
        EXPECT_EQ(pc.fileBytes("F:/file1.rnd").size(), 2u * 512);
        const std::string screen = scenario::screenText(pc);
        EXPECT_EQ(screen.find(support::diskFull), std::string::npos);
        EXPECT_EQ(screen.find("Error"), std::string::npos);
    }
}

}  // namespace
