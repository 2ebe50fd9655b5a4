// The simulated PC's own devices: memory with its snow check, ports and the timer, the keyboard
// service over the scripted keys, the clock, and the coprocessor model.
#include <stdio.h>
#include <stdlib.h>

#include "platform/pc.h"
#include "platform/sim/state.h"

namespace sim {

State* active = nullptr;

void refillKeyBuffer(State& s)
{
    while (!s.script.empty() && s.pc.bufferKey(s.script.front())) s.script.pop_front();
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

}  // namespace sim

namespace model {

Pc& current() { return sim::S().pc; }
void beforeCall() { sim::activity(); }
// An STI ends the instructions that follow a retrace with interrupts off.
void interruptsAllowed()
{
    sim::activity();
    sim::S().retraceEdge = false;
}
void videoWritten() {}
void cursorChanged() {}

}  // namespace model

namespace pc {

namespace {

constexpr uint16_t statusPortColour = 0x3DA;
constexpr uint16_t statusPortMono = 0x3BA;

}  // namespace

// The machine's state, which the services below act on.
using model::linear;
using sim::activity;
using sim::refillKeyBuffer;
using sim::S;
using sim::State;
using sim::TimerChannel;
using sim::waitForKey;

// ---- Memory ----

namespace {

// A store into the colour text memory in modes 2 and 3 is free of snow only when it is made with
// interrupts disabled right after the status port showed the start of a horizontal retrace.
// Both bytes of one cell may follow one such edge.
inline void checkSnow(State& s, uint32_t address, unsigned bytes)
{
    if (address < 0xB8000 || address >= 0xC0000) return;
    const uint8_t mode = s.memory[model::bdaLinear(bda::videoMode)];
    if (mode != 2 && mode != 3) return;
    const uint32_t cell = address >> 1;
    const bool sameCell = s.edgeCell == cell && bytes == 1 && (address & 1);
    if (s.pc.interruptsEnabled || !(s.retraceEdge || sameCell)) {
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
    case 0x60: return s.pc.port60;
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

// ---- Keyboard service, interrupt 16h ----

bool keyboardKeyWaiting()
{
    State& s = S();
    refillKeyBuffer(s);
    if (s.pc.keyBuffered()) {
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
    refillKeyBuffer(s);
    while (!s.pc.keyBuffered()) {
        waitForKey();
        refillKeyBuffer(s);
    }
    const uint16_t code = s.pc.takeKey();
    refillKeyBuffer(s);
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
    const uint8_t* m = &s.memory[model::bdaLinear(bda::ticks)];
    return static_cast<uint32_t>(m[0] | m[1] << 8 | m[2] << 16) | static_cast<uint32_t>(m[3]) << 24;
}

uint16_t equipmentList()
{
    State& s = S();
    activity();
    if (s.equipment) return *s.equipment;
    // One diskette drive, the initial video mode, and the coprocessor bit.
    const uint8_t mode = s.pc.bdaByte(bda::videoMode);
    const uint16_t video = mode == videoMode::mono ? 0x30 : (s.pc.geometry.columns == 40 ? 0x10 : 0x20);
    return static_cast<uint16_t>(0x0001 | video | (s.pc.fpuPresent ? 0x0002 : 0));
}

}  // namespace pc

// ---- The coprocessor chip ----
//
// A simulated chip: its status word, tag word and the opcode of the failing instruction, as a
// reset or a test's arithmeticException() leaves them. The core's hardware arithmetic computes in
// the host's own x87 unit meanwhile, whose exceptions are cleared at each load of a control word.

namespace model {

uint16_t fpuChipReset()
{
    sim::State& s = sim::S();
    s.fpuStatus = 0;
    s.fpuTag = 0xFFFF;
    return s.fpuStatus;
}

void fpuChipControlLoaded(uint16_t control)
{
    sim::S().fpuLoads.push_back(control);
    x87::clearExceptions();
}

uint16_t fpuChipStatus() { return sim::S().fpuStatus; }

void fpuChipClear()
{
    sim::S().fpuStatus &= 0x7F00;  // exception flags, the error summary and busy cleared
}

bool fpuChipWait() { return false; }  // the chip's exceptions come from arithmeticException()

pc::FpuEnvironment fpuChipEnvironment()
{
    const sim::State& s = sim::S();
    return pc::FpuEnvironment{0, s.fpuStatus, s.fpuTag, s.fpuOpcode};
}

}  // namespace model
