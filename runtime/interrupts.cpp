// The break key, the arithmetic-exception interrupt and the polls that take their flags up.
//
// The handlers run at interrupt time and only record what happened: the keyboard handler sets
// breakRequested on Ctrl+Break, the non-maskable-interrupt handler records the error number of
// an arithmetic exception. The one thread of control acts on them at fixed points: checkBreak
// before output and in the key wait, pollPending at the statement boundaries of the main flow.
#include "runtime/interrupts.h"

#include "platform/handlers.h"
#include "platform/numbers.h"
#include "platform/pc.h"
#include "runtime/arith.h"
#include "runtime/error.h"
#include "runtime/program.h"

namespace rt {
namespace {

constexpr unsigned interruptCount = sizeof(takenOverInterrupts) / sizeof(takenOverInterrupts[0]);

pc::FarPointer previous[interruptCount];
bool taken = false;

volatile uint8_t breakRequested = 0;    // 0 or FFh
volatile uint8_t lastKeyboardByte = 0;  // the byte the keyboard port gave the time before
uint16_t pendingError = 0;              // 5, 6 or 11; 0 when none

// Keyboard ports.
constexpr uint16_t keyboardDataPort = 0x60;
constexpr uint16_t keyboardControlPort = 0x61;
constexpr uint16_t interruptControllerPort = 0x20;
constexpr uint8_t endOfInterrupt = 0x20;
constexpr uint8_t prefixF0 = 0xF0;

// Scroll Lock with Ctrl alone: the scan code in the high byte, the shift bits in the low.
constexpr uint16_t ctrlBreakKey = pc::scan::scrollLock << 8 | pc::shift::ctrl;

// Status-word exception bits.
constexpr uint16_t invalidOperation = 0x0001, zeroDivide = 0x0004, overflow = 0x0008;

int slotOf(uint8_t interrupt)
{
    for (unsigned i = 0; i < interruptCount; ++i)
        if (takenOverInterrupts[i] == interrupt) return static_cast<int>(i);
    return -1;
}

// The error number of an unmasked arithmetic exception, from the status word and the opcode of
// the failing instruction (low 3 bits of its first byte in bits 8-10, its second byte below).
uint16_t exceptionNumber(uint16_t status, uint16_t opcode)
{
    if (status & invalidOperation) {
        const unsigned first = (opcode >> 8) & 7;  // D8h + first
        const unsigned reg = (opcode >> 3) & 7;
        if ((first == 3 || first == 7) && (reg == 2 || reg == 3)) return 6;  // FIST/FISTP m16, m32
        if (first & 1) return 5;                       // D9h, DBh, DDh, DFh: load, store, control
        if (reg == 6 || reg == 7) return 11;           // FDIV, FDIVR and their integer forms
        return 5;
    }
    if (status & zeroDivide) return 11;
    return 6;  // overflow
}

}  // namespace

void takeOverInterrupts()
{
    breakRequested = 0;
    lastKeyboardByte = 0;
    pendingError = 0;
    for (unsigned i = 0; i < interruptCount; ++i) {
        const uint8_t n = takenOverInterrupts[i];
        const uint16_t at = static_cast<uint16_t>(n * 4);
        const pc::FarPointer entry = pc::handlerEntry(n);
        pc::disableInterrupts();
        previous[i].offset = pc::peekWord(0, at);
        previous[i].segment = pc::peekWord(0, at + 2);
        pc::pokeWord(0, at, entry.offset);
        pc::pokeWord(0, at + 2, entry.segment);
        pc::enableInterrupts();
    }
    taken = true;
}

void giveBackInterrupts()
{
    if (!taken) return;
    for (unsigned i = 0; i < interruptCount; ++i) {
        const uint16_t at = static_cast<uint16_t>(takenOverInterrupts[i] * 4);
        pc::disableInterrupts();
        pc::pokeWord(0, at, previous[i].offset);
        pc::pokeWord(0, at + 2, previous[i].segment);
        pc::enableInterrupts();
    }
    taken = false;
}

pc::FarPointer previousHandler(uint8_t interrupt)
{
    const int slot = slotOf(interrupt);
    if (slot < 0) return pc::FarPointer{0, 0};
    return previous[slot];
}

void interruptStateReset()
{
    breakRequested = 0;
    __atomic_store_n(&pendingError, uint16_t{0}, __ATOMIC_SEQ_CST);
}

Next keyboardHandler()
{
    const uint8_t shift = pc::peekByte(pc::bda::segment, pc::bda::shiftState);
    const uint8_t scan = pc::inPort(keyboardDataPort);
    const uint8_t before = lastKeyboardByte;
    lastKeyboardByte = scan;

    // Releases and prefix bytes, and whatever follows an F0h, are the BIOS's.
    if ((scan & pc::scan::released) || before == prefixF0) return Next::passOn;

    // Either Shift key counts as both; the lock and insert states do not count.
    constexpr uint8_t shiftKeys = pc::shift::rightShift | pc::shift::leftShift;
    uint8_t bits = shift & static_cast<uint8_t>(~(pc::shift::scrollLockOn | pc::shift::insertOn));
    if (bits & shiftKeys) bits |= shiftKeys;
    bits &= 0x0F;
    const uint16_t key = static_cast<uint16_t>(scan * 256 + bits);
    if (key != ctrlBreakKey) return Next::passOn;

    breakRequested = 0xFF;
    // Acknowledge the key to the keyboard and end the interrupt; the interrupt's own return
    // gives the interrupt flag back.
    pc::disableInterrupts();
    const uint8_t control = pc::inPort(keyboardControlPort);
    pc::outPort(keyboardControlPort, control | 0x80);
    pc::outPort(keyboardControlPort, control & 0x7F);
    pc::outPort(interruptControllerPort, endOfInterrupt);
    return Next::returnFromInterrupt;
}

void checkBreak()
{
    if (breakRequested == 0) return;
    breakRequested = 0;
    while (pc::keyboardKeyWaiting()) pc::keyboardReadKey();  // keys typed ahead are dropped
    endProgram();
}

Next arithmeticExceptionHandler()
{
    const arith::Environment environment = arith::storeEnvironment();
    if ((environment.status & (invalidOperation | zeroDivide | overflow)) == 0)
        return Next::passOn;  // another cause, a parity error for instance
    // The first exception since the last poll wins.
    if (pendingError == 0) pendingError = exceptionNumber(environment.status, environment.opcode);
    arith::reset();
    return Next::returnFromInterrupt;
}

Next breakpointHandler() { return Next::passOn; }

void pollPending(uint16_t position)
{
    pc::enableInterrupts();
    arith::wait();  // an exception of the last instruction is signalled now
    const uint16_t pending = __atomic_load_n(&pendingError, __ATOMIC_SEQ_CST);
    if (pending == 0) return;
    setProgramPosition(position);
    raiseError(pending);  // the error path takes the pending number itself
}

uint16_t takePendingError()
{
    // One exchange: an exception recorded at this moment, even a non-maskable one, is not lost.
    pc::disableInterrupts();
    const uint16_t pending = __atomic_exchange_n(&pendingError, uint16_t{0}, __ATOMIC_SEQ_CST);
    pc::enableInterrupts();
    return pending;
}

}  // namespace rt
