// The binary file channel on the simulated PC, and the translation of DOS and critical errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fillfile/channel.h"
#include "platform/handlers.h"
#include "platform/numbers.h"
#include "platform/sim/machine.h"
#include "runtime/arith.h"
#include "runtime/error.h"
#include "runtime/interrupts.h"
#include "runtime/program.h"
#include "runtime/text.h"
#include "tests/support/helpers.h"

namespace {

namespace dos = pc::dosFunction;


using fillfile::DosAnswer;
using fillfile::guardedDosCall;

// ---- The guarded DOS call ----

struct Translation {
    // The code as DOS or the critical-error handler receives it, paired with the runtime error
    // number a guarded call must report for it.
    uint16_t code;
    rt::ErrorNumber number;
};

// Holds all sixteen values the low four bits can take, so a wrong entry anywhere in the
// translation shows up.
const Translation criticalErrors[] = {
    {0, 70}, {1, 57}, {2, 71},  {3, 51},  {4, 72},  {5, 51},  {6, 72},  {7, 72},
    {8, 72}, {9, 27}, {10, 72}, {11, 72}, {12, 57}, {13, 51}, {14, 51}, {15, 51},
};

// These codes count only when carry is set and no critical error happened during the call.
const Translation dosErrors[] = {
    {0, 51},  {1, 51},  {2, 53},  {3, 76},  {4, 67},  {5, 75},  {6, 51},
    {7, 51},  {8, 7},   {9, 51},  {10, 51}, {11, 51}, {12, 51}, {13, 51},
    {14, 51}, {15, 53}, {16, 75}, {17, 74}, {18, 53},
    {19, 51}, {32, 51}, {83, 51}, {0xFFFF, 51},  // above 18: entry 0
};

TEST(GuardedDosCall, CriticalErrorDuringTheCallWinsWhateverDosReports)
{
    for (const Translation& t : criticalErrors) {
        // Both carry values are tried because the critical error must win over a reported success
        // as well as over a reported failure. The piece returns 5 in AX, which as a DOS error
        // would translate to 75; no critical error maps to 75, so DOS's own code slipping through
        // cannot pass unnoticed.
        for (const bool carry : {false, true}) {
            SCOPED_TRACE(testing::Message() << "critical error " << t.code << ", carry " << carry);
            // Starts at a value other than 0, so the 0 expected below can only have come from the
            // handler.
            uint8_t answer = 0xFF;
            // DI carries more than the code: only its low four bits count.
            const DosAnswer a = guardedDosCall([&] {
                // For code 3 the handler gets 0x5AF3; the low four bits give 3 again, and the
                // expected number is 51.
                answer = fillfile::criticalErrorHandler(static_cast<uint16_t>(0x5AF0 | t.code));
                return pc::DosResult{carry, 5, 0};
            });
            EXPECT_EQ(answer, 0) << "the handler tells DOS to ignore the error";
            EXPECT_EQ(a.error, t.number);
            // The flag must be back at 0 after the call, or this error would be charged to a later
            // one.
            EXPECT_EQ(fillfile::criticalErrorFlag, 0);
        }
    }
}

TEST(GuardedDosCall, CarryGivesTheDosErrorsNumber)
{
    for (const Translation& t : dosErrors) {
        // With carry set, AX holds the error code: 5 there must give 75, and 0xFFFF must give 51.
        const DosAnswer a = guardedDosCall([&] { return pc::DosResult{true, t.code, 0}; });
        EXPECT_EQ(a.error, t.number) << "DOS error " << t.code;
    }
}

TEST(GuardedDosCall, SuccessGivesDosResultsAndForgetsAnEarlierCriticalError)
{
    // If the guard did not clear the flag before running the piece, this 3 would turn the
    // successful call below into error 51.
    fillfile::criticalErrorFlag = 3;  // left from before the call: not this call's
    const DosAnswer a = guardedDosCall([] { return pc::DosResult{false, 0x1234, 0x0005}; });
    EXPECT_EQ(a.error, 0);
    EXPECT_EQ(a.result.ax, 0x1234);
    EXPECT_EQ(a.result.dx, 0x0005);
}

// ---- The channel on the simulated PC ----

using support::textOf;

// Written in small letters on purpose: the tests look for F:/FILE1.RND in the calls and on the
// drive.
const std::string fillPath = "f:/file1.rnd";
// One full write of 512 bytes. The value 0x11 differs from the 0xEE used for old file contents, so
// new and old bytes can be told apart.
const std::string block(512, '\x11');

// The channel's operations on a simulated PC, each run as a piece of the core with the error
// trap armed the way the fill loop has it, giving the error number raised (0 for none).
struct Disk {
    // Only a reference, so the machine must be declared before the Disk and outlive it.
    sim::Machine& pc;

