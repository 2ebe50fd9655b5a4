// The Linux PC: memory, ports, the interrupt vector table, the BIOS and DOS as the program sees
// them.
//
// Everything the core asks is answered here as a PC would answer it. Outside events (a key
// typed, the interrupt key or a termination signal, a resized window, the refresh clock) are
// only recorded by the signal handlers; the main thread takes them up at the next call the core
// makes into the platform and delivers keys and the break request through the keyboard vector
// (INT 9), so that the core's handler and then the previous handler in the chain see them, down
// to this BIOS's own handler that puts the key code into the keyboard buffer.
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "fillfile/channel.h"
#include "platform/handlers.h"
#include "platform/host/drives.h"
#include "platform/host/files.h"
#include "platform/host/errors.h"
#include "platform/host/host.h"
#include "platform/pc.h"
#include "runtime/arith.h"

namespace host {

uint8_t memory[memorySize];
bool videoChanged = true;
bool cursorChanged = true;
volatile sig_atomic_t anyEvent = 0;

namespace {

// ---- Layout of conventional memory ----

constexpr uint16_t environmentSegment = 0x0100;  // up to 32 KB, below the program
constexpr uint32_t environmentLimit = 0x8000;
constexpr uint16_t pspSegment = 0x0A00;
constexpr uint16_t codeSegment = pspSegment + 0x10;
constexpr uint16_t memoryTop = 0xA000;              // 640 KB
constexpr uint16_t paragraphsNeeded = 2285;
constexpr uint32_t textStoreLinear = uint32_t{pspSegment + 0x0900} << 4;
constexpr uint32_t textStoreSize = 0x10000;
constexpr uint16_t biosSegment = 0xF000;
constexpr uint16_t dosSegment = 0x0070;

constexpr uint16_t keyboardVector = 0x09, criticalErrorVector = 0x24, nmiVector = 0x02;
constexpr uint8_t breakScanCode = 0x46;

// ---- Events ----

volatile sig_atomic_t breakSignal = 0, suspendSignal = 0, continueSignal = 0, resizeSignal = 0, refreshSignal = 0;
volatile sig_atomic_t endSignalled = 0;  // stays set: a termination is never forgotten

bool interruptsOn = true;
bool servicing = false;
bool breakPending = false;
bool breakDelivered = false;
timespec lastEmptyKeyWait{};  // when the key wait last found nothing

// Keys the terminal delivered that wait for room in the BIOS keyboard buffer.
constexpr unsigned keyQueueSize = 256;
Key keyQueue[keyQueueSize];
unsigned keyQueueHead = 0, keyQueueCount = 0;
Key keyGoingDown{0, 0};  // the key whose scan code the keyboard port holds

uint8_t port60 = 0, port61 = 0;
uint8_t crtStatus = 0;

Display display{3, 80, 0};
uint16_t videoBytes = 4000;

#if RT_ARITH_COPROCESSOR
// The coprocessor: the real x87 computes, with every exception masked so that nothing traps;
// the control word the program believes in is kept here.
uint16_t fpuControl = 0x037F;
constexpr uint16_t equipmentCoprocessor = 0x0002;
#else
// A machine without an x87 is a PC without a coprocessor.
constexpr uint16_t equipmentCoprocessor = 0;
#endif

void serviceEvents();

// A coprocessor (where there is an x87), no diskette drives, and the initial video mode: 80 or 40
// columns of colour.
uint16_t equipmentWord() { return (display.columns == 40 ? 0x001C : 0x002C) | equipmentCoprocessor; }

// Every call of the core into the platform comes here first.
inline void service()
{
    if (__builtin_expect(anyEvent != 0, 0)) serviceEvents();
}

inline uint32_t linear(uint16_t segment, uint16_t offset) { return (uint32_t{segment} << 4) + offset; }

inline void noteStore(uint32_t address)
{
    if (address - videoLinear < videoBytes) videoChanged = true;
}

// Words are stored low byte first, as on the PC (and on the x86 this runs on).
uint16_t word(uint32_t address)
{
    uint16_t value;
    memcpy(&value, &memory[address], 2);
    return value;
}
void setWord(uint32_t address, uint16_t value) { memcpy(&memory[address], &value, 2); }

uint8_t& biosByte(uint16_t offset) { return memory[biosDataLinear + offset]; }
void setBiosWord(uint16_t offset, uint16_t value) { setWord(biosDataLinear + offset, value); }

pc::FarPointer vectorOf(uint8_t n) { return pc::FarPointer{word(n * 4u), word(n * 4u + 2)}; }

// ---- The keyboard buffer of the BIOS ----

bool keyBuffered() { return biosWord(bda::keyHead) != biosWord(bda::keyTail); }

uint16_t nextSlot(uint16_t slot)
{
    slot = static_cast<uint16_t>(slot + 2);
    return slot >= biosWord(bda::keyBufferEnd) ? biosWord(bda::keyBufferStart) : slot;
}

bool keyBufferRoom() { return nextSlot(biosWord(bda::keyTail)) != biosWord(bda::keyHead); }

void bufferKey(uint16_t code)
{
    const uint16_t tail = biosWord(bda::keyTail);
    if (nextSlot(tail) == biosWord(bda::keyHead)) return;  // full: the BIOS drops the key
    setBiosWord(tail, code);
    setBiosWord(bda::keyTail, nextSlot(tail));
}

uint16_t takeBufferedKey()
{
    const uint16_t head = biosWord(bda::keyHead);
    const uint16_t code = biosWord(head);
    setBiosWord(bda::keyHead, nextSlot(head));
    return code;
}

// ---- Interrupts ----

// This BIOS's own handlers, at the end of every chain.
void biosInterrupt(uint8_t n)
{
    if (n != keyboardVector) return;  // the others return at once
    const uint8_t scan = port60;
    if (scan & 0x80) return;  // a release
    if (scan == breakScanCode && (biosByte(bda::shiftState) & ctrlBit)) {
        biosByte(0x71) |= 0x80;  // the BIOS break flag, and an empty key code in the buffer
        bufferKey(0);
        return;
    }
    if (keyGoingDown.code != 0) bufferKey(keyGoingDown.code);
}

rt::Next coreHandler(uint8_t n)
{
    switch (n) {
    case 0x00: return rt::divideErrorHandler();
    case 0x02: return rt::arithmeticExceptionHandler();
    case 0x03: return rt::breakpointHandler();
    case 0x04: return rt::overflowHandler();
    case 0x09: return rt::keyboardHandler();
    default: return rt::Next::returnFromInterrupt;
    }
}

// Interrupt n as the processor takes it: interrupts off, through the vector table, along the
// chain of previous handlers; the return gives the interrupt flag back.
void interrupt(uint8_t n)
{
    const bool flag = interruptsOn;
    interruptsOn = false;
    pc::FarPointer at = vectorOf(n);
    for (int hop = 0; hop < 8; ++hop) {
        if (at == pc::handlerEntry(n)) {
            if (coreHandler(n) == rt::Next::returnFromInterrupt) break;
            at = rt::previousHandler(n);
            continue;
        }
        if (at.segment == biosSegment) biosInterrupt(n);
        break;  // anything else answers with IRET
    }
    interruptsOn = flag;
}

// A key pressed and released, with its shift keys held meanwhile.
void pressKey(Key key, uint8_t scan)
{
    uint8_t& shift = biosByte(bda::shiftState);
    const uint8_t saved = shift;
    shift = static_cast<uint8_t>((saved & 0xF0) | key.shift);
    keyGoingDown = key;
    port60 = scan;
    interrupt(keyboardVector);
    keyGoingDown = Key{0, 0};
    port60 = static_cast<uint8_t>(scan | 0x80);
    interrupt(keyboardVector);
    shift = saved;
}

bool coreTakesKeyboard() { return vectorOf(keyboardVector) == pc::handlerEntry(keyboardVector); }

// Delivers what waits, while the program lets interrupts in: the break request as Ctrl+Break
// once the program's keyboard handler is there to see it, then the typed keys while the BIOS
// buffer has room.
void deliverPending()
{
    if (!interruptsOn) return;
    if (breakPending && coreTakesKeyboard()) {
        breakPending = false;
        breakDelivered = true;
        pressKey(Key{0, ctrlBit}, breakScanCode);
    }
    while (keyQueueCount > 0 && keyBufferRoom() && interruptsOn) {
        const Key key = keyQueue[keyQueueHead];
        keyQueueHead = (keyQueueHead + 1) % keyQueueSize;
        --keyQueueCount;
        pressKey(key, key.scan());
    }
}

void serviceEvents()
{
    if (servicing) return;  // anyEvent stays set; taken up when the outer service ends
    servicing = true;
    anyEvent = 0;
    if (breakSignal) {
        breakSignal = 0;
        breakPending = true;
    }
    if (resizeSignal) {
        resizeSignal = 0;
        terminal::resized();
    }
    if (suspendSignal) {
        suspendSignal = 0;
        terminal::suspend();
        continueSignal = 0;  // the terminal was taken again as the program went on
    }
    if (continueSignal) {
        continueSignal = 0;
        terminal::continued();
    }
    if (refreshSignal) {
        refreshSignal = 0;
        terminal::readInput(0);
        terminal::refresh();
    }
    deliverPending();
    // What must wait for the interrupt flag is taken up at the first call after it is set again.
    if (!interruptsOn && (breakPending || (keyQueueCount > 0 && keyBufferRoom()))) anyEvent = 1;
    servicing = false;
}

// Waits for the terminal a little, delivering what it brings.
void waitForTerminal(int timeoutMs)
{
    terminal::refresh();
    terminal::readInput(timeoutMs);
    const bool outer = servicing;
    servicing = true;
    deliverPending();
    servicing = outer;
    service();
}

// ---- Signals: recorded only ----

void onBreakSignal(int)
{
    breakSignal = 1;
    endSignalled = 1;
    anyEvent = 1;
}
void onSuspendSignal(int)
{
    suspendSignal = 1;
    anyEvent = 1;
}
void onContinueSignal(int)
{
    continueSignal = 1;
    anyEvent = 1;
}
void onResizeSignal(int)
{
    resizeSignal = 1;
    anyEvent = 1;
}
void onRefreshSignal(int)
{
    refreshSignal = 1;
    anyEvent = 1;
}

// Any other signal that ends the process: the terminal is given back first, then the signal
// ends the process as it would have (blocked while this runs, it is taken when this returns).
void onEndingSignal(int signal)
{
    terminal::giveBackNow();
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

void handle(int signal, void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

// The signals whose default is to end the process, apart from the break signals and the ones
// the program uses; SIGKILL cannot be caught.
constexpr int endingSignals[] = {SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR, SIGSYS, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSTKFLT, SIGIO};

// ---- DOS's critical-error call and the file functions ----

// DOS calls INT 24h with the code in DI; the answer comes back in AL. DOS's own handler, when
// the program has not installed one, fails the call.
uint8_t criticalErrorCall(uint8_t code)
{
    const pc::FarPointer at = vectorOf(criticalErrorVector);
    if (at == pc::handlerEntry(criticalErrorVector)) return fillfile::criticalErrorHandler(code);
    return 3;
}

// The terminal's last events before the end (a resize, a continue after a stop), so that the
// final screen is drawn for the terminal as it is.
void takeUpTerminalEvents()
{
    if (resizeSignal) {
        resizeSignal = 0;
        terminal::resized();
    }
    if (continueSignal) {
        continueSignal = 0;
        terminal::continued();
    }
}

[[noreturn]] void abortProgram()
{
    terminal::refresh();
    closeAllFiles();
    takeUpTerminalEvents();
    terminal::finish();
    exit(0);
}

// One DOS file function: a critical error goes through INT 24h, and DOS acts on the answer:
// retry (a few times), ignore (a write counts as done with what it took; anything else fails),
// abort (the program ends) or fail.
template <class Operation>
pc::DosResult fileFunction(Operation operation, bool isWrite)
{
    for (int attempt = 0;; ++attempt) {
        const FileAnswer answer = operation();
        if (answer.critical < 0) return pc::DosResult{answer.carry, answer.ax, answer.dx};
        const uint8_t action = criticalErrorCall(static_cast<uint8_t>(answer.critical));
        if (action == 1 && attempt < 3) continue;
        if (action == 0) {
            if (isWrite) return pc::DosResult{false, answer.ax, 0};
            return pc::DosResult{true, static_cast<uint16_t>(dos::writeProtectError + answer.critical), 0};
        }
        if (action == 2) abortProgram();
        return pc::DosResult{true, dos::failOnInt24, 0};
    }
}

}  // namespace

// A signal ignored when the program started (as by nohup) stays ignored.
void installSignalHandlers()
{
    static bool ignoredAtStart[NSIG];
    static bool looked = false;
    if (!looked) {
        looked = true;
        for (int s = 1; s < NSIG; ++s) {
            struct sigaction now{};
            ignoredAtStart[s] = sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
        }
    }
    const auto take = [](int signal, void (*handler)(int)) {
        if (!ignoredAtStart[signal]) handle(signal, handler);
    };
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) take(s, onBreakSignal);
    for (int s : endingSignals) take(s, onEndingSignal);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) take(s, onEndingSignal);
    take(SIGTSTP, onSuspendSignal);
    handle(SIGCONT, onContinueSignal);
    handle(SIGWINCH, onResizeSignal);
    handle(SIGALRM, onRefreshSignal);
    signal(SIGXFSZ, SIG_IGN);  // a file at the size limit: the write comes back short instead
    signal(SIGPIPE, SIG_IGN);
}

void requestBreak() { onBreakSignal(SIGHUP); }

bool endRequested() { return endSignalled != 0; }

void queueKey(Key key)
{
    if (key.code == 0 || keyQueueCount == keyQueueSize) return;
    keyQueue[(keyQueueHead + keyQueueCount) % keyQueueSize] = key;
    ++keyQueueCount;
    anyEvent = 1;
}

void machineStart(const Display& shown, char** environment)
{
    display = shown;
    videoBytes = static_cast<uint16_t>(shown.columns * 25 * 2);
    memset(memory, 0, sizeof memory);

    // The vector table: the BIOS's handlers, DOS's critical-error handler.
    for (unsigned n = 0; n < 256; ++n) {
        setWord(n * 4, 0xFF53);
        setWord(n * 4 + 2, biosSegment);
    }
    setWord(keyboardVector * 4, 0xE987);
    setWord(nmiVector * 4, 0xE2C3);
    setWord(criticalErrorVector * 4, 0x0144);
    setWord(criticalErrorVector * 4 + 2, dosSegment);

    // The BIOS data area: 640 KB, a colour text mode, the cursor where the terminal's was.
    setBiosWord(0x10, equipmentWord());
    setBiosWord(0x13, 640);
    setBiosWord(bda::keyBufferStart, 0x1E);
    setBiosWord(bda::keyBufferEnd, 0x3E);
    setBiosWord(bda::keyHead, 0x1E);
    setBiosWord(bda::keyTail, 0x1E);
    biosByte(bda::videoMode) = shown.mode;
    setBiosWord(bda::columns, shown.columns);
    setBiosWord(bda::pageSize, shown.columns == 40 ? 0x0800 : 0x1000);
    setBiosWord(bda::pageStart, 0);
    setBiosWord(bda::cursor, static_cast<uint16_t>(shown.startRow << 8));
    setBiosWord(bda::cursorShape, 0x0607);
    biosByte(bda::activePage) = 0;
    setBiosWord(bda::crtcPort, 0x3D4);
    biosByte(bda::rows) = 24;
    setBiosWord(0x85, 16);

    // A blank screen in light grey on black.
    for (uint32_t cell = 0; cell < 0x4000; ++cell) setWord(videoLinear + cell * 2, 0x0720);

    // The program segment prefix and the environment block: the settings first, so that a long
    // environment never crowds them out, then whatever else fits.
    const uint32_t psp = linear(pspSegment, 0);
    memory[psp] = 0xCD;
    memory[psp + 1] = 0x20;
    setWord(psp + 2, memoryTop);
    setWord(psp + 0x2C, environmentSegment);
    memory[psp + 0x81] = 0x0D;

    const uint32_t base = linear(environmentSegment, 0);
    static const char program[] = "C:\\FILLER.COM";
    const uint32_t room = environmentLimit - 3 - sizeof program;
    uint32_t used = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
            const char* e = *entry;
            const bool setting = strncmp(e, "87=", 3) == 0 || strncmp(e, "CGASNOWCHK=", 11) == 0;
            if (setting != (pass == 0)) continue;
            const size_t length = strlen(e) + 1;
            if (used + length > room) continue;
            memcpy(&memory[base + used], e, length);
            used += static_cast<uint32_t>(length);
        }
    }
    memory[base + used++] = 0;
    setWord(base + used, 1);
    memcpy(&memory[base + used + 2], program, sizeof program);

    struct itimerval every{};
    every.it_interval.tv_usec = 33000;  // the terminal brought up to date 30 times a second
    every.it_value.tv_usec = 33000;
    setitimer(ITIMER_REAL, &every, nullptr);
}

}  // namespace host

