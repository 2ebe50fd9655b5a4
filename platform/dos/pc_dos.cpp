// The platform interface on a real PC under DOS: every operation is the interrupt, port or
// memory access it is named after.
//
// The program is a .COM image: CS, DS, ES and SS all hold the segment of the program segment
// prefix, and the compiler relies on DS = ES = SS throughout. Other segments are reached with a
// segment override through FS; any call that needs ES or DS changed saves and restores it.
// Interrupt calls save BP themselves, since some BIOSes do not preserve it.
#include "platform/dos/layout.h"
#include "platform/pc.h"

namespace pc {

namespace {

// A byte, word or block at an offset of the program's own segment, for the "m" operands that
// take a segment override.
template <typename T>
T& at(uint16_t offset)
{
    return *reinterpret_cast<T*>(static_cast<uintptr_t>(offset));
}

}  // namespace

// ---- Memory ----

uint8_t peekByte(uint16_t segment, uint16_t offset)
{
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:%2, %0"
                 : "=q"(value)
                 : "r"(segment), "m"(at<uint8_t>(offset))
                 : "memory");
    return value;
}

void pokeByte(uint16_t segment, uint16_t offset, uint8_t value)
{
    asm volatile("movw %w1, %%fs\n\tmovb %2, %%fs:%0"
                 : "=m"(at<uint8_t>(offset))
                 : "r"(segment), "qi"(value)
                 : "memory");
}

uint16_t peekWord(uint16_t segment, uint16_t offset)
{
    uint16_t value;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:%2, %0"
                 : "=r"(value)
                 : "r"(segment), "m"(at<uint16_t>(offset))
                 : "memory");
    return value;
}

void pokeWords(uint16_t segment, uint16_t offset, const uint16_t* words, uint16_t count)
{
    // The string move counts with the whole registers (addr32), as the memory routines do.
    uint32_t from = reinterpret_cast<uintptr_t>(words);
    uint32_t to = offset;
    uint32_t n = count;
    asm volatile("pushw %%es\n\tmovw %w3, %%es\n\taddr32 rep movsw\n\tpopw %%es"
                 : "+S"(from), "+D"(to), "+c"(n)
                 : "r"(segment)
                 : "memory");
}

void pokeWord(uint16_t segment, uint16_t offset, uint16_t value)
{
    asm volatile("movw %w1, %%fs\n\tmovw %2, %%fs:%0"
                 : "=m"(at<uint16_t>(offset))
                 : "r"(segment), "ri"(value)
                 : "memory");
}

// ---- Ports and the interrupt flag ----

uint8_t inPort(uint16_t port)
{
    uint8_t value;
    asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

void outPort(uint16_t port, uint8_t value)
{
    asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}

void disableInterrupts() { asm volatile("cli" ::: "memory"); }
void enableInterrupts() { asm volatile("sti" ::: "memory"); }

// ---- BIOS video service, interrupt 10h ----

VideoMode videoGetMode()
{
    uint16_t ax = 0x0F00, bx;
    asm volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp" : "+a"(ax), "=b"(bx) : : "memory");
    return VideoMode{static_cast<uint8_t>(ax), static_cast<uint8_t>(ax >> 8),
                     static_cast<uint8_t>(bx >> 8)};
}

CursorState videoGetCursor(uint8_t page)
{
    uint16_t ax = 0x0300, bx = static_cast<uint16_t>(page << 8), cx, dx;
    asm volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp"
                 : "+a"(ax), "+b"(bx), "=c"(cx), "=d"(dx)
                 :
                 : "memory");
    return CursorState{static_cast<uint8_t>(dx >> 8), static_cast<uint8_t>(dx), cx};
}

void videoSetCursorShape(uint16_t shape)
{
    uint16_t ax = 0x0100;
    asm volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp" : "+a"(ax), "+c"(shape) : : "memory");
}

void videoSetCursorPosition(uint8_t page, uint8_t row, uint8_t column)
{
    uint16_t ax = 0x0200, bx = static_cast<uint16_t>(page << 8);
    uint16_t dx = static_cast<uint16_t>(row << 8 | column);
    asm volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp"
                 : "+a"(ax), "+b"(bx), "+d"(dx)
                 :
                 : "memory");
}

void videoWriteChar(uint8_t character, uint8_t page, uint8_t colour, uint16_t count)
{
    uint16_t ax = static_cast<uint16_t>(0x0900 | character);
    uint16_t bx = static_cast<uint16_t>(page << 8 | colour);
    asm volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp"
                 : "+a"(ax), "+b"(bx), "+c"(count)
                 :
                 : "memory");
}

