// The simulated PC's memory, ports, interrupt table, keyboard, clock, processor and coprocessor.
#include <stdio.h>
#include <stdlib.h>

#include "fillfile/channel.h"
#include "platform/handlers.h"
#include "platform/pc.h"
#include "platform/sim/state.h"

namespace sim {

State* active = nullptr;

namespace {

constexpr uint16_t statusPortColour = 0x3DA;
constexpr uint16_t statusPortMono = 0x3BA;

pc::FarPointer biosEntry(uint8_t number)
{
    return {static_cast<uint16_t>(0xE000 + number * 4), biosSegment};
}

pc::FarPointer tableEntry(const State& s, uint8_t number)
{
    const uint8_t* m = &s.memory[number * 4u];
    return {static_cast<uint16_t>(m[0] | m[1] << 8), static_cast<uint16_t>(m[2] | m[3] << 8)};
}

bool takenOver(uint8_t number)
{
    for (uint8_t n : rt::takenOverInterrupts)
        if (n == number) return true;
    return false;
}

rt::Next callCore(uint8_t number)
{
    switch (number) {
    case 0x00: return rt::divideErrorHandler();
    case 0x02: return rt::arithmeticExceptionHandler();
    case 0x03: return rt::breakpointHandler();
    case 0x04: return rt::overflowHandler();
    case 0x09: return rt::keyboardHandler();
    case 0x24: S().criticalAnswer = fillfile::criticalErrorHandler(S().criticalDi); return rt::Next::returnFromInterrupt;
    default: return rt::Next::passOn;
    }
}

// Scan codes of the keys that give no key code of their own: Ctrl, the Shifts, Alt, the locks.
bool shiftKey(uint8_t scan)
{
    return scan == 0x1D || scan == 0x2A || scan == 0x36 || scan == 0x38 || scan == 0x3A || scan == 0x45 ||
           scan == 0x46;
}

// The BIOS's own keyboard handler: a press becomes a key code in the buffer.
void biosKeyboard(State& s)
{
    const uint8_t scan = s.port60;
    const uint8_t shift = s.memory[bdaShiftState];
    if (scan & 0x80) return;  // a release, or a prefix byte
    if (scan == 0x46 && (shift & 0x04)) {
        // Ctrl+Break: the BIOS empties its buffer, stores 0000h and signals INT 1Bh.
        ++s.biosBreaks;
        s.keys.clear();
        s.keys.push_back(0x0000);
        return;
    }
    if (shiftKey(scan)) return;
    uint16_t code;
    if (s.pressCharacterGiven && s.pressCharacter != 0)
        code = static_cast<uint16_t>(scan << 8 | s.pressCharacter);
    else
        code = biosKeyCode(scan, shift);
    s.keys.push_back(code);
}

void biosDefault(State& s, uint8_t number)
{
    ++s.defaultCalls[number];
    if (number == 0x09) biosKeyboard(s);
    if (number == 0x24) s.criticalAnswer = 3;  // DOS's own handler: fail the call
}

// US keyboard: the character of each scan code, without and with Shift.
struct KeyCharacters {
    uint8_t plain;
    uint8_t shifted;
};
constexpr KeyCharacters keyTable[0x3A] = {
    {0, 0},       {27, 27},     {'1', '!'}, {'2', '@'}, {'3', '#'},  {'4', '$'},  {'5', '%'},  {'6', '^'},
    {'7', '&'},   {'8', '*'},   {'9', '('}, {'0', ')'}, {'-', '_'},  {'=', '+'},  {8, 8},      {9, 0},
    {'q', 'Q'},   {'w', 'W'},   {'e', 'E'}, {'r', 'R'}, {'t', 'T'},  {'y', 'Y'},  {'u', 'U'},  {'i', 'I'},
    {'o', 'O'},   {'p', 'P'},   {'[', '{'}, {']', '}'}, {13, 13},    {0, 0},      {'a', 'A'},  {'s', 'S'},
    {'d', 'D'},   {'f', 'F'},   {'g', 'G'}, {'h', 'H'}, {'j', 'J'},  {'k', 'K'},  {'l', 'L'},  {';', ':'},
    {'\'', '"'},  {'`', '~'},   {0, 0},     {'\\', '|'}, {'z', 'Z'}, {'x', 'X'},  {'c', 'C'},  {'v', 'V'},
    {'b', 'B'},   {'n', 'N'},   {'m', 'M'}, {',', '<'}, {'.', '>'},  {'/', '?'},  {0, 0},      {'*', '*'},
    {0, 0},       {' ', ' '},
};

}  // namespace

uint16_t biosKeyCode(uint8_t scan, uint8_t shift)
{
    if (scan >= 0x3A) return static_cast<uint16_t>(scan << 8);  // function, cursor and keypad keys
    const KeyCharacters k = keyTable[scan];
    uint8_t c = (shift & 0x03) ? k.shifted : k.plain;
    if (shift & 0x08) c = 0;  // Alt
    else if (shift & 0x04) {
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 1);
        else if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 1);
        else if (c == 13) c = 10;
        else if (c == 8) c = 127;
        else if (c == '[' || c == '{') c = 27;
        else if (c != 27) c = 0;
    }
    return static_cast<uint16_t>(scan << 8 | c);
}

