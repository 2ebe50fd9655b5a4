// The program's handlers behind the interrupt entries of stubs.S, and the entries' addresses.
#include "platform/handlers.h"
#include "platform/pc.h"

extern "C" {
void dosInterrupt00();
void dosInterrupt02();
void dosInterrupt03();
void dosInterrupt04();
void dosInterrupt09();
void dosInterrupt24();
uint32_t dosDispatchInterrupt(uint32_t interrupt, uint32_t di);
}

namespace {

constexpr uint32_t returnFromInterrupt = 0;
constexpr uint32_t answerInAl = 0x100;

uint16_t offsetOf(void (*entry)())
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry));
}

}  // namespace

// Called by the interrupt entries; the answer is coded as stubs.S describes.
uint32_t dosDispatchInterrupt(uint32_t interrupt, uint32_t di)
{
    rt::Next next = rt::Next::returnFromInterrupt;
    switch (interrupt) {
    case 0x00: next = rt::divideErrorHandler(); break;
    case 0x02: next = rt::arithmeticExceptionHandler(); break;
    case 0x03: next = rt::breakpointHandler(); break;
    case 0x04: next = rt::overflowHandler(); break;
    case 0x09: next = rt::keyboardHandler(); break;
    case 0x24: return answerInAl | fillfile::criticalErrorHandler(static_cast<uint16_t>(di));
    default: break;
    }
    if (next == rt::Next::returnFromInterrupt) return returnFromInterrupt;
    const pc::FarPointer previous = rt::previousHandler(static_cast<uint8_t>(interrupt));
    const uint32_t target = static_cast<uint32_t>(previous.segment) << 16 | previous.offset;
    // A vector into the vector table itself names no handler: return instead.
    return target <= 0x1FF ? returnFromInterrupt : target;
}

namespace pc {

FarPointer handlerEntry(uint8_t interrupt)
{
    void (*entry)() = nullptr;
    switch (interrupt) {
    case 0x00: entry = dosInterrupt00; break;
    case 0x02: entry = dosInterrupt02; break;
    case 0x03: entry = dosInterrupt03; break;
    case 0x04: entry = dosInterrupt04; break;
    case 0x09: entry = dosInterrupt09; break;
    case 0x24: entry = dosInterrupt24; break;
    default: return FarPointer{0, 0};
    }
    return FarPointer{offsetOf(entry), programSegmentPrefix()};
}

}  // namespace pc