void videoScrollUp(uint8_t lines, uint8_t fill, uint8_t top, uint8_t left, uint8_t bottom,
                   uint8_t right)
{
    uint16_t ax = static_cast<uint16_t>(0x0600 | lines);
    uint16_t bx = static_cast<uint16_t>(fill << 8);
    uint16_t cx = static_cast<uint16_t>(top << 8 | left);
    uint16_t dx = static_cast<uint16_t>(bottom << 8 | right);
    asm volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
                 :
                 : "memory");
}

void videoSetPalette(const uint8_t (&registers)[17])
{
    // ES:DX; ES is the program's segment already.
    uint16_t ax = 0x1002;
    uint16_t dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&registers[0]));
    asm volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp" : "+a"(ax), "+d"(dx) : : "bx", "memory");
}

EgaInformation videoEgaInformation()
{
    uint16_t ax = 0x1200, bx = 0xFF10, cx = 0x000F;
    asm volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp"
                 : "+a"(ax), "+b"(bx), "+c"(cx)
                 :
                 : "dx", "memory");
    return EgaInformation{static_cast<uint8_t>(bx >> 8), static_cast<uint8_t>(bx),
                          static_cast<uint8_t>(cx >> 8), static_cast<uint8_t>(cx)};
}

DisplayCombination videoDisplayCombination()
{
    uint16_t ax = 0x1A00, bx = 0;
    asm volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp" : "+a"(ax), "+b"(bx) : : "memory");
    return DisplayCombination{static_cast<uint8_t>(ax), static_cast<uint8_t>(bx),
                              static_cast<uint8_t>(bx >> 8)};
}

// ---- BIOS keyboard service, interrupt 16h ----

bool keyboardKeyWaiting()
{
    uint16_t ax = 0x0100;
    bool empty;
    asm volatile("int $0x16" : "+a"(ax), "=@ccz"(empty) : : "memory");
    return !empty;
}

uint16_t keyboardReadKey()
{
    uint16_t ax = 0x0000;
    asm volatile("int $0x16" : "+a"(ax) : : "memory");
    return ax;
}

// ---- Other BIOS services ----

uint32_t timeOfDayTicks()
{
    uint16_t ax = 0x0000, cx, dx;
    asm volatile("int $0x1a" : "+a"(ax), "=c"(cx), "=d"(dx) : : "memory");
    return static_cast<uint32_t>(cx) << 16 | dx;
}

uint16_t equipmentList()
{
    uint16_t ax;
    asm volatile("int $0x11" : "=a"(ax) : : "memory");
    return ax;
}

// ---- MS-DOS, interrupt 21h ----

namespace {

uint16_t offsetOf(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

DosResult dosCreate(const char* path, uint16_t attributes)
{
    uint16_t ax = 0x3C00, dx = offsetOf(path);
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "+d"(dx), "+c"(attributes), "=@ccc"(carry) : : "memory");
    return DosResult{carry, ax, dx};
}

DosResult dosOpen(const char* path, uint8_t access)
{
    uint16_t ax = static_cast<uint16_t>(0x3D00 | access), dx = offsetOf(path);
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "+d"(dx), "=@ccc"(carry) : : "cx", "memory");
    return DosResult{carry, ax, dx};
}

DosResult dosClose(uint16_t handle)
{
    uint16_t ax = 0x3E00, dx = 0;
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "+b"(handle), "+d"(dx), "=@ccc"(carry) : : "memory");
    return DosResult{carry, ax, dx};
}

DosResult dosWrite(uint16_t handle, const uint8_t* bytes, uint16_t count)
{
    uint16_t ax = 0x4000, dx = offsetOf(bytes);
    bool carry;
    asm volatile("int $0x21"
                 : "+a"(ax), "+b"(handle), "+c"(count), "+d"(dx), "=@ccc"(carry)
                 :
                 : "memory");
    return DosResult{carry, ax, dx};
}

DosResult dosMoveFilePointer(uint16_t handle, uint8_t origin, uint32_t offset)
{
    uint16_t ax = static_cast<uint16_t>(0x4200 | origin);
    uint16_t cx = static_cast<uint16_t>(offset >> 16), dx = static_cast<uint16_t>(offset);
    bool carry;
    asm volatile("int $0x21"
                 : "+a"(ax), "+b"(handle), "+c"(cx), "+d"(dx), "=@ccc"(carry)
                 :
                 : "memory");
    return DosResult{carry, ax, dx};
}

