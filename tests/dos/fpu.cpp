// FPU.COM: tells whether a program between two runs of it touched the coprocessor.
//
//   FPU SET            initialises the coprocessor and leaves a mark in it: an unusual control
//                      word (rounding toward zero, double precision) and one value loaded
//   FPU CHECK C:\F.TXT writes "fpu untouched" when the mark is still there, otherwise
//                      "fpu changed" with the control, status and tag words found
//
// Any initialisation (FNINIT), load, store that pops, or control word load by the program in
// between wipes the mark.
#include <stdint.h>

#include "platform/pc.h"
#include "runtime/program.h"

namespace {

constexpr uint16_t markControl = 0x0E7F;

char path[128];
uint8_t text[64];

uint16_t putText(uint16_t at, const char* s)
{
    while (*s != 0) text[at++] = static_cast<uint8_t>(*s++);
    return at;
}

uint16_t putHex(uint16_t at, uint16_t value)
{
    for (int shift = 12; shift >= 0; shift -= 4)
        text[at++] = static_cast<uint8_t>("0123456789ABCDEF"[(value >> shift) & 15]);
    return at;
}

}  // namespace

void rt::startUp()
{
    const uint16_t psp = pc::programSegmentPrefix();
    const uint8_t length = pc::peekByte(psp, 0x80);
    char word[8] = {};
    uint16_t i = 0, n = 0;
    while (i < length && pc::peekByte(psp, static_cast<uint16_t>(0x81 + i)) == ' ') ++i;
    for (; i < length && n + 1u < sizeof word; ++i) {
        const uint8_t c = pc::peekByte(psp, static_cast<uint16_t>(0x81 + i));
        if (c == ' ' || c == '\r') break;
        word[n++] = static_cast<char>(c & ~0x20);
    }
    if (word[0] == 'S') {
        uint16_t control = markControl;
        asm volatile("fninit\n\tfldcw %0\n\tfldpi\n\tfwait" : : "m"(control) : "memory");
        pc::dosExit(0);
    }

    n = 0;
    while (i < length && pc::peekByte(psp, static_cast<uint16_t>(0x81 + i)) == ' ') ++i;
    for (; i < length && n + 1u < sizeof path; ++i) {
        const uint8_t c = pc::peekByte(psp, static_cast<uint16_t>(0x81 + i));
        if (c == ' ' || c == '\r') break;
        path[n++] = static_cast<char>(c);
    }
    path[n] = 0;

    volatile uint16_t env[7];
    asm volatile("fnstenv %0\n\tfwait\n\tfninit" : "=m"(env) : : "memory");
    const uint16_t control = env[0], status = env[1], tag = env[2];
    // One value loaded: the stack top is 7 and only its register (7) is tagged in use.
    const bool untouched = control == markControl && ((status >> 11) & 7) == 7 && (tag >> 14) != 3 &&
                           (tag & 0x3FFF) == 0x3FFF;
    uint16_t at = putText(0, untouched ? "fpu untouched" : "fpu changed");
    at = putText(at, " cw=");
    at = putHex(at, control);
    at = putText(at, " sw=");
    at = putHex(at, status);
    at = putText(at, " tw=");
    at = putHex(at, tag);
    text[at++] = '\n';

    const pc::DosResult created = pc::dosCreate(path, 0);
    if (created.carry) pc::dosExit(1);
    pc::dosWrite(created.ax, text, at);
    pc::dosClose(created.ax);
    pc::dosExit(0);
}