using namespace host;

namespace pc {

// ---- Memory ----

// The stores into video memory are the hottest calls of all: the events are looked at on a
// path of their own, so that the store itself stays a handful of instructions.
namespace {
inline void storeWord(uint32_t at, uint16_t value)
{
    setWord(at, value);
    noteStore(at);
}
inline void storeByte(uint32_t at, uint8_t value)
{
    memory[at] = value;
    noteStore(at);
}
[[gnu::noinline, gnu::cold]] void eventsThenStoreWord(uint32_t at, uint16_t value)
{
    serviceEvents();
    storeWord(at, value);
}
[[gnu::noinline, gnu::cold]] void eventsThenStoreByte(uint32_t at, uint8_t value)
{
    serviceEvents();
    storeByte(at, value);
}
}  // namespace

uint8_t peekByte(uint16_t segment, uint16_t offset)
{
    service();
    return memory[linear(segment, offset)];
}

void pokeByte(uint16_t segment, uint16_t offset, uint8_t value)
{
    const uint32_t at = linear(segment, offset);
    if (__builtin_expect(anyEvent != 0, 0)) return eventsThenStoreByte(at, value);
    storeByte(at, value);
}

uint16_t peekWord(uint16_t segment, uint16_t offset)
{
    service();
    return word(linear(segment, offset));
}

void pokeWord(uint16_t segment, uint16_t offset, uint16_t value)
{
    const uint32_t at = linear(segment, offset);
    if (__builtin_expect(anyEvent != 0, 0)) return eventsThenStoreWord(at, value);
    storeWord(at, value);
}

void pokeWords(uint16_t segment, uint16_t offset, const uint16_t* words, uint16_t count)
{
    if (__builtin_expect(anyEvent != 0, 0)) serviceEvents();
    if (uint32_t{offset} + 2u * count <= 0x10000u) {
        const uint32_t at = linear(segment, offset);
        memcpy(&memory[at], words, 2u * count);
        noteStore(at);
        return;
    }
    // Past the end of the segment the offset wraps, as REP MOVSW's DI does.
    for (uint16_t i = 0; i < count; ++i)
        storeWord(linear(segment, static_cast<uint16_t>(offset + 2 * i)), words[i]);
}

// ---- Ports and the interrupt flag ----

uint8_t inPort(uint16_t port)
{
    service();
    switch (port) {
    case 0x60: return port60;
    case 0x61: return port61;
    case 0x3DA:
        crtStatus ^= 0x09;  // retrace comes and goes from one read to the next
        return crtStatus;
    case 0x20:
    case 0x21: return 0;
    default: return 0xFF;
    }
}

void outPort(uint16_t port, uint8_t value)
{
    service();
    if (port == 0x61) port61 = value;
}

void disableInterrupts()
{
    service();
    interruptsOn = false;
}

void enableInterrupts()
{
    interruptsOn = true;
    service();
}

// ---- BIOS video ----

VideoMode videoGetMode()
{
    service();
    return VideoMode{biosByte(bda::videoMode), static_cast<uint8_t>(biosWord(bda::columns)),
                     biosByte(bda::activePage)};
}

CursorState videoGetCursor(uint8_t page)
{
    service();
    const uint16_t at = biosWord(static_cast<uint16_t>(bda::cursor + 2 * (page & 7)));
    return CursorState{static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), biosWord(bda::cursorShape)};
}