DosVersion dosVersion()
{
    uint16_t ax = 0x3000;
    asm volatile("int $0x21" : "+a"(ax) : : "bx", "cx", "memory");
    return DosVersion{static_cast<uint8_t>(ax), static_cast<uint8_t>(ax >> 8)};
}

FarPointer dosGetVector(uint8_t interrupt)
{
    uint16_t ax = static_cast<uint16_t>(0x3500 | interrupt), bx, es;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w2\n\tpopw %%es"
                 : "+a"(ax), "=b"(bx), "=r"(es)
                 :
                 : "memory");
    return FarPointer{bx, es};
}

void dosSetVector(uint8_t interrupt, FarPointer handler)
{
    uint16_t ax = static_cast<uint16_t>(0x2500 | interrupt);
    asm volatile("pushw %%ds\n\tmovw %w2, %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "+a"(ax)
                 : "d"(handler.offset), "r"(handler.segment)
                 : "memory");
}

DosResize dosResizeMemory(uint16_t segment, uint16_t paragraphs)
{
    uint16_t ax = 0x4A00;
    bool carry;
    asm volatile("pushw %%es\n\tmovw %w3, %%es\n\tint $0x21\n\tpopw %%es"
                 : "+a"(ax), "+b"(paragraphs), "=@ccc"(carry)
                 : "r"(segment)
                 : "memory");
    return DosResize{carry, ax, paragraphs};
}

void dosExit(uint8_t returnCode)
{
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | returnCode)) : "memory");
    __builtin_unreachable();
}

// Function 00h ends the program whose PSP is at CS, which for a .COM program is always so.
void dosTerminate()
{
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x0000)) : "memory");
    __builtin_unreachable();
}

// ---- The program as DOS loaded it ----

uint16_t programSegmentPrefix()
{
    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

uint16_t programParagraphsNeeded()
{
    // What the entry checked for already, counted from the start of the program segment prefix.
    return static_cast<uint16_t>(dos::checkedEnd() / 16);
}

// Between the zeroed data and the stack, both inside the block DOS gave (the entry put the stack
// at its top, and the resize at start-up only ever makes the block larger).
Arena textStoreMemory()
{
    const uint32_t base = dos::dataEnd();
    const uint32_t top = dos::stackTop() - dos::stackBytes();
    uint32_t size = top > base ? top - base : 0;
    if (size > 0x10000) size = 0x10000;
    return Arena{reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(base)), size};
}

// ---- The processor ----

bool pushSpKeepsOldValue()
{
    uint16_t pushed, sp;
    asm volatile("pushw %%sp\n\tpopw %w0\n\tmovw %%sp, %w1" : "=r"(pushed), "=r"(sp));
    return pushed == sp;
}

// ---- The numeric coprocessor ----
//
// Nothing else in the DOS build runs a coprocessor instruction: without one in use, these
// functions are never called.

uint16_t fpuProbeStatus()
{
    volatile uint16_t word = 0xFFFF;
    asm volatile("fninit\n\t"
                 "fnstsw %0\n\t"
                 "movw $20, %%cx\n"
                 "1:\n\t"
                 "loop 1b"
                 : "+m"(word)
                 :
                 : "cx", "memory");
    return word;
}

uint16_t fpuInitialise()
{
    volatile uint16_t control = 0;
    asm volatile("fninit\n\tfnstcw %0" : "=m"(control) : : "memory");
    asm volatile("fwait" ::: "memory");
    return control;
}

void fpuLoadControl(uint16_t control)
{
    asm volatile("fldcw %0" : : "m"(control) : "memory");
}

uint16_t fpuStatus()
{
    uint16_t status;
    asm volatile("fnstsw %0" : "=a"(status) : : "memory");
    return status;
}

void fpuClearExceptions() { asm volatile("fnclex" ::: "memory"); }

void fpuWait() { asm volatile("fwait" ::: "memory"); }

FpuEnvironment fpuStoreEnvironment()
{
    // The 14-byte real-mode layout of the 16-bit environment: control, status, tag, the
    // instruction pointer's low word, its high bits with the opcode, the operand pointer.
    volatile uint16_t env[7];
    asm volatile("fnstenv %0\n\tfwait" : "=m"(env) : : "memory");
    // FNSTENV leaves every exception masked. With no unmasked exception pending the control
    // word goes back as it was, so that a look at the environment changes nothing; with one
    // pending it stays masked until the arithmetic is reset, which is what comes next.
    const uint16_t control = env[0], status = env[1];
    if ((status & ~control & 0x3F) == 0) fpuLoadControl(control);
    return FpuEnvironment{control, status, env[2], static_cast<uint16_t>(env[4] & 0x07FF)};
}

}  // namespace pc
