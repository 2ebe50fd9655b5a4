// The platform interface: the PC as the program sees it.
//
// Every operation here is one thing that DOS, the BIOS, the hardware or the coprocessor
// answers, named after the call it stands for. The core holds all of the program's logic and
// reaches the machine only through these functions; each backend (platform/sim, platform/host,
// platform/dos) defines them, and the build links exactly one backend.
//
// Rows and columns handed to and from the BIOS count from 0, as the BIOS counts them.
#pragma once

#include <stdint.h>

namespace pc {

// A real-mode address: segment and offset. Interrupt vectors are far pointers.
struct FarPointer {
    uint16_t offset;
    uint16_t segment;
    friend constexpr bool operator==(FarPointer a, FarPointer b)
    {
        return a.offset == b.offset && a.segment == b.segment;
    }
};

// ---- Memory: video memory, the BIOS data area, the interrupt vector table, the PSP ----

uint8_t peekByte(uint16_t segment, uint16_t offset);
void pokeByte(uint16_t segment, uint16_t offset, uint8_t value);
uint16_t peekWord(uint16_t segment, uint16_t offset);
void pokeWord(uint16_t segment, uint16_t offset, uint16_t value);
// REP MOVSW: count words from the program's data into memory at segment:offset, in order.
void pokeWords(uint16_t segment, uint16_t offset, const uint16_t* words, uint16_t count);

// ---- Ports and the interrupt flag ----

uint8_t inPort(uint16_t port);
void outPort(uint16_t port, uint8_t value);
void disableInterrupts();  // CLI
void enableInterrupts();   // STI

// ---- BIOS video service, interrupt 10h ----

struct VideoMode {         // function 0Fh
    uint8_t mode;          // AL
    uint8_t columns;       // AH
    uint8_t page;          // BH
};
VideoMode videoGetMode();

struct CursorState {       // function 03h
    uint8_t row;           // DH
    uint8_t column;        // DL
    uint16_t shape;        // CX: start scan line in CH, end scan line in CL
};
CursorState videoGetCursor(uint8_t page);

void videoSetCursorShape(uint16_t shape);                               // function 01h, CX
void videoSetCursorPosition(uint8_t page, uint8_t row, uint8_t column);  // function 02h, BH, DH, DL

// Function 09h: write a character CX times at the cursor. In graphics modes BL is the colour
// and bit 7 of BL asks for the character to be XORed into the pixels already there.
void videoWriteChar(uint8_t character, uint8_t page, uint8_t colour, uint16_t count);

// Function 06h: scroll the window (CH, CL) to (DH, DL) up by AL lines, filling with BH.
void videoScrollUp(uint8_t lines, uint8_t fill, uint8_t top, uint8_t left, uint8_t bottom,
                   uint8_t right);

// Function 1002h: the 16 palette registers and the border (the 17th byte), from ES:DX.
void videoSetPalette(const uint8_t (&registers)[17]);

struct EgaInformation {    // function 12h, BL = 10h, called with BH = FFh and CL = 0Fh
    uint8_t bh;            // 0 colour, 1 monochrome
    uint8_t bl;            // installed memory, 0 = 64 KB ... 3 = 256 KB
    uint8_t ch;            // feature bits
    uint8_t cl;            // switch settings
};
EgaInformation videoEgaInformation();

struct DisplayCombination {  // function 1A00h
    uint8_t al;              // 1Ah when the function is supported
    uint8_t active;          // BL: active display code
    uint8_t inactive;        // BH: alternate display code
};
DisplayCombination videoDisplayCombination();

// ---- BIOS keyboard service, interrupt 16h ----

bool keyboardKeyWaiting();   // function 01h: true when ZF is clear
uint16_t keyboardReadKey();  // function 00h: AH scan code, AL character

// ---- Other BIOS services ----

uint32_t timeOfDayTicks();   // interrupt 1Ah function 00h: CX:DX (AL, the midnight flag, ignored)
uint16_t equipmentList();    // interrupt 11h: AX

// ---- MS-DOS, interrupt 21h ----

// What a DOS function gives back: the carry flag, AX and DX (DX:AX is the position after a
// move of the file pointer). With carry set, AX holds the DOS error code.
struct DosResult {
    bool carry;
    uint16_t ax;
    uint16_t dx;
};

DosResult dosCreate(const char* path, uint16_t attributes);                   // 3Ch: DS:DX, CX
DosResult dosOpen(const char* path, uint8_t access);                          // 3Dh: DS:DX, AL
DosResult dosClose(uint16_t handle);                                          // 3Eh: BX
DosResult dosWrite(uint16_t handle, const uint8_t* bytes, uint16_t count);    // 40h: BX, DS:DX, CX
DosResult dosMoveFilePointer(uint16_t handle, uint8_t origin, uint32_t offset);  // 42h: BX, AL, CX:DX

struct DosVersion {          // 30h
    uint8_t major;           // AL
    uint8_t minor;           // AH
};
DosVersion dosVersion();

FarPointer dosGetVector(uint8_t interrupt);                 // 35h: ES:BX
void dosSetVector(uint8_t interrupt, FarPointer handler);   // 25h: DS:DX

struct DosResize {           // 4Ah
    bool carry;
    uint16_t ax;             // error code when carry is set
    uint16_t bx;             // largest block possible when carry is set
};
DosResize dosResizeMemory(uint16_t segment, uint16_t paragraphs);  // ES, BX

[[noreturn]] void dosExit(uint8_t returnCode);               // 4Ch, AL
[[noreturn]] void dosTerminate();                             // 00h: the end DOS 1 knows, code 0

// ---- The program as DOS loaded it ----

uint16_t programSegmentPrefix();  // segment of the PSP; the environment's segment is at PSP:2Ch

// Paragraphs the program needs from the start of the PSP: 2,285 (36,560 bytes), which hold its
// image, data, 1,024-byte stack and the smallest text store.
uint16_t programParagraphsNeeded();

// The memory above the program's data that the text store may use (at most 64 KB).
struct Arena {
    uint8_t* base;
    uint32_t size;
};
Arena textStoreMemory();

// ---- The processor ----

// PUSH SP: true when the value pushed is the stack pointer from before the push (80286 and later),
// false when it is the value already lowered by 2 (8086 and 8088).
bool pushSpKeepsOldValue();

// The address under which the backend's entry for the core's handler of this interrupt is
// reachable (platform/handlers.h). The core puts it into the interrupt vector table.
FarPointer handlerEntry(uint8_t interrupt);

// ---- The numeric coprocessor ----

// FNINIT, FNSTSW over a word holding FFFFh, a counting loop of 20 turns; gives the word.
// Without a coprocessor the word stays FFFFh.
uint16_t fpuProbeStatus();
uint16_t fpuInitialise();                 // FNINIT, then FNSTCW: the control word after it
void fpuLoadControl(uint16_t control);    // FLDCW
uint16_t fpuStatus();                     // FNSTSW
void fpuClearExceptions();                // FNCLEX
void fpuWait();                           // FWAIT

struct FpuEnvironment {                   // FNSTENV
    uint16_t control;
    uint16_t status;
    uint16_t tag;
    uint16_t opcode;  // the failing instruction: low 3 bits of its first byte in bits 8-10,
                      // its second byte in bits 0-7
};
FpuEnvironment fpuStoreEnvironment();

}  // namespace pc