void videoSetCursorShape(uint16_t shape)
{
    service();
    setBiosWord(bda::cursorShape, shape);
    cursorChanged = true;
}

void videoSetCursorPosition(uint8_t page, uint8_t row, uint8_t column)
{
    service();
    setBiosWord(static_cast<uint16_t>(bda::cursor + 2 * (page & 7)), static_cast<uint16_t>(row << 8 | column));
    cursorChanged = true;
}

// In the text modes this BIOS writes the character with BL as its attribute at the cursor,
// without moving it.
void videoWriteChar(uint8_t character, uint8_t page, uint8_t colour, uint16_t count)
{
    service();
    const uint16_t at = biosWord(static_cast<uint16_t>(bda::cursor + 2 * (page & 7)));
    const uint32_t columns = display.columns;
    uint32_t cell = (at >> 8) * columns + (at & 0xFF);
    const uint32_t pageBase = videoLinear + (page & 7) * uint32_t{biosWord(bda::pageSize)};
    for (uint16_t i = 0; i < count && cell < columns * 25; ++i, ++cell)
        setWord(pageBase + cell * 2, static_cast<uint16_t>(colour << 8 | character));
    if ((page & 7) == 0) videoChanged = true;
}

void videoScrollUp(uint8_t lines, uint8_t fill, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right)
{
    service();
    const int columns = display.columns;
    if (right >= columns) right = static_cast<uint8_t>(columns - 1);
    if (bottom > 24) bottom = 24;
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    if (lines == 0 || lines > height) lines = static_cast<uint8_t>(height);
    const auto cellAt = [&](int row, int column) { return videoLinear + (row * columns + column) * 2u; };
    for (int row = top; row <= bottom; ++row)
        for (int column = left; column <= right; ++column) {
            const int from = row + lines;
            setWord(cellAt(row, column), from <= bottom ? word(cellAt(from, column))
                                                        : static_cast<uint16_t>(fill << 8 | ' '));
        }
    videoChanged = true;
}

