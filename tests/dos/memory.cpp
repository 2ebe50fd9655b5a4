// MEMORY.COM: runs a program in a memory block of exactly the given size, and reports whether
// the program kept to it.
//
//   MEMORY 2285 C:\FILLER.COM C:\MEMORY.TXT
//
// DOS loads a .COM program into the largest free block, after it has put the copy of the
// environment into the first free block that holds it. So this program takes all free
// conventional memory and gives back two blocks: a small one low down for the environment, and
// above it one of the given number of paragraphs (16 bytes each), which DOS then gives the
// program whole, from its prefix on. The rest stays taken, and what lies above the program's
// block within its 64 KB segment is filled with a pattern first.
//
// The report file gets one line for each check:
//   block SSSS NNNN       the segment and paragraphs of the block the program was given
//   not run               (only when) DOS would not load the program
//   chain unchanged       the memory control blocks, from the first to the last in upper
//                         memory, are as they were before the program ran (adjacent free
//                         blocks counted as one), or "chain changed" with both chains
//   above untouched       nothing above the block changed, or "above changed" with the first
//                         and last offsets (from the program's prefix) that did (and the bytes
//                         between, when they are few)
// It ends with the program's return code, or 255 when DOS would not run it.
#include <stdint.h>

#include "platform/dos/layout.h"
#include "platform/pc.h"
#include "runtime/program.h"
#include "tests/dos/report_line.h"

namespace {

char path[128];
char reportPath[128];
uint8_t tail[2] = {0, '\r'};  // the program gets an empty command line
struct ExecBlock {
    uint16_t environment;     // 0: a copy of this program's
    uint16_t tailOffset, tailSegment;
    uint16_t fcb1Offset, fcb1Segment;
    uint16_t fcb2Offset, fcb2Segment;
} block;

alignas(16) uint8_t ownStack[1024];

// Room for the copy of the environment: far more than this program's environment and the
// program's name take, far less than any block a program is run in.
constexpr uint16_t environmentRoom = 256;

uint16_t allocate(uint16_t paragraphs, uint16_t& largest)
{
    uint16_t ax = 0x4800, bx = paragraphs;
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "=@ccc"(carry) : : "memory");
    largest = bx;
    return carry ? 0 : ax;
}

bool release(uint16_t segment)
{
    uint16_t ax = 0x4900;
    bool carry;
    asm volatile("pushw %%es\n\tmovw %w2, %%es\n\tint $0x21\n\tpopw %%es"
                 : "+a"(ax), "=@ccc"(carry)
                 : "r"(segment)
                 : "memory");
    return !carry;
}