uint16_t keyCodeForAscii(uint8_t c)
{
    if (c >= 0x80 || c == 0) return c;
    for (uint8_t scan = 1; scan < 0x3A; ++scan) {
        if (keyTable[scan].plain == c) return static_cast<uint16_t>(scan << 8 | c);
        if (keyTable[scan].shifted == c) return static_cast<uint16_t>(scan << 8 | c);
    }
    if (c == 10) return 0x1C0A;                                     // Ctrl+Enter
    if (c >= 1 && c <= 26) return biosKeyCode(static_cast<uint8_t>(  // Ctrl+letter
        keyCodeForAscii(static_cast<uint8_t>('a' + c - 1)) >> 8), 0x04);
    if (c == 127) return 0x0E7F;
    return c;
}

void dispatchInterrupt(uint8_t number)
{
    State& s = S();
    // The processor clears the interrupt flag on the way in; the IRET gives the caller's back.
    const bool callerInterrupts = s.interruptsEnabled;
    s.interruptsEnabled = false;
    pc::FarPointer vector = tableEntry(s, number);
    for (int hop = 0; hop < 16; ++hop) {
        if (vector == pc::handlerEntry(number) && takenOver(number)) {
            if (callCore(number) == rt::Next::returnFromInterrupt) break;
            vector = rt::previousHandler(number);
            continue;
        }
        if (vector == biosEntry(number)) biosDefault(s, number);
        break;  // any other vector: a handler the machine does not know, which returns at once
    }
    s.interruptsEnabled = callerInterrupts;
}

uint8_t raiseCriticalError(uint8_t code)
{
    State& s = S();
    s.criticalDi = code;
    s.criticalAnswer = 0;
    dispatchInterrupt(0x24);
    return s.criticalAnswer;
}

[[noreturn]] void endRun(bool hung, int returnCode)
{
    State& s = S();
    if (s.jumpDepth == 0) {
        fprintf(stderr, "sim: the program ended outside Machine::run() or Machine::call()\n");
        abort();
    }
    s.hung = hung;
    s.ended = !hung;
    s.returnCode = returnCode;
    __builtin_longjmp(s.jump, 1);
}

void waitForKey()
{
    State& s = S();
    if (s.nextKeyWaitAction < s.keyWaitActions.size()) {
        s.emptyPolls = 0;
        // Run the action in place: it may add actions (a deque keeps its elements where they are)
        // and may end the run.
        const size_t index = s.nextKeyWaitAction++;
        s.keyWaitActions[index]();
        return;
    }
    endRun(true, -1);
}

void setHostControl(uint16_t control)
{
#if defined(__i386__) || defined(__x86_64__)
    __asm__ volatile("fnclex");
    __asm__ volatile("fldcw %0" : : "m"(control));
#else
    (void)control;
#endif
}

uint16_t hostControl()
{
#if defined(__i386__) || defined(__x86_64__)
    uint16_t control;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    return control;
#else
    return 0x037F;
#endif
}

}  // namespace sim

using namespace sim;