void videoSetPalette(const uint8_t (&)[17]) { service(); }

// A VGA with 256 KB, colour display: the EGA function answers, and so does the display
// combination.
EgaInformation videoEgaInformation()
{
    service();
    return EgaInformation{0x00, 0x03, 0x00, 0x09};
}

DisplayCombination videoDisplayCombination()
{
    service();
    return DisplayCombination{0x1A, 0x08, 0x00};
}

// ---- BIOS keyboard ----

// The key wait of the program asks again and again; when the buffer is empty, the terminal is
// brought up to date and, when it was empty a moment ago as well, given a little time to bring
// a key.
bool keyboardKeyWaiting()
{
    service();
    // A termination signal is given to the key wait again and again: one that came during
    // start-up was cleared with the rest of the program's state when the program started.
    if (endSignalled && !breakPending && interruptsOn && coreTakesKeyboard()) {
        breakPending = true;
        deliverPending();
    }
    if (keyBuffered()) return true;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const long sinceEmpty = (now.tv_sec - lastEmptyKeyWait.tv_sec) * 1000 +
                            (now.tv_nsec - lastEmptyKeyWait.tv_nsec) / 1000000;
    const bool waiting = sinceEmpty >= 0 && sinceEmpty < 20 && !breakDelivered;
    waitForTerminal(waiting ? 100 : 0);
    clock_gettime(CLOCK_MONOTONIC_COARSE, &lastEmptyKeyWait);
    return keyBuffered();
}

