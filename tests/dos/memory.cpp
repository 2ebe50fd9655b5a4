// MEMORY.COM: runs a program with only so much conventional memory free.
//
//   MEMORY 2000 C:\FILLER.COM
//
// gives its own memory back down to what it needs, takes all free memory but the given number
// of paragraphs (16 bytes each) in a block of its own, and runs the program with DOS function
// 4Bh; DOS then loads it into those paragraphs, less its copy of the environment. It ends with
// the program's return code, or 255 when DOS would not run it.
#include <stdint.h>

#include "platform/dos/layout.h"
#include "platform/pc.h"
#include "runtime/program.h"

namespace {

char path[128];
uint8_t tail[2] = {0, '\r'};  // the program gets an empty command line
struct ExecBlock {
    uint16_t environment;     // 0: a copy of this program's
    uint16_t tailOffset, tailSegment;
    uint16_t fcb1Offset, fcb1Segment;
    uint16_t fcb2Offset, fcb2Segment;
} block;

alignas(16) uint8_t ownStack[1024];

uint16_t allocate(uint16_t paragraphs, uint16_t& largest)
{
    uint16_t ax = 0x4800, bx = paragraphs;
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "=@ccc"(carry) : : "memory");
    largest = bx;
    return carry ? 0 : ax;
}

// DOS 2 keeps no register but CS:IP across function 4Bh, so SS:SP go through the code segment.
uint16_t execute()
{
    uint16_t ax = 0x4B00;
    uint16_t dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(path));
    uint16_t bx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&block));
    bool carry;
    asm volatile("pushl %%ebp\n\t"
                 "movw %%ss, %%cs:savedSs\n\t"
                 "movl %%esp, %%cs:savedEsp\n\t"
                 "int $0x21\n\t"
                 "cli\n\t"
                 "movw %%cs:savedSs, %%ss\n\t"
                 "movl %%cs:savedEsp, %%esp\n\t"
                 "sti\n\t"
                 "pushw %%cs\n\t"
                 "popw %%ds\n\t"
                 "pushw %%cs\n\t"
                 "popw %%es\n\t"
                 "popl %%ebp\n\t"
                 "jmp 1f\n"
                 "savedSs: .word 0\n"
                 "savedEsp: .long 0\n"
                 "1:"
                 : "+a"(ax), "+d"(dx), "+b"(bx), "=@ccc"(carry)
                 :
                 : "ecx", "esi", "edi", "memory");
    return carry ? 0xFFFF : ax;
}

uint16_t number(uint16_t psp, uint16_t& i, uint8_t length)
{
    uint16_t value = 0;
    while (i < length) {
        const uint8_t c = pc::peekByte(psp, static_cast<uint16_t>(0x81 + i));
        if (c < '0' || c > '9') break;
        value = static_cast<uint16_t>(value * 10 + (c - '0'));
        ++i;
    }
    return value;
}

[[noreturn]] void run()
{
    const uint16_t psp = pc::programSegmentPrefix();
    const uint8_t length = pc::peekByte(psp, 0x80);
    uint16_t i = 0;
    while (i < length && pc::peekByte(psp, static_cast<uint16_t>(0x81 + i)) == ' ') ++i;
    const uint16_t wanted = number(psp, i, length);
    while (i < length && pc::peekByte(psp, static_cast<uint16_t>(0x81 + i)) == ' ') ++i;
    uint16_t n = 0;
    for (; i < length && n + 1u < sizeof path; ++i) {
        const uint8_t c = pc::peekByte(psp, static_cast<uint16_t>(0x81 + i));
        if (c == ' ' || c == '\r') break;
        path[n++] = static_cast<char>(c);
    }
    path[n] = 0;

    // Down to this program's own memory; its stack is in its data now.
    pc::dosResizeMemory(psp, static_cast<uint16_t>((dos::neededEnd() + 15) / 16));
    uint16_t largest = 0;
    allocate(0xFFFF, largest);
    // A block of its own takes the low part of the free memory (one more paragraph for the
    // block's header), so the wanted paragraphs are left free above it.
    if (largest > wanted + 1) {
        uint16_t unused;
        if (allocate(static_cast<uint16_t>(largest - wanted - 1), unused) == 0) pc::dosExit(255);
    }

    block.environment = 0;
    block.tailOffset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(tail));
    block.tailSegment = psp;
    block.fcb1Offset = 0x5C;
    block.fcb1Segment = psp;
    block.fcb2Offset = 0x6C;
    block.fcb2Segment = psp;
    if (execute() == 0xFFFF) pc::dosExit(255);

    uint16_t ax = 0x4D00;
    asm volatile("int $0x21" : "+a"(ax) : : "memory");
    pc::dosExit(static_cast<uint8_t>(ax));
}

}  // namespace

void rt::startUp()
{
    // Off the stack DOS gave at the top of the segment, before the memory above is given back.
    const uint32_t top = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ownStack + sizeof ownStack));
    asm volatile("movl %0, %%esp\n\tcalll %P1" : : "r"(top), "i"(run) : "memory");
    __builtin_unreachable();
}
