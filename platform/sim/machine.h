// The simulated PC: an in-memory machine that answers every call of platform/pc.h.
//
// A test sets it up in a few lines, runs the whole program (or one piece of the core) and reads
// back the screen, the cursor, the files, the calls made and the return code:
//
//     sim::Machine pc;
//     pc.drive('F', 2048 * 512 + 100);
//     pc.type("F:\r");
//     EXPECT_EQ(pc.run(), 0);
//     EXPECT_EQ(pc.row(23), "Все, кирдец. Диск полон.");
//
// Exactly one Machine exists at a time; the pc:: functions act on it. This header is the
// contract the tests rely on; platform/sim may grow it, not change it.
#pragma once

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/model/model.h"
#include "platform/pc.h"

namespace sim {

using Adapter = model::Adapter;  // cga, mda, egaColour, egaMono, vga, mcga

// A DOS function call as DOS saw it.
struct DosCall {
    uint8_t function;      // AH: 3Ch, 3Dh, 3Eh, 40h, 42h ...
    std::string path;      // for 3Ch and 3Dh: the zero-terminated name as DOS received it
    uint16_t handle = 0;
    uint16_t count = 0;    // for 40h
    uint8_t al = 0;
    pc::DosResult result{};
};

// A fault injected at the n-th call (counted from 1) of one DOS function.
struct Fault {
    uint8_t function;                      // 3Ch, 3Dh, 3Eh, 40h or 42h
    unsigned occurrence = 1;               // the n-th call of that function
    std::optional<uint16_t> dosError;      // the call fails with carry and this code
    std::optional<uint8_t> criticalError;  // DOS calls INT 24h with this code during the call;
                                           // on ignore it goes on (a write then stores nothing)
    bool failAfterCritical = false;        // with a critical error: it may not be ignored, and
                                           // DOS reports failure (code 83) instead of success

    // The n-th call of the function fails with this DOS error code.
    static Fault dos(uint8_t function, unsigned occurrence, uint16_t code)
    {
        Fault f{};
        f.function = function;
        f.occurrence = occurrence;
        f.dosError = code;
        return f;
    }
    // The n-th call of the function meets this critical error.
    static Fault critical(uint8_t function, unsigned occurrence, uint8_t code, bool thenFailure = false)
    {
        Fault f{};
        f.function = function;
        f.occurrence = occurrence;
        f.criticalError = code;
        f.failAfterCritical = thenFailure;
        return f;
    }
};

struct Outcome {
    bool ended;           // the program ended through DOS (function 4Ch or 00h)
    int returnCode;       // its return code when it ended
};

class Machine {
public:
    Machine();   // a colour VGA in mode 3, cursor at row 1 column 1 (BIOS 0,0), shape 0607h,
                 // DOS 6.22, a coprocessor, an 80286 or later, 640 KB, tick count 0,
                 // an empty environment, no drives
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    static Machine& current();

    // ---- Setting up ----
    Machine& adapter(Adapter a);
    Machine& videoMode(uint8_t mode);                   // sets the mode; the screen is cleared
    Machine& videoMemoryKB(unsigned kb);                // EGA/VGA display memory (mode 10h mask)
    Machine& cursorAt(int row, int column);             // counted from 1, like the console
    Machine& cursorShape(uint16_t shape);
    Machine& screenText(int row, int column, std::string_view utf8);  // cells before the run
    Machine& type(std::string_view ascii);               // key codes with their scan codes, into the buffer
    Machine& key(uint16_t code);                          // one key code into the buffer
    Machine& ticks(uint32_t count);
    Machine& environment(std::vector<std::string> entries);  // "NAME=value" entries
    Machine& environmentBlock(std::vector<uint8_t> bytes);    // raw block, as it stands
    Machine& dosVersion(uint8_t major, uint8_t minor);
    Machine& coprocessor(bool present);
    Machine& processor8086(bool is8086);
    Machine& equipment(uint16_t word);
    Machine& freeParagraphs(uint16_t paragraphs);          // what the resize to FFFFh offers
    Machine& textStoreBytes(uint32_t bytes);               // size of the text store (at most 64 KB)
    Machine& programParagraphs(uint16_t paragraphs);       // what the program needs (default 2285)

