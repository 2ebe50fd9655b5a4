// VIDEO.COM: sets the BIOS video mode (interrupt 10h, function 00h) for the programs after it.
//
//   VIDEO 7
//
// The mode is the decimal number on the command line.
#include <stdint.h>

#include "platform/pc.h"
#include "runtime/program.h"

void rt::startUp()
{
    const uint16_t psp = pc::programSegmentPrefix();
    const uint8_t length = pc::peekByte(psp, 0x80);
    uint16_t mode = 0;
    for (uint16_t i = 0; i < length; ++i) {
        const uint8_t c = pc::peekByte(psp, static_cast<uint16_t>(0x81 + i));
        if (c >= '0' && c <= '9') mode = static_cast<uint16_t>(mode * 10 + (c - '0'));
    }
    uint16_t ax = static_cast<uint8_t>(mode);
    asm volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp" : "+a"(ax) : : "bx", "cx", "dx", "memory");
    pc::dosExit(0);
}