uint16_t keyboardReadKey()
{
    service();
    while (!keyBuffered()) waitForTerminal(100);
    const uint16_t code = takeBufferedKey();
    if (keyQueueCount > 0) anyEvent = 1;  // room again for a queued key
    return code;
}

// ---- Other BIOS services ----

uint32_t timeOfDayTicks()
{
    service();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    const uint64_t seconds = uint64_t(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec;
    const uint64_t microseconds = seconds * 1000000 + now.tv_nsec / 1000;
    const uint64_t ticks = microseconds * 1193180 / (uint64_t{65536} * 1000000);
    return ticks > 0x1800AF ? 0x1800AF : static_cast<uint32_t>(ticks);
}

uint16_t equipmentList()
{
    service();
    return equipmentWord();
}

// ---- DOS ----

DosResult dosCreate(const char* path, uint16_t attributes)
{
    service();
    return fileFunction([&] { return fileCreate(path, attributes); }, false);
}

DosResult dosOpen(const char* path, uint8_t access)
{
    service();
    return fileFunction([&] { return fileOpen(path, access); }, false);
}

DosResult dosClose(uint16_t handle)
{
    service();
    return fileFunction([&] { return fileClose(handle); }, false);
}

DosResult dosWrite(uint16_t handle, const uint8_t* bytes, uint16_t count)
{
    service();
    return fileFunction([&] { return fileWrite(handle, bytes, count); }, true);
}

DosResult dosMoveFilePointer(uint16_t handle, uint8_t origin, uint32_t offset)
{
    service();
    return fileFunction([&] { return fileSeek(handle, origin, offset); }, false);
}

DosVersion dosVersion()
{
    service();
    return DosVersion{6, 22};
}

FarPointer dosGetVector(uint8_t interrupt)
{
    service();
    return vectorOf(interrupt);
}

void dosSetVector(uint8_t interrupt, FarPointer handler)
{
    service();
    setWord(interrupt * 4u, handler.offset);
    setWord(interrupt * 4u + 2, handler.segment);
}

DosResize dosResizeMemory(uint16_t segment, uint16_t paragraphs)
{
    service();
    if (segment != pspSegment) return DosResize{true, 9, 0};
    const uint16_t largest = memoryTop - pspSegment;
    if (paragraphs > largest) return DosResize{true, dos::insufficientMemory, largest};
    return DosResize{false, 0, 0};
}

// The end: the screen as the program left it, every file on its medium, the terminal given
// back with the shell's cursor where the BIOS cursor stands.
void dosExit(uint8_t returnCode)
{
    struct itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    terminal::refresh();
    closeAllFiles();
    takeUpTerminalEvents();
    terminal::finish();
    exit(returnCode);
}

void dosTerminate()
{
    dosExit(0);
}

// ---- The program as DOS loaded it ----

uint16_t programSegmentPrefix()
{
    service();
    return pspSegment;
}

uint16_t programParagraphsNeeded()
{
    service();
    return paragraphsNeeded;
}

Arena textStoreMemory()
{
    service();
    return Arena{&memory[textStoreLinear], textStoreSize};
}

// ---- The processor ----

bool pushSpKeepsOldValue()
{
    service();
    return true;
}

FarPointer handlerEntry(uint8_t interrupt)
{
    return FarPointer{static_cast<uint16_t>(0x0100 + interrupt * 8), codeSegment};
}

// ---- The coprocessor ----

#if RT_ARITH_COPROCESSOR

namespace {

uint16_t realStatus()
{
    uint16_t status;
    asm volatile("fnstsw %0" : "=m"(status));
    return status;
}

// The status word as the program's control word would have it: an exception its control
// word leaves unmasked is pending, which the summary bits show.
uint16_t modelStatus()
{
    uint16_t status = realStatus() & 0x7F7F;
    if (status & ~fpuControl & 0x3F) status |= 0x8080;
    return status;
}

void loadRealControl()
{
    // Precision and rounding as asked; every exception masked, so nothing traps.
    const uint16_t real = static_cast<uint16_t>((fpuControl & 0x0F00) | 0x007F);
    asm volatile("fldcw %0" : : "m"(real));
}

}  // namespace

uint16_t fpuProbeStatus()
{
    service();
    uint16_t status = 0xFFFF;
    asm volatile("fninit\n\tfnstsw %0" : "+m"(status));
    fpuControl = 0x037F;
    return status;
}

uint16_t fpuInitialise()
{
    service();
    uint16_t control;
    asm volatile("fninit\n\tfnstcw %0" : "=m"(control));
    fpuControl = control;
    return control;
}

void fpuLoadControl(uint16_t control)
{
    service();
    fpuControl = control;
    loadRealControl();
}

uint16_t fpuStatus()
{
    service();
    return modelStatus();
}

void fpuClearExceptions()
{
    service();
    asm volatile("fnclex");
}

// An exception that the program's control word leaves unmasked is signalled here, as the
// coprocessor signals it at the next wait: through the non-maskable interrupt.
void fpuWait()
{
    service();
    asm volatile("fwait");
    if (modelStatus() & 0x0080) interrupt(nmiVector);
}

FpuEnvironment fpuStoreEnvironment()
{
    service();
    uint8_t image[28];
    asm volatile("fnstenv %0" : "=m"(image));
    loadRealControl();  // the store masks every exception; the precision and rounding stay
    const uint16_t tag = static_cast<uint16_t>(image[8] | image[9] << 8);
    const uint16_t opcode = static_cast<uint16_t>((image[18] | image[19] << 8) & 0x07FF);
    return FpuEnvironment{fpuControl, modelStatus(), tag, opcode};
}

#else

// No coprocessor: the probe's status word stays as it was, and a store of the control word
// leaves 0 (what a bus with no chip on it gives). The program never uses the others here, since
// it runs the software arithmetic.
uint16_t fpuProbeStatus()
{
    service();
    return 0xFFFF;
}

uint16_t fpuInitialise()
{
    service();
    return 0;
}

void fpuLoadControl(uint16_t) { service(); }
uint16_t fpuStatus()
{
    service();
    return 0xFFFF;
}
void fpuClearExceptions() { service(); }
void fpuWait() { service(); }

FpuEnvironment fpuStoreEnvironment()
{
    service();
    return FpuEnvironment{0, 0xFFFF, 0xFFFF, 0};
}

#endif

}  // namespace pc
