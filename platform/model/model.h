// The PC that the simulated machine and the Linux host both answer for, built once.
//
// It holds what a PC is to the program: the processor's interrupt flag, its memory with the
// interrupt vector table and the BIOS data area, the chain of handlers through the table, the BIOS
// keyboard buffer and the BIOS's own keyboard handler, the video services over video memory (text
// modes, and the graphics modes as a grid of pixels), the program segment prefix and its
// environment, DOS's vectors, version and memory block, and the coprocessor's control word. It
// defines the pc:: functions of those services for both backends, and of DOS's file functions and
// the end of the program (dos.cpp, files.h) and the coprocessor's services (coprocessor.cpp).
// Beside it: DOS's handle table (handles.h), the coprocessor stand-in that computes in the host's
// own x87 unit (x87.h), the US key table (keyboard.h) and the PC's characters in UTF-8
// (characters.h).
//
// A backend adds only its own devices and tells the model of them through the few hooks at the
// end of this header: the simulated PC scripted keys, in-memory drives and the records the tests
// read; the host its terminal, real files, signals and clock.
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "platform/model/keyboard.h"
#include "platform/numbers.h"
#include "platform/pc.h"

namespace model {

// ---- Where things lie in conventional memory ----

inline constexpr uint16_t environmentSegment = 0x0100;
inline constexpr uint32_t environmentCapacity = 0x8000;  // bytes the environment block may take
inline constexpr uint16_t pspSegment = 0x1000;
inline constexpr uint16_t memoryTopSegment = 0xA000;     // 640 KB
inline constexpr uint16_t biosSegment = 0xF000;
inline constexpr uint16_t programParagraphs = 2285;      // what the program needs by default

inline constexpr uint32_t linear(uint16_t segment, uint16_t offset)
{
    return ((static_cast<uint32_t>(segment) << 4) + offset) & 0xFFFFF;
}
inline constexpr uint32_t bdaLinear(uint16_t offset) { return 0x400u + offset; }

// ---- The display ----

enum class Adapter { cga, mda, egaColour, egaMono, vga, mcga };

// What the screen looks like in a video mode.
struct Geometry {
    bool graphics;
    int columns;
    int rows;
    int width;         // pixels, graphics modes
    int height;
    int charHeight;    // pixel rows of one character cell
    uint8_t colourMask;
};
Geometry geometryOf(uint8_t mode, unsigned videoKB);

// What function 09h last wrote into a cell of a graphics screen.
struct GraphicsCell {
    uint8_t character = ' ';
    uint8_t colour = 0;
};

// ---- The PC ----

struct Pc {
    explicit Pc(uint8_t* memory);

    uint8_t* memory;  // 1 MB (a backend may give more)

    // Display
    Adapter adapter = Adapter::vga;
    Geometry geometry{};
    unsigned videoKB = 256;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(640 * 480);
    std::vector<GraphicsCell> cells = std::vector<GraphicsCell>(30 * 80);
    std::vector<std::vector<uint8_t>> palettes;  // every palette the program set, in order

    // Interrupts and the keyboard
    bool interruptsEnabled = true;
    uint8_t port60 = 0;            // the scan code the keyboard port holds
    uint16_t keyDown = 0;          // the key code of the press under way, when keyDownGiven
    bool keyDownGiven = false;     // else the BIOS makes it from the scan code and the shift state
    std::array<unsigned, 256> defaultCalls{};  // interrupts that reached the BIOS's or DOS's own handler
    unsigned biosBreaks = 0;       // Ctrl+Break presses that reached the BIOS
    uint16_t criticalDi = 0;       // for INT 24h: DI as DOS sets it, and the answer in AL
    uint8_t criticalAnswer = 0;

    // DOS and the program
    pc::DosVersion version{6, 22};
    uint16_t freeParagraphs = memoryTopSegment - pspSegment;   // what a resize can give
    uint16_t blockParagraphs = memoryTopSegment - pspSegment;  // the program's block now
    uint16_t neededParagraphs = programParagraphs;
    pc::Arena textStore{};
    bool is8086 = false;

    // The coprocessor: whether the PC has one, and the control word the program believes in.
    bool fpuPresent = true;
    uint16_t fpuControl = 0x037F;