    explicit Disk(sim::Machine& machine) : pc(machine)
    {
        // As start-up leaves it: the critical-error handler in place, the state emptied.
        pc.call([] {
            rt::takeOverInterrupts();
            rt::arith::chooseArithmetic(false, 0);
            rt::programStart();
        });
    }

    // The trap's condition is false when it is armed, and the piece then runs. An error raised in
    // the piece brings control back to the condition, now true; the number is taken before the
    // handler is left, and the rest of the piece is skipped.
    rt::ErrorNumber raisedBy(const std::function<void()>& piece)
    {
        volatile rt::ErrorNumber raised = 0;
        pc.call([&] {
            if (RT_SET_ERROR_TRAP()) {
                raised = rt::currentErrorNumber();
                rt::leaveErrorHandler();
                return;
            }
            piece();
        });
        return raised;
    }
    rt::ErrorNumber open(uint16_t fileNumber, const std::string& name = fillPath)
    {
        return raisedBy([&] { fillfile::openChannel(fileNumber, textOf(name)); });
    }
    rt::ErrorNumber write(uint16_t fileNumber, const std::string& bytes = block)
    {
        return raisedBy([&] { fillfile::writeChannel(fileNumber, textOf(bytes)); });
    }
    // Unlike open and write, this arms no error trap: closing is expected to raise nothing, even
    // when DOS fails a close.
    void closeAll()
    {
        pc.call([] { fillfile::closeAllChannels(); });
    }
    // The channel's position and length; (-1, -1) when the file number has no channel.
    std::pair<int64_t, int64_t> state(uint16_t fileNumber)
    {
        uint32_t position = 0, length = 0;
        bool found = false;
        pc.call([&] { found = fillfile::channelState(fileNumber, position, length); });
        // Position and length are unsigned 32-bit values widened to 64 bits, so -1 can never be a
        // real one.
        if (!found) return {-1, -1};
        return {position, length};
    }
    // Lists the DOS calls from the machine's start, in order. Setting up a Disk adds none, which
    // is why the tests can compare the whole list beginning with the open.
    std::vector<uint8_t> functions() const
    {
        std::vector<uint8_t> f;
        for (const sim::DosCall& c : pc.dosCalls()) f.push_back(c.function);
        return f;
    }
};

using State = std::pair<int64_t, int64_t>;

TEST(Channel, MissingFileIsCreatedUnderItsNameInCapitals)
{
    sim::Machine pc;
    pc.drive('F', 100000);
    Disk disk(pc);
    ASSERT_EQ(disk.open(1), 0);
    ASSERT_EQ(disk.write(1), 0);

    const auto& calls = pc.dosCalls();
    // Asserted, not just expected, because the lines below index calls 0 to 4 and need all five to
    // exist.
    ASSERT_EQ(disk.functions(), (std::vector<uint8_t>{dos::open, dos::create, dos::movePointer, dos::movePointer, dos::write}));
    EXPECT_EQ(calls[0].path, "F:/FILE1.RND");
    // Access mode 2 asks DOS for reading and writing.
    EXPECT_EQ(calls[0].al, 2);
    EXPECT_EQ(calls[1].path, "F:/FILE1.RND");
    EXPECT_EQ(calls[2].al, 2);  // to the end, for the length
    EXPECT_EQ(calls[3].al, 0);  // back to the start
    EXPECT_EQ(calls[4].count, 512);
    EXPECT_EQ(disk.state(1), State(512, 512));
    // Checked while the channel is still open: the bytes reach the file with the write itself and
    // do not wait for a close.
    EXPECT_EQ(pc.fileBytes("F:/FILE1.RND"), std::vector<uint8_t>(512, 0x11));
}

TEST(Channel, ExistingFileIsOverwrittenFromItsStartAndNeverShortened)
{
    sim::Machine pc;
    // Longer than one block, so that a write leaves old bytes behind it to check.
    pc.drive('F', 100000).file("F:/FILE1.RND", std::vector<uint8_t>(1500, 0xEE));
    Disk disk(pc);
    ASSERT_EQ(disk.open(1), 0);
    EXPECT_EQ(disk.state(1), State(0, 1500));
    ASSERT_EQ(disk.write(1), 0);
    // The length grows only when the position passes it: 512 is still below 1500, so only the
    // position moves.
    EXPECT_EQ(disk.state(1), State(512, 1500));
    disk.closeAll();

    std::vector<uint8_t> expected(512, 0x11);
    // Resizing fills only the added elements, giving 512 new bytes followed by 988 old ones.
    expected.resize(1500, 0xEE);
    EXPECT_EQ(pc.fileBytes("F:/FILE1.RND"), expected);
    EXPECT_EQ(disk.functions(), (std::vector<uint8_t>{dos::open, dos::movePointer, dos::movePointer, dos::write, dos::close})) << "no create";
    EXPECT_EQ(pc.openHandles(), 0u);
}

TEST(Channel, SecondOpenOfAFileNumberRaises55WithoutAskingDos)
{
    sim::Machine pc;
    pc.drive('F', 100000);
    Disk disk(pc);
    ASSERT_EQ(disk.open(1), 0);
    const size_t calls = pc.dosCalls().size();
    // Another file name makes no difference; it is the file number that is taken.
    EXPECT_EQ(disk.open(1, "F:/OTHER.RND"), 55);
    EXPECT_EQ(pc.dosCalls().size(), calls);
    EXPECT_EQ(disk.state(1), State(0, 0)) << "the first channel stays as it was";
}

TEST(Channel, WriteToAFileNumberWithoutChannelRaises54WithoutAskingDos)
{
    sim::Machine pc;
    pc.drive('F', 100000);
    Disk disk(pc);
    // Channel 1 is open so that the table is not empty: the write to 2 must fail because that
    // number is absent.
    ASSERT_EQ(disk.open(1), 0);
    const size_t calls = pc.dosCalls().size();
    EXPECT_EQ(disk.write(2), 54);
    EXPECT_EQ(pc.dosCalls().size(), calls);
}

// Every failed open raises its number and leaves the file number without a channel and no
// handle open behind it, also when DOS gave one before the failure showed; only a missing file
// leads to a create.
TEST(Channel, FailedOpens)
{
    struct Case {
        const char* what;
        std::function<void(sim::Machine&)> setUp;
        rt::ErrorNumber number;
        // The complete list of calls expected. It ends with a close wherever DOS had already given
        // a handle, as in the create that meets a critical error.
        std::vector<uint8_t> functions;
    };
    // A fault names the DOS function, which call of it fails, and the code. So dos(create, 1, 4)
    // fails the first create with DOS error 4, giving 67, and critical(movePointer, 2, 6) hits the
    // second move with critical error 6, giving 72.
    const std::vector<Case> cases = {
        {"read-only file", [](sim::Machine& m) { m.file("F:/FILE1.RND", {1, 2, 3}, true); }, 75, {dos::open}},
        {"drive not ready", [](sim::Machine& m) { m.notReady('F'); }, 71, {dos::open}},
        {"sharing violation", [](sim::Machine& m) { m.fault(sim::Fault::dos(dos::open, 1, 32)); }, 51, {dos::open}},
        {"no file, and no handle left for the create",
         [](sim::Machine& m) { m.fault(sim::Fault::dos(dos::create, 1, 4)); }, 67, {dos::open, dos::create}},
        {"no file, and the create meets a general failure",
         [](sim::Machine& m) { m.fault(sim::Fault::critical(dos::create, 1, 12)); }, 57, {dos::open, dos::create, dos::close}},
        {"moving to the end fails",
         [](sim::Machine& m) { m.fault(sim::Fault::dos(dos::movePointer, 1, 6)); }, 51, {dos::open, dos::create, dos::movePointer, dos::close}},
        {"moving back to the start meets a seek error",
         [](sim::Machine& m) { m.fault(sim::Fault::critical(dos::movePointer, 2, 6)); }, 72, {dos::open, dos::create, dos::movePointer, dos::movePointer, dos::close}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Machine pc;
        pc.drive('F', 100000);
        c.setUp(pc);
        Disk disk(pc);
        EXPECT_EQ(disk.open(1), c.number);
        EXPECT_EQ(disk.functions(), c.functions);
        EXPECT_EQ(pc.openHandles(), 0u);
        EXPECT_EQ(disk.state(1), State(-1, -1));
    }
}

TEST(Channel, ShortWriteKeepsWhatFittedAndRaises61)
{
    sim::Machine pc;
    // Room for two blocks and 100 bytes, 1124 in all, so the third write fits only in part.
    pc.drive('F', 2 * 512 + 100);
    Disk disk(pc);
    ASSERT_EQ(disk.open(1), 0);
    ASSERT_EQ(disk.write(1), 0);
    ASSERT_EQ(disk.write(1), 0);
    EXPECT_EQ(disk.write(1), 61);
    // The 100 bytes that fitted still count although the write raised an error: 1024 + 100 = 1124.
    EXPECT_EQ(disk.state(1), State(1124, 1124));
    EXPECT_EQ(disk.write(1), 61) << "a full drive takes nothing more";
    EXPECT_EQ(disk.state(1), State(1124, 1124));
    disk.closeAll();
    EXPECT_EQ(pc.fileBytes("F:/FILE1.RND"), std::vector<uint8_t>(1124, 0x11));
}

// A failing write moves neither position nor length, also when DOS reports it done after the
// critical-error handler answered "ignore".
TEST(Channel, FailedWrites)
{
    struct Case {
        const char* what;
        std::function<void(sim::Machine&)> fail;  // from the second write on
        rt::ErrorNumber number;
    };
    const std::vector<Case> cases = {
        {"write protection", [](sim::Machine& m) { m.writeProtected('F'); }, 70},
        {"write fault, reported as a failure",
         [](sim::Machine& m) { m.fault(sim::Fault::critical(dos::write, 2, 10, true)); }, 72},
        {"access denied", [](sim::Machine& m) { m.fault(sim::Fault::dos(dos::write, 2, 5)); }, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Machine pc;
        pc.drive('F', 100000);
        Disk disk(pc);
        ASSERT_EQ(disk.open(1), 0);
        ASSERT_EQ(disk.write(1), 0);
        // Set only after one good write, so there is a position to keep: a failed write that still
        // advanced would show 1024 instead of 512. The faults name write 2 because the first write
        // is counted too.
        c.fail(pc);
        EXPECT_EQ(disk.write(1), c.number);
        EXPECT_EQ(disk.state(1), State(512, 512));
    }
}

TEST(Channel, ClosingTakesTheEarliestFirstAndGoesOnPastAFailure)
{
    sim::Machine pc;
    pc.drive('F', 100000);
    Disk disk(pc);
    // Opened as 3, 1, 2 so that the order of opening differs from the order of the file numbers;
    // closing by number would give another list of handles.
    ASSERT_EQ(disk.open(3, "F:/C.RND"), 0);
    ASSERT_EQ(disk.open(1, "F:/A.RND"), 0);
    ASSERT_EQ(disk.open(2, "F:/B.RND"), 0);
    // None of the three files exists yet, so each open leads to a create, whose AX is the new
    // handle.
    std::vector<uint16_t> handles;  // in the order of opening
    for (const sim::DosCall& c : pc.dosCalls())
        if (c.function == dos::create) handles.push_back(c.result.ax);
    // Hits the close of channel 3, the first one opened; the other two must be closed all the
    // same.
    pc.fault(sim::Fault::dos(dos::close, 1, 6));

    disk.closeAll();
    std::vector<uint16_t> closed;
    for (const sim::DosCall& c : pc.dosCalls())
        if (c.function == dos::close) closed.push_back(c.handle);
    EXPECT_EQ(closed, handles);
    // Channel 3 must be gone as well, although DOS refused its close.
    for (const uint16_t n : {1, 2, 3}) EXPECT_EQ(disk.state(n), State(-1, -1));
    EXPECT_EQ(disk.open(1, "F:/A.RND"), 0) << "the table is empty again";
}

}  // namespace