    // Drives: a capacity in bytes of file data; a write that meets the end takes what fits.
    Machine& drive(char letter, uint64_t capacity);
    Machine& writeProtected(char letter, bool on = true);  // critical error 0 during writes
    Machine& notReady(char letter, bool on = true);        // critical error 2 at the open
    Machine& file(std::string_view dosPath, std::vector<uint8_t> bytes, bool readOnly = false);
    Machine& fault(Fault f);
    Machine& freeHandles(unsigned count);                  // handles DOS can still give

    // Events during the run: called when the program makes its n-th call of a DOS function,
    // or waits for a key with the buffer empty. For key presses and interrupts at a chosen time.
    Machine& onDosCall(uint8_t function, unsigned occurrence, std::function<void()> action);
    Machine& onKeyWait(std::function<void()> action);
    Machine& onClockRead(std::function<void()> action);  // once, when the tick count is read

    // Events that tests deliver through the interrupt vector table.
    void pressKey(uint8_t scanCode, uint8_t shiftState, uint8_t character = 0);  // INT 9, press and release
    void pressCtrlBreak();                                    // scan 46h with Ctrl
    void arithmeticException(uint16_t status, uint16_t opcode);  // INT 2 with the coprocessor's state
    void interrupt(uint8_t number);                           // any vector, as the CPU would call it

    // ---- Running ----
    int run();                                  // the program from its entry point; the return code
    Outcome call(const std::function<void()>& piece);  // one piece of the core; catches the end

    // ---- Reading back ----
    std::string row(int row) const;             // the row's characters decoded to UTF-8, trailing blanks cut
    std::string rowRaw(int row) const;          // all cells of the row, decoded, nothing cut
    uint8_t character(int row, int column) const;
    uint8_t attribute(int row, int column) const;
    int cursorRow() const;                      // the BIOS cursor, counted from 1
    int cursorColumn() const;
    uint16_t biosCursorShape() const;
    uint8_t pixel(int x, int y) const;          // graphics modes
    std::vector<std::vector<uint8_t>> paletteWrites() const;
    std::vector<uint8_t> fileBytes(std::string_view dosPath) const;  // case-insensitive
    bool fileExists(std::string_view dosPath) const;
    const std::vector<DosCall>& dosCalls() const;  // the file functions 3Ch, 3Dh, 3Eh, 40h and 42h
    unsigned openHandles() const;
    pc::FarPointer vector(uint8_t number) const;  // the interrupt vector table as it stands
    std::vector<std::pair<uint16_t, uint8_t>> portWrites() const;
    bool keyWaiting() const;
    uint32_t stdoutBytes() const;               // bytes that went to DOS's standard output (none)
    uint8_t endingFunction() const;             // the DOS function the program ended with: 4Ch or 00h

    // ---- Added to the contract ----
    Machine& displayPage(uint8_t page);         // the active display page (text modes)
    uint8_t currentVideoMode() const;           // the mode as the BIOS holds it now
    uint8_t currentPage() const;
    bool hung() const;                          // the last run or call waited for a key that could never come
    unsigned biosBreaks() const;                // Ctrl+Break presses that reached the BIOS keyboard handler
    unsigned snowUnsafeStores() const;          // stores into text video memory (modes 2, 3) not made
                                                // with interrupts disabled right after a retrace began
    unsigned defaultHandlerCalls(uint8_t number) const;  // interrupts that reached the BIOS/DOS default
    uint8_t lastCriticalErrorAnswer() const;    // AL of the last INT 24h answer
    uint16_t fpuControlWord() const;            // the coprocessor model's control word
    const std::vector<uint16_t>& fpuControlLoads() const;  // every FLDCW, in order
    uint16_t fpuStatusWord() const;
    uint16_t memoryBlockParagraphs() const;     // the program's block after the last resize
    uint8_t timerMode(int channel) const;       // the control byte last written for the channel
    uint32_t timerReload(int channel) const;    // its count (65536 for a count of 0)
    uint8_t port61() const;                     // the speaker gate and keyboard acknowledge latch

    struct State;

private:
    State* state_;
};

}  // namespace sim