    // Words of memory, low byte first.
    uint16_t word(uint32_t at) const { return static_cast<uint16_t>(memory[at] | memory[at + 1] << 8); }
    void setWord(uint32_t at, uint16_t value)
    {
        memory[at] = static_cast<uint8_t>(value);
        memory[at + 1] = static_cast<uint8_t>(value >> 8);
    }
    uint8_t& bdaByte(uint16_t offset) { return memory[bdaLinear(offset)]; }
    uint8_t bdaByte(uint16_t offset) const { return memory[bdaLinear(offset)]; }
    uint16_t bdaWord(uint16_t offset) const { return word(bdaLinear(offset)); }
    void setBdaWord(uint16_t offset, uint16_t value) { setWord(bdaLinear(offset), value); }

    // ---- The interrupt vector table ----
    pc::FarPointer vector(uint8_t n) const { return {word(n * 4u), word(n * 4u + 2)}; }
    void setVector(uint8_t n, pc::FarPointer v)
    {
        setWord(n * 4u, v.offset);
        setWord(n * 4u + 2, v.segment);
    }
    // The BIOS's (or DOS's) own handler of each interrupt, which every chain ends in.
    static pc::FarPointer defaultVector(uint8_t n) { return {static_cast<uint16_t>(0xE000 + n * 4), biosSegment}; }

    // Interrupt n as the processor takes it: interrupts off, through the vector table, along
    // the chain of previous handlers down to the BIOS's own; the return gives the flag back.
    void interrupt(uint8_t n);
    // DOS calling INT 24h during a failing call; gives the handler's answer (AL).
    uint8_t criticalError(uint8_t code);
    // A key pressed and released, as the keyboard interrupts for it. With a key code given, the
    // BIOS buffers that code for the press; otherwise it makes one from the US key table.
    void pressKey(uint8_t scan, bool codeGiven = false, uint16_t code = 0);

    // ---- The BIOS keyboard buffer, in the BIOS data area ----
    bool keyBuffered() const { return bdaWord(pc::bda::keyHead) != bdaWord(pc::bda::keyTail); }
    bool keyBufferRoom() const;
    bool bufferKey(uint16_t code);  // false when full: the BIOS drops the key
    uint16_t takeKey();             // the oldest key code; the buffer must hold one
    void clearKeyBuffer() { setBdaWord(pc::bda::keyHead, bdaWord(pc::bda::keyTail)); }

    // ---- The BIOS data area and the video state ----
    // The power-on state: the vector table of the BIOS's own handlers, 640 KB, an empty
    // keyboard buffer, the mode set as the BIOS sets it.
    void powerOn(uint8_t mode);
    void setVideoMode(uint8_t mode);  // clears the screen
    void writeBdaVideo();             // the video cells of the data area from the mode and page
    void setCursor(uint8_t page, uint8_t row, uint8_t column);
    uint16_t textSegment() const { return bdaByte(pc::bda::videoMode) == pc::videoMode::mono ? pc::monoTextSegment : pc::colourTextSegment; }
    uint32_t pageSize() const { return geometry.columns == 40 ? 2048 : 4096; }
    uint32_t pageBase(uint8_t page) const { return linear(textSegment(), 0) + pageSize() * (page & 7); }
    void drawCharacter(int row, int column, uint8_t character, uint8_t colour);
    // The character and attribute of a cell of the page shown, counted from 0.
    bool cellAt(int row, int column, uint8_t* character, uint8_t* attribute) const;

    // ---- The program as DOS loads it ----
    // The program segment prefix and the environment block from the entries ("NAME=value"):
    // each that fits, the empty entry that ends them, the count of strings and the program's path.
    void layOutProgram(const std::vector<std::string>& entries);
    // The same with the block as it stands (cut at the capacity).
    void layOutProgramWithBlock(const std::vector<uint8_t>& block);
};

// ---- What each backend gives the model ----

Pc& current();                           // the PC the pc:: functions act on
void beforeCall();                       // every call of the platform passes here first
void interruptsAllowed();                // the program set the interrupt flag: what waited for it may come
void videoWritten();                     // the video memory of page 0 changed
void cursorChanged();                    // a cursor or its shape changed
// (and what DOS's functions ask of the backend: platform/model/files.h)

// The coprocessor chip itself. The model keeps the control word and answers for a PC without a
// chip; the status word, the tag word and the opcode of the failing instruction are the chip's.
uint16_t fpuChipReset();                   // FNINIT: an empty chip; gives its status word after it
void fpuChipControlLoaded(uint16_t control);  // FLDCW, after the model took the word
uint16_t fpuChipStatus();                  // FNSTSW
void fpuChipClear();                       // FNCLEX
bool fpuChipWait();                        // FWAIT; true when the chip signals an exception now
pc::FpuEnvironment fpuChipEnvironment();   // FNSTENV's status, tag and opcode (its control: the model's)

}  // namespace model