namespace pc {

// ---- Memory ----

namespace {

// A store into the colour text memory in modes 2 and 3 is free of snow only when it is made with
// interrupts disabled right after the status port showed the start of a horizontal retrace.
// Both bytes of one cell may follow one such edge.
inline void checkSnow(State& s, uint32_t address, unsigned bytes)
{
    if (address < 0xB8000 || address >= 0xC0000) return;
    const uint8_t mode = s.memory[bdaVideoMode];
    if (mode != 2 && mode != 3) return;
    const uint32_t cell = address >> 1;
    const bool sameCell = s.edgeCell == cell && bytes == 1 && (address & 1);
    if (s.interruptsEnabled || !(s.retraceEdge || sameCell)) {
        ++s.snowUnsafe;
        return;
    }
    s.retraceEdge = false;
    s.edgeCell = sameCell ? 0xFFFFFFFF : cell;
}

}  // namespace

uint8_t peekByte(uint16_t segment, uint16_t offset)
{
    activity();
    return S().memory[linear(segment, offset)];
}

void pokeByte(uint16_t segment, uint16_t offset, uint8_t value)
{
    State& s = S();
    activity();
    const uint32_t a = linear(segment, offset);
    checkSnow(s, a, 1);
    s.memory[a] = value;
}

uint16_t peekWord(uint16_t segment, uint16_t offset)
{
    State& s = S();
    activity();
    return static_cast<uint16_t>(s.memory[linear(segment, offset)] |
                                 s.memory[linear(segment, static_cast<uint16_t>(offset + 1))] << 8);
}

void pokeWord(uint16_t segment, uint16_t offset, uint16_t value)
{
    State& s = S();
    activity();
    const uint32_t a = linear(segment, offset);
    checkSnow(s, a, 2);
    s.memory[a] = static_cast<uint8_t>(value);
    s.memory[linear(segment, static_cast<uint16_t>(offset + 1))] = static_cast<uint8_t>(value >> 8);
}

void pokeWords(uint16_t segment, uint16_t offset, const uint16_t* words, uint16_t count)
{
    for (uint16_t i = 0; i < count; ++i) pokeWord(segment, static_cast<uint16_t>(offset + 2 * i), words[i]);
}

// ---- Ports ----

uint8_t inPort(uint16_t port)
{
    State& s = S();
    activity();
    switch (port) {
    case 0x60: return s.port60;
    case 0x61: return s.port61;
    case 0x20: return 0x00;
    case 0x21: return s.port21;
    case 0x40:
    case 0x41:
    case 0x42: {
        TimerChannel& t = s.timer[port - 0x40];
        uint16_t value;
        if (t.latched) {
            value = t.latch;
        } else {
            // The count runs down between reads.
            t.count = t.count > 37 ? t.count - 37 : t.reload;
            value = static_cast<uint16_t>(t.count);
        }
        const uint8_t access = (t.control >> 4) & 3;
        uint8_t result;
        if (access == 1) result = static_cast<uint8_t>(value);
        else if (access == 2) result = static_cast<uint8_t>(value >> 8);
        else {
            result = t.readLowNext ? static_cast<uint8_t>(value) : static_cast<uint8_t>(value >> 8);
            t.readLowNext = !t.readLowNext;
            if (t.readLowNext) t.latched = false;
            return result;
        }
        t.latched = false;
        return result;
    }
    case statusPortColour:
    case statusPortMono: {
        // Bit 0 (display enable off: horizontal or vertical retrace) changes with every read;
        // bit 3 (vertical retrace) with every 16th.
        const unsigned n = s.retraceReads++;
        const uint8_t value = static_cast<uint8_t>((n & 1) | ((n >> 4) & 1) << 3);
        s.retraceEdge = (n & 1) != 0;
        s.edgeCell = 0xFFFFFFFF;
        return value;
    }
    default: return 0xFF;
    }
}

void outPort(uint16_t port, uint8_t value)
{
    State& s = S();
    activity();
    s.portWrites.emplace_back(port, value);
    switch (port) {
    case 0x61: s.port61 = value; break;
    case 0x21: s.port21 = value; break;
    case 0x43: {
        const unsigned channel = value >> 6;
        if (channel == 3) break;  // read-back command
        TimerChannel& t = s.timer[channel];
        if (((value >> 4) & 3) == 0) {  // counter latch
            t.latched = true;
            t.latch = static_cast<uint16_t>(t.count);
            t.readLowNext = true;
            break;
        }
        t.control = value;
        t.lowNext = true;
        t.readLowNext = true;
        t.latched = false;
        break;
    }
    case 0x40:
    case 0x41:
    case 0x42: {
        TimerChannel& t = s.timer[port - 0x40];
        const uint8_t access = (t.control >> 4) & 3;
        uint32_t count;
        if (access == 1) count = value;
        else if (access == 2) count = static_cast<uint32_t>(value) << 8;
        else if (t.lowNext) {
            t.pendingLow = value;
            t.lowNext = false;
            break;
        } else {
            count = t.pendingLow | static_cast<uint32_t>(value) << 8;
            t.lowNext = true;
        }
        t.reload = count == 0 ? 65536 : count;
        t.count = t.reload;
        break;
    }
    default: break;
    }
}

void disableInterrupts()
{
    activity();
    S().interruptsEnabled = false;
}

void enableInterrupts()
{
    State& s = S();
    activity();
    s.interruptsEnabled = true;
    s.retraceEdge = false;
}

// ---- Keyboard service, interrupt 16h ----

bool keyboardKeyWaiting()
{
    State& s = S();
    if (!s.keys.empty()) {
        s.emptyPolls = 0;
        return true;
    }
    // One empty answer is a look (emptying the buffer ends with one); a second in a row with
    // nothing else in between is the program waiting for a key. What the wait's action brings
    // arrives after this poll has seen the buffer empty, so the program meets it on its next turn.
    if (++s.emptyPolls >= 2) waitForKey();
    return false;
}

uint16_t keyboardReadKey()
{
    State& s = S();
    activity();
    while (s.keys.empty()) waitForKey();
    const uint16_t code = s.keys.front();
    s.keys.pop_front();
    return code;
}

// ---- Other BIOS services ----

uint32_t timeOfDayTicks()
{
    State& s = S();
    activity();
    if (s.clockReadAction) {
        const auto action = std::move(s.clockReadAction);
        s.clockReadAction = nullptr;
        action();
    }
    const uint8_t* m = &s.memory[bdaTicks];
    return static_cast<uint32_t>(m[0] | m[1] << 8 | m[2] << 16) | static_cast<uint32_t>(m[3]) << 24;
}

uint16_t equipmentList()
{
    State& s = S();
    activity();
    if (s.equipment) return *s.equipment;
    // One diskette drive, the initial video mode, and the coprocessor bit.
    const uint8_t mode = s.memory[bdaVideoMode];
    const uint16_t video = mode == 7 ? 0x30 : (s.geometry.columns == 40 ? 0x10 : 0x20);
    return static_cast<uint16_t>(0x0001 | video | (s.fpuPresent ? 0x0002 : 0));
}

// ---- The program as DOS loaded it ----

uint16_t programSegmentPrefix()
{
    activity();
    return pspSegment;
}

uint16_t programParagraphsNeeded()
{
    activity();
    return S().programParagraphs;
}

Arena textStoreMemory()
{
    State& s = S();
    activity();
    return {s.textStore.data(), s.textStoreSize};
}

// ---- Processor ----

bool pushSpKeepsOldValue()
{
    activity();
    return !S().is8086;
}

FarPointer handlerEntry(uint8_t interrupt)
{
    return {static_cast<uint16_t>(0x0200 + interrupt * 4), pspSegment};
}

// ---- Coprocessor ----

uint16_t fpuProbeStatus()
{
    State& s = S();
    activity();
    if (!s.fpuPresent) return 0xFFFF;
    s.fpuControl = 0x037F;
    s.fpuStatus = 0;
    s.fpuTag = 0xFFFF;
    return s.fpuStatus;
}

uint16_t fpuInitialise()
{
    State& s = S();
    activity();
    if (!s.fpuPresent) return 0;  // FNSTCW of a missing chip leaves the word as it was: 0
    s.fpuControl = 0x037F;
    s.fpuStatus = 0;
    s.fpuTag = 0xFFFF;
    return s.fpuControl;
}

void fpuLoadControl(uint16_t control)
{
    State& s = S();
    activity();
    s.fpuLoads.push_back(control);
    if (s.fpuPresent) s.fpuControl = control;
    // The core's hardware arithmetic computes in the host's x87 unit: it rounds and keeps
    // precision as asked, and never traps (every exception stays masked on the host).
    setHostControl(static_cast<uint16_t>((hostControl() & ~0x0F3Fu) | (control & 0x0F00u) | 0x003Fu));
}

uint16_t fpuStatus()
{
    State& s = S();
    activity();
    return s.fpuPresent ? s.fpuStatus : 0xFFFF;
}

void fpuClearExceptions()
{
    State& s = S();
    activity();
    s.fpuStatus &= 0x7F00;  // exception flags, the error summary and busy cleared
}

void fpuWait() { activity(); }

FpuEnvironment fpuStoreEnvironment()
{
    State& s = S();
    activity();
    const FpuEnvironment e{s.fpuControl, s.fpuStatus, s.fpuTag, s.fpuOpcode};
    s.fpuControl |= 0x003F;  // FNSTENV masks every exception after storing
    return e;
}

}  // namespace pc
