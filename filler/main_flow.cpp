// The main flow: ask for the drive, open file1.rnd on it, build the random block, and write it
// again and again until an error ends the run; a full disk is the error that is expected.
#include "filler/main_flow.h"

#include "console/line_input.h"
#include "console/number.h"
#include "console/screen.h"
#include "filler/random_block.h"
#include "fillfile/channel.h"
#include "platform/pc.h"
#include "runtime/arith.h"
#include "runtime/cp866.h"
#include "runtime/error.h"
#include "runtime/interrupts.h"
#include "runtime/program.h"
#include "runtime/text.h"

namespace filler {

namespace {

namespace arith = rt::arith;
using rt::cp866;
using rt::Text;

constexpr Text prompt = cp866<"Введите букву диска (например F: ), под которой скрывается флэшка: ">;
constexpr Text colon = cp866<":">;
constexpr Text refusal = cp866<"Неправильно!">;
constexpr Text fileName = cp866<"/file1.rnd">;
constexpr Text announcement = cp866<"записывается файл ">;
constexpr Text megabytesWritten = cp866<" Mb writed">;
constexpr Text diskFullMessage = cp866<"Все, кирдец. Диск полон.">;

constexpr uint16_t fillFileNumber = 1;
constexpr rt::ErrorNumber diskFull = 61;
constexpr int16_t progressRow = 24;
constexpr int32_t blockLength = 512;
constexpr int32_t bytesPerMegabyte = 1048576;
// The two as the arithmetic's operands, made once.
constexpr arith::Extended blockLengthOperand = arith::exactly(blockLength);
constexpr arith::Extended megabyteOperand = arith::exactly(bytesPerMegabyte);

// The state of the run.
Text driveText{};      // the typed answer; after the check its first two characters
Text fillFilePath{};   // driveText and "/file1.rnd", held only until the open
Text fillBlock{};      // the 512 random bytes, built once
arith::Double bytesWritten{0};
// The text after the figure, kept with its cells: it is printed after every block.
console::KeptRun megabytesWrittenRun{megabytesWritten.bytes, megabytesWritten.length, false, 0, {}};

// The program position of the operation that follows: the error report names it.
void at(uint16_t position)
{
    rt::setProgramPosition(position);
}

arith::Single single(int32_t value)
{
    return arith::toSingle(arith::fromInteger(value));
}

// The block loop's test before each pass: with a negative step the loop runs down to the
// limit, otherwise up to it.
bool blockLoopGoesOn(arith::Single counter, arith::Single limit, arith::Single step)
{
    const bool stepNegative = (step.bits & 0x80000000u) != 0;
    rt::pollPending(238);
    at(255);
    const int order = arith::compare(arith::fromSingle(limit), arith::fromSingle(counter));
    const bool goesOn = stepNegative ? order <= 0 : order >= 0;
    rt::pollPending(257);
    return goesOn;
}

// Reached only through the error trap, with the error that ended the fill loop.
[[noreturn]] void endOfRun()
{
    at(330);
    console::newLine();
    if (rt::currentErrorNumber() == diskFull) {
        at(345);
        console::printText(diskFullMessage);
        at(347);
        console::newLine();
    }
    at(352);
    rt::leaveErrorHandler();
    at(354);
    rt::endProgram();
}

// Writes the block again and again, with the whole megabytes written after every block, until
// an error goes back to the trap. A function of its own, apart from the one that arms the trap:
// the function that holds a jump target keeps its values in memory, not in registers, and this
// loop runs after every block.
[[noreturn, gnu::noinline]] void fillUntilError();

}  // namespace

arith::Double addBlockToTotal(arith::Double total)
{
    return arith::addToDouble(total, blockLengthOperand);
}

arith::Extended wholeMegabytes(arith::Double total)
{
    return console::truncateToWhole(arith::divideDouble(total, megabyteOperand));
}

void mainFlow()
{
    rt::programStart();

    // Ask for the drive the flash drive is mounted under.
    at(8);
    const Text& answer = console::readLine(prompt);
    at(13);
    rt::assign(driveText, answer);

    // Only the second character is checked: it must be the colon.
    at(28);
    const Text& second = rt::characterRange(driveText, 2, 1);
    at(35);
    if (!rt::textsEqual(second, colon)) {
        at(47);
        console::printText(refusal);
        at(49);
        console::newLine();
        rt::endProgram();
    }

    // Keep the drive and its colon; the file goes to the root of that drive.
    at(62);
    const Text& drive = rt::leadingCharacters(driveText, 2);
    at(67);
    rt::assign(driveText, drive);
    at(79);
    rt::assign(fillFilePath, rt::join(driveText, fileName));

    // Open the fill file. No trap is armed yet: a failure here ends the run with the report.
    at(87);  // the channel is always binary: nothing to prepare
    at(99);
    fillfile::openChannel(fillFileNumber, fillFilePath);
    rt::release(fillFilePath);

    // Announce the file on the bottom rows.
    at(101);
    console::newLine();
    at(111);
    console::placeCursor(progressRow, 1);
    at(118);
    console::printText(announcement);
    at(125);
    console::printText(driveText);
    at(132);
    console::printText(fileName);
    at(134);
    console::newLine();

    // Build the block from a generator seeded by the time of day.
    at(137);
    const uint32_t ticks = pc::timeOfDayTicks();
    at(140);
    seedFromTicks(ticks);

    at(150);
    rt::release(fillBlock);
    const arith::Single limit = single(blockLength);
    const arith::Single step = single(1);
    arith::Single counter = single(1);
    rt::pollPending(178);
    while (blockLoopGoesOn(counter, limit, step)) {
        at(189);
        const arith::Extended value = nextRandom();
        at(206);
        const Text& byte = rt::oneCharacterText(fillByte(value));
        at(208);
        const Text& longer = rt::join(fillBlock, byte);
        at(213);
        rt::assign(fillBlock, longer);
        rt::pollPending(215);
        counter = arith::toSingle(arith::add(arith::fromSingle(counter), arith::fromSingle(step)));
    }

    // From here on every error ends the fill loop and comes back here. A report names the
    // positions of the loop only for an error raised while another one is being handled.
    at(262);
    if (RT_SET_ERROR_TRAP()) endOfRun();
    fillUntilError();
}

namespace {

void fillUntilError()
{
    for (;;) {
        at(270);
        fillfile::writeChannel(fillFileNumber, fillBlock);
        at(278);
        bytesWritten = addBlockToTotal(bytesWritten);
        rt::pollPending(280);
        at(290);
        console::placeCursor(progressRow, 1);
        at(304);
        const arith::Extended megabytes = wholeMegabytes(bytesWritten);
        at(306);
        console::printNumber(megabytes);
        at(313);
        console::printKept(megabytesWrittenRun);
        rt::pollPending(315);
    }
}

}  // namespace

// The program start empties the text store as a whole, so the variables only forget their
// values here: a value left from an earlier run is not the store's to release any more.
void clearMainFlowState()
{
    driveText = Text{nullptr, 0};
    fillFilePath = Text{nullptr, 0};
    fillBlock = Text{nullptr, 0};
    bytesWritten = arith::Double{0};
}

}  // namespace filler
