// Start-up, the program start and the exit path: the top of run-time control.
//
// Start-up learns the machine (DOS version, processor class, coprocessor), reads the settings,
// takes over the program's interrupts, checks DOS and memory, prepares the screen and the timer
// and hands over to the main flow. endProgram is the one way out once the program runs: it puts
// the speaker, the timer, the files, the screen and the interrupts back and returns code 0.
#include "runtime/program.h"

#include "console/screen.h"
#include "filler/main_flow.h"
#include "fillfile/channel.h"
#include "platform/numbers.h"
#include "platform/pc.h"
#include "runtime/arith.h"
#include "runtime/error.h"
#include "runtime/interrupts.h"
#include "runtime/text.h"

namespace rt {
namespace {

MachineDescription machine;
pc::FarPointer timerVector;
bool timerRecorded = false;

constexpr uint16_t speakerPort = 0x61;
constexpr uint16_t timerControlPort = 0x43;
constexpr uint16_t timerChannel0Port = 0x40;
constexpr uint16_t reservedControlBits = 0xE040;
constexpr uint16_t equipmentCoprocessor = 0x0002;

const char dosTooOld[] = "Requires DOS #2.XX/3.XX";
const char tooBig[] = "Program too big to fit in memory";

void speakerOff()
{
    pc::outPort(speakerPort, pc::inPort(speakerPort) & 0xFC);
}

// Channel 0 in mode 3 with the full count: the standard rate of about 18.2 ticks a second.
void timerStandardRate()
{
    pc::outPort(timerControlPort, 0x36);
    pc::outPort(timerChannel0Port, 0);
    pc::outPort(timerChannel0Port, 0);
}

bool graphicsMode(uint8_t mode)
{
    return (mode >= 4 && mode <= 6) || (mode >= 0x0D && mode <= 0x12);
}

// The colour the console draws its texts in (an EGA with 64 KB aside, which start-up does not
// look for).
uint8_t highestColour(uint8_t mode)
{
    switch (mode) {
    case 0x06:
    case 0x11: return 1;
    case 0x04:
    case 0x05: return 3;
    default: return 15;
    }
}

// A start-up message, written before the console exists. It goes where the program's texts go,
// at the BIOS cursor of the page shown, in attribute 7: straight into video memory in the text
// modes, through the BIOS in the graphics modes. No line break before or after it, and no
// scroll: a message that reaches past the last row is cut there. The BIOS cursor is then left
// after the message, as the program leaves it after its output at every other end.
void showStartupMessage(const char* message)
{
    const pc::VideoMode video = pc::videoGetMode();
    const pc::CursorState cursor = pc::videoGetCursor(video.page);
    const uint8_t columns = video.columns != 0 ? video.columns : 80;
    const bool graphics = graphicsMode(video.mode);
    const uint16_t segment = video.mode == pc::videoMode::mono ? pc::monoTextSegment : pc::colourTextSegment;
    const uint16_t pageSize = columns <= 40 ? 0x0800 : 0x1000;
    uint8_t row = cursor.row;
    uint8_t column = cursor.column;

    for (const char* p = message; *p != 0 && row < 25; ++p) {
        const uint8_t c = static_cast<uint8_t>(*p);
        if (graphics) {
            pc::videoSetCursorPosition(video.page, row, column);
            pc::videoWriteChar(c, video.page, highestColour(video.mode), 1);
        } else {
            const uint16_t cell = static_cast<uint16_t>(video.page * pageSize + (row * columns + column) * 2);
            pc::pokeByte(segment, cell, c);
            pc::pokeByte(segment, static_cast<uint16_t>(cell + 1), 7);
        }
        if (++column >= columns) {
            column = 0;
            ++row;
        }
    }
    if (row >= 25) {
        row = 24;
        column = static_cast<uint8_t>(columns - 1);
    }
    pc::videoSetCursorPosition(video.page, row, column);
}

// A failed check: the message, the interrupts given back, return code 0. No file is open yet
// and the console was never started, so nothing else needs giving back.
[[noreturn]] void failStartUp(const char* message, pc::DosVersion version)
{
    showStartupMessage(message);
    timerRecorded = false;  // the timer vector was never changed
    giveBackInterrupts();
    // DOS 1 has no function 4Ch: there the program ends through function 00h.
    if (version.major < 2) pc::dosTerminate();
    pc::dosExit(0);
}

bool decideCoprocessor()
{
    if (machine.setting87 == Setting::yes) return true;  // used without probing
    if (machine.setting87 == Setting::no) return false;
    if (!machine.processor286) return (pc::fpuProbeStatus() & 0x00FF) == 0;
    return (pc::equipmentList() & equipmentCoprocessor) != 0;
}

}  // namespace

const MachineDescription& machineDescription() { return machine; }

void refuseStart()
{
    const pc::DosVersion version = pc::dosVersion();
    showStartupMessage(version.major < 2 ? dosTooOld : tooBig);
    if (version.major < 2) pc::dosTerminate();
    pc::dosExit(0);
}

void startUp()
{
    const uint16_t psp = pc::programSegmentPrefix();
    machine = MachineDescription{};
    timerRecorded = false;

    machine.setting87 = readSetting("87");
    machine.settingSnowCheck = readSetting("CGASNOWCHK");

    const pc::DosVersion version = pc::dosVersion();
    machine.dosMajor = version.major;
    machine.dosMinor = version.minor;

    machine.processor286 = pc::pushSpKeepsOldValue();

    // A build without the coprocessor form has no coprocessor to use, whatever the machine says.
    machine.coprocessor = decideCoprocessor() && arith::coprocessorBuilt;
    if (machine.coprocessor)
        arith::chooseArithmetic(true, pc::fpuInitialise() & reservedControlBits);
    else
        arith::chooseArithmetic(false, 0);

    console::decideSnowSafe();

    timerVector = pc::dosGetVector(pc::vector::timer);
    timerRecorded = true;
    takeOverInterrupts();

    if (version.major < 2) failStartUp(dosTooOld, version);

    // Ask for all of memory, which fails and tells the largest block possible; take that.
    const pc::DosResize all = pc::dosResizeMemory(psp, 0xFFFF);
    uint16_t paragraphs = 0xFFFF;
    if (all.carry) {
        paragraphs = all.bx;
        pc::dosResizeMemory(psp, paragraphs);
    }
    const uint32_t end = uint32_t{psp} + paragraphs;
    const uint32_t neededEnd = uint32_t{psp} + pc::programParagraphsNeeded();
    if (end < neededEnd) failStartUp(tooBig, version);

    console::consoleStart();

    speakerOff();
    timerStandardRate();

    // The main flow's first step is programStart, which sets up the program's variables, the
    // text store and the arithmetic environment; the main flow runs on the program's stack.
    filler::mainFlow();
}

void programStart()
{
    filler::clearMainFlowState();
    textStoreReset();
    fillfile::forgetChannels();
    errorStateReset();
    interruptStateReset();
    arith::reset();
}

void endProgram()
{
    // No sound plays in the background, so there is nothing to wait for. The timer vector and
    // the taken-over interrupts are given back only when start-up took them, and only once.
    speakerOff();
    if (timerRecorded) {
        timerRecorded = false;
        pc::dosSetVector(pc::vector::timer, timerVector);
    }
    timerStandardRate();
    fillfile::closeAllChannels();
    console::consoleFinish();
    giveBackInterrupts();
    pc::dosExit(0);
}

}  // namespace rt