// The segment of the first memory control block: the word in front of DOS's list of lists.
uint16_t firstControlBlock()
{
    uint16_t bx, es;
    asm volatile("pushw %%es\n\tmovb $0x52, %%ah\n\tint $0x21\n\tmovw %%es, %w1\n\tpopw %%es"
                 : "=b"(bx), "=r"(es)
                 :
                 : "ax", "memory");
    return pc::peekWord(es, static_cast<uint16_t>(bx - 2));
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

// ---- The chain of memory control blocks ----

struct ControlBlock {
    uint16_t segment;
    uint8_t type;      // 'M', or 'Z' for the last of a chain; anything else ends the walk
    uint16_t owner;    // 0: free
    uint16_t size;     // paragraphs after the control block
};

struct Chain {
    ControlBlock blocks[64];
    uint16_t count;
};

Chain before, after;

// From the first control block to the last one: the conventional memory's chain ends with a
// 'Z' block, and the upper memory's chain, when there is one, follows it in the next
// paragraph. Free blocks next to each other count as one, since DOS may join them at any time.
void walk(Chain& chain)
{
    chain.count = 0;
    uint32_t segment = firstControlBlock();
    while (segment < 0xFFFF && chain.count < sizeof chain.blocks / sizeof chain.blocks[0]) {
        ControlBlock b{static_cast<uint16_t>(segment), pc::peekByte(static_cast<uint16_t>(segment), 0),
                       pc::peekWord(static_cast<uint16_t>(segment), 1),
                       pc::peekWord(static_cast<uint16_t>(segment), 3)};
        const bool valid = b.type == 'M' || b.type == 'Z';
        ControlBlock* last = chain.count > 0 ? &chain.blocks[chain.count - 1] : nullptr;
        if (valid && last != nullptr && last->owner == 0 && b.owner == 0 && last->type == 'M' &&
            last->segment + last->size + 1u == segment) {
            last->size = static_cast<uint16_t>(last->size + b.size + 1);
            last->type = b.type;
        } else {
            chain.blocks[chain.count++] = b;
        }
        if (!valid) break;
        segment += b.size + 1u;
        if (b.type == 'Z') {
            // Upper memory goes on after the last conventional block only where a chain of
            // control blocks stands.
            if (segment >= 0xFFFF) break;
            const uint8_t next = pc::peekByte(static_cast<uint16_t>(segment), 0);
            if (next != 'M' && next != 'Z') break;
        }
    }
}

bool sameChain(const Chain& a, const Chain& b)
{
    if (a.count != b.count) return false;
    for (uint16_t i = 0; i < a.count; ++i) {
        const ControlBlock &x = a.blocks[i], &y = b.blocks[i];
        if (x.segment != y.segment || x.type != y.type || x.owner != y.owner || x.size != y.size)
            return false;
    }
    return true;
}

// ---- The pattern above the program's block ----

uint8_t patternAt(uint32_t offset) { return static_cast<uint8_t>(offset * 7 + 0x5A); }

// DOSBox starts a .COM program with SP at FFFEh whatever the size of its block, and leaves
// there what it put on the stack itself before the program's first instruction: the word 0 that
// DOS pushes for every .COM program, and under it the far address of the entry, 0100h in the
// prefix's segment. Those six bytes are DOS's, not the program's.
bool writtenByDos(uint32_t offset, uint8_t value, uint16_t psp)
{
    if (offset < 0xFFFA || offset > 0xFFFF) return false;
    const uint8_t frame[6] = {0x00, 0x01, static_cast<uint8_t>(psp), static_cast<uint8_t>(psp >> 8), 0, 0};
    return value == frame[offset - 0xFFFA];
}

// ---- The report ----

uint16_t report;
ReportLine line;

void putChain(const char* name, const Chain& chain)
{
    for (uint16_t i = 0; i < chain.count; ++i) {
        const ControlBlock& b = chain.blocks[i];
        line.put(name);
        line.put(" ");
        line.putHex(b.segment, 4);
        line.put(" ");
        if (b.type == 'M' || b.type == 'Z') {
            line.putByte(b.type);
        } else {
            line.putHex(b.type, 2);
        }
        line.put(" owner ");
        line.putHex(b.owner, 4);
        line.put(" size ");
        line.putHex(b.size, 4);
        line.writeTo(report);
    }
}

// ---- The command line ----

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

void word(uint16_t psp, uint16_t& i, uint8_t length, char* to, uint16_t room)
{
    while (i < length && pc::peekByte(psp, static_cast<uint16_t>(0x81 + i)) == ' ') ++i;
    uint16_t n = 0;
    for (; i < length && n + 1u < room; ++i) {
        const uint8_t c = pc::peekByte(psp, static_cast<uint16_t>(0x81 + i));
        if (c == ' ' || c == '\r') break;
        to[n++] = static_cast<char>(c);
    }
    to[n] = 0;
}

[[noreturn]] void run()
{
    const uint16_t psp = pc::programSegmentPrefix();
    const uint8_t length = pc::peekByte(psp, 0x80);
    uint16_t i = 0;
    while (i < length && pc::peekByte(psp, static_cast<uint16_t>(0x81 + i)) == ' ') ++i;
    const uint16_t wanted = number(psp, i, length);
    word(psp, i, length, path, sizeof path);
    word(psp, i, length, reportPath, sizeof reportPath);
    if (wanted <= environmentRoom || path[0] == 0 || reportPath[0] == 0) pc::dosExit(255);

    // Down to this program's own memory; its stack is in its data now.
    pc::dosResizeMemory(psp, static_cast<uint16_t>((dos::neededEnd() + 15) / 16));

    // All free memory taken, the largest block first.
    uint16_t largest = 0, largestSegment = 0, size = 0;
    for (;;) {
        allocate(0xFFFF, size);
        if (size == 0) break;
        uint16_t unused;
        const uint16_t segment = allocate(size, unused);
        if (segment == 0) pc::dosExit(255);
        if (largestSegment == 0) {
            largestSegment = segment;
            largest = size;
        }
    }
    if (largest < environmentRoom + wanted + 3u) pc::dosExit(255);
    // The largest block cut down to the room for the environment; behind it one paragraph
    // that keeps the two free blocks apart, the program's block, and the rest.
    uint16_t unused;
    pc::dosResizeMemory(largestSegment, environmentRoom);
    if (allocate(1, unused) == 0) pc::dosExit(255);
    const uint16_t programBlock = allocate(wanted, unused);
    if (programBlock == 0) pc::dosExit(255);
    allocate(0xFFFF, size);
    const uint16_t rest = size != 0 ? allocate(size, unused) : 0;
    release(largestSegment);
    release(programBlock);

    // The pattern from the paragraph behind the control block above the program's block to
    // the end of the program's segment (or of the rest of memory, when that comes first).
    const uint32_t fromOffset = (uint32_t{wanted} + 1) * 16;
    uint32_t toOffset = 0x10000;
    if (rest == 0) toOffset = fromOffset;
    else if (uint32_t{rest} + size - programBlock < 0x1000u)
        toOffset = (uint32_t{rest} + size - programBlock) * 16;
    for (uint32_t at = fromOffset; at < toOffset; ++at) {
        const uint32_t linear = uint32_t{programBlock} * 16 + at;
        pc::pokeByte(static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 15), patternAt(at));
    }

    walk(before);
    block.environment = 0;
    block.tailOffset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(tail));
    block.tailSegment = psp;
    block.fcb1Offset = 0x5C;
    block.fcb1Segment = psp;
    block.fcb2Offset = 0x6C;
    block.fcb2Segment = psp;
    const uint16_t ran = execute();
    walk(after);

    // The report is opened only now, so that the program inherits no handle of it.
    const pc::DosResult created = pc::dosCreate(reportPath, 0);
    if (created.carry) pc::dosExit(255);
    report = created.ax;
    line.put("block ");
    line.putHex(programBlock, 4);
    line.put(" ");
    line.putDecimal(wanted);
    line.writeTo(report);
    if (ran == 0xFFFF) {
        line.put("not run");
        line.writeTo(report);
    }
    if (sameChain(before, after)) {
        line.put("chain unchanged");
        line.writeTo(report);
    } else {
        line.put("chain changed");
        line.writeTo(report);
        putChain("before", before);
        putChain("after", after);
    }
    uint32_t first = 0, last = 0;
    bool changed = false;
    for (uint32_t at = fromOffset; at < toOffset; ++at) {
        const uint32_t linear = uint32_t{programBlock} * 16 + at;
        const uint8_t value = pc::peekByte(static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 15));
        if (value != patternAt(at) && !writtenByDos(at, value, programBlock)) {
            if (!changed) first = at;
            last = at;
            changed = true;
        }
    }
    if (changed) {
        line.put("above changed ");
        line.putHex(first, 5);
        line.put(" to ");
        line.putHex(last, 5);
        if (last - first < 16) {
            line.put(":");
            for (uint32_t at = first; at <= last; ++at) {
                const uint32_t linear = uint32_t{programBlock} * 16 + at;
                line.put(" ");
                line.putHex(pc::peekByte(static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 15)), 2);
            }
        }
    } else {
        line.put("above untouched");
    }
    line.writeTo(report);
    pc::dosClose(report);
    if (ran == 0xFFFF) pc::dosExit(255);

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
