// The interrupt flag, the interrupt vector table and the chain through it, the BIOS's own handlers
// at its end and the BIOS keyboard buffer.
#include "platform/handlers.h"
#include "platform/model/model.h"

namespace model {
namespace {

bool takenOver(uint8_t number)
{
    for (uint8_t n : rt::takenOverInterrupts)
        if (n == number) return true;
    return false;
}

rt::Next callCore(Pc& m, uint8_t number)
{
    switch (number) {
    case pc::vector::divideError: return rt::divideErrorHandler();
    case pc::vector::nmi: return rt::arithmeticExceptionHandler();
    case pc::vector::breakpoint: return rt::breakpointHandler();
    case pc::vector::overflow: return rt::overflowHandler();
    case pc::vector::keyboard: return rt::keyboardHandler();
    case pc::vector::criticalError:
        m.criticalAnswer = fillfile::criticalErrorHandler(m.criticalDi);
        return rt::Next::returnFromInterrupt;
    default: return rt::Next::passOn;
    }
}

// Scan codes of the keys that give no key code of their own: Ctrl, the Shifts, Alt, the locks.
bool shiftKey(uint8_t scan)
{
    using namespace pc::scan;
    return scan == ctrl || scan == leftShift || scan == rightShift || scan == alt || scan == capsLock ||
           scan == numLock || scan == scrollLock;
}

// The BIOS's own keyboard handler: a press becomes a key code in the buffer; Ctrl+Break empties
// the buffer, sets the break flag, stores 0000h and signals INT 1Bh.
void biosKeyboard(Pc& m)
{
    const uint8_t scan = m.port60;
    const uint8_t shift = m.bdaByte(pc::bda::shiftState);
    if (scan & pc::scan::released) return;  // a release, or a prefix byte
    if (scan == pc::scan::scrollLock && (shift & pc::shift::ctrl)) {
        ++m.biosBreaks;
        m.bdaByte(pc::bda::breakFlag) |= 0x80;
        m.clearKeyBuffer();
        m.bufferKey(0x0000);
        return;
    }
    if (shiftKey(scan)) return;
    if (m.keyDownGiven) {
        if (m.keyDown != 0) m.bufferKey(m.keyDown);
        return;
    }
    m.bufferKey(biosKeyCode(scan, shift));
}

void biosDefault(Pc& m, uint8_t number)
{
    ++m.defaultCalls[number];
    if (number == pc::vector::keyboard) biosKeyboard(m);
    if (number == pc::vector::criticalError) m.criticalAnswer = pc::criticalAnswer::fail;  // DOS's own
}

}  // namespace

void Pc::interrupt(uint8_t number)
{
    // The processor clears the interrupt flag on the way in; the IRET gives the caller's back.
    const bool callerInterrupts = interruptsEnabled;
    interruptsEnabled = false;
    pc::FarPointer at = vector(number);
    for (int hop = 0; hop < 16; ++hop) {
        if (at == pc::handlerEntry(number) && takenOver(number)) {
            if (callCore(*this, number) == rt::Next::returnFromInterrupt) break;
            at = rt::previousHandler(number);
            continue;
        }
        if (at == defaultVector(number)) biosDefault(*this, number);
        break;  // any other vector: a handler the machine does not know, which returns at once
    }
    interruptsEnabled = callerInterrupts;
}

}  // namespace model

// ---- The interrupt flag: CLI and STI ----

void pc::disableInterrupts()
{
    model::beforeCall();
    model::current().interruptsEnabled = false;
}

void pc::enableInterrupts()
{
    model::current().interruptsEnabled = true;
    model::interruptsAllowed();
}

namespace model {

uint8_t Pc::criticalError(uint8_t code)
{
    criticalDi = code;
    criticalAnswer = 0;
    interrupt(pc::vector::criticalError);
    return criticalAnswer;
}

void Pc::pressKey(uint8_t scan, bool codeGiven, uint16_t code)
{
    port60 = scan;
    keyDown = code;
    keyDownGiven = codeGiven;
    interrupt(pc::vector::keyboard);
    port60 = static_cast<uint8_t>(scan | pc::scan::released);
    keyDownGiven = false;
    interrupt(pc::vector::keyboard);
}

// ---- The keyboard buffer: a ring of key codes between the two offsets the data area holds ----

namespace {
uint16_t nextSlot(const Pc& m, uint16_t slot)
{
    slot = static_cast<uint16_t>(slot + 2);
    return slot >= m.bdaWord(pc::bda::keyBufferEnd) ? m.bdaWord(pc::bda::keyBufferStart) : slot;
}
}  // namespace

bool Pc::keyBufferRoom() const { return nextSlot(*this, bdaWord(pc::bda::keyTail)) != bdaWord(pc::bda::keyHead); }

bool Pc::bufferKey(uint16_t code)
{
    const uint16_t tail = bdaWord(pc::bda::keyTail);
    if (nextSlot(*this, tail) == bdaWord(pc::bda::keyHead)) return false;
    setBdaWord(tail, code);
    setBdaWord(pc::bda::keyTail, nextSlot(*this, tail));
    return true;
}

uint16_t Pc::takeKey()
{
    const uint16_t head = bdaWord(pc::bda::keyHead);
    const uint16_t code = bdaWord(head);
    setBdaWord(pc::bda::keyHead, nextSlot(*this, head));
    return code;
}

}  // namespace model
