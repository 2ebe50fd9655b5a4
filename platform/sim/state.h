// The inside of the simulated PC, shared by the files of platform/sim.
#pragma once

#include <stdint.h>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/machine.h"

namespace sim {

inline constexpr uint16_t pspSegment = 0x1000;
inline constexpr uint16_t environmentSegment = 0x0F00;
inline constexpr uint32_t environmentCapacity = 0x1000;  // bytes between the block and the PSP
inline constexpr uint16_t memoryTopSegment = 0xA000;       // 640 KB
inline constexpr uint16_t biosSegment = 0xF000;

// The BIOS data area, as offsets in segment 0.
inline constexpr uint32_t bdaEquipment = 0x410;
inline constexpr uint32_t bdaMemoryKB = 0x413;
inline constexpr uint32_t bdaShiftState = 0x417;
inline constexpr uint32_t bdaVideoMode = 0x449;
inline constexpr uint32_t bdaColumns = 0x44A;
inline constexpr uint32_t bdaPageSize = 0x44C;
inline constexpr uint32_t bdaPageStart = 0x44E;
inline constexpr uint32_t bdaCursors = 0x450;
inline constexpr uint32_t bdaCursorShape = 0x460;
inline constexpr uint32_t bdaActivePage = 0x462;
inline constexpr uint32_t bdaCrtcPort = 0x463;
inline constexpr uint32_t bdaTicks = 0x46C;
inline constexpr uint32_t bdaRows = 0x484;
inline constexpr uint32_t bdaCharHeight = 0x485;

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

struct GraphicsCell {
    uint8_t character = ' ';
    uint8_t colour = 0;
};

struct FileData {
    std::vector<uint8_t> bytes;
    bool readOnly = false;
};

struct Drive {
    bool present = false;
    uint64_t capacity = 0;
    bool writeProtected = false;
    bool notReady = false;
};

struct OpenFile {
    bool open = false;
    std::string key;       // the file's name in the files map
    uint32_t position = 0;
};

struct DosAction {
    uint8_t function;
    unsigned occurrence;
    std::function<void()> action;
};

struct TimerChannel {
    uint8_t control = 0x36;
    uint32_t reload = 65536;
    uint32_t count = 65536;
    bool lowNext = true;       // which byte the next access of the port moves (access mode 3)
    bool latched = false;
    uint16_t latch = 0;
    bool readLowNext = true;
    uint8_t pendingLow = 0;
};

struct Machine::State {
    std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 20);

    // Video
    Adapter adapter = Adapter::vga;
    Geometry geometry{};
    unsigned videoKB = 256;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(640 * 480);
    std::vector<GraphicsCell> cells = std::vector<GraphicsCell>(30 * 80);
    std::vector<std::vector<uint8_t>> palettes;
    unsigned retraceReads = 0;
    bool retraceEdge = false;      // the last read of the status port saw bit 0 go from 0 to 1
    uint32_t edgeCell = 0xFFFFFFFF;  // the cell stored under that edge
    unsigned snowUnsafe = 0;
    bool interruptsEnabled = true;

    // Keyboard
    std::deque<uint16_t> keys;
    std::deque<std::function<void()>> keyWaitActions;
    size_t nextKeyWaitAction = 0;
    std::function<void()> clockReadAction;  // once, at the next read of the tick count
    unsigned emptyPolls = 0;
    uint8_t port60 = 0;
    uint8_t pressCharacter = 0;
    bool pressCharacterGiven = false;
    unsigned biosBreaks = 0;
    std::array<unsigned, 256> defaultCalls{};

    // Ports and the timer
    std::vector<std::pair<uint16_t, uint8_t>> portWrites;
    uint8_t port61 = 0x30;
    uint8_t port21 = 0xB8;
    TimerChannel timer[3];

    // DOS and the program
    pc::DosVersion version{6, 22};
    uint16_t freeParagraphs = memoryTopSegment - pspSegment;
    uint16_t blockParagraphs = memoryTopSegment - pspSegment;
    uint16_t programParagraphs = 2285;
    std::vector<uint8_t> textStore = std::vector<uint8_t>(65536);
    uint32_t textStoreSize = 65536;
    std::vector<std::string> environment;
    std::optional<std::vector<uint8_t>> environmentBlock;
    std::array<Drive, 26> drives{};
    std::map<std::string, FileData> files;
    std::vector<OpenFile> handles;   // indexed by handle; 0 to 4 are the standard devices
    unsigned freeHandles = 15;
    std::vector<Fault> faults;
    std::deque<DosAction> dosActions;
    std::array<unsigned, 256> callCounts{};
    std::vector<DosCall> dosCalls;
    uint16_t criticalDi = 0;
    uint8_t criticalAnswer = 0;
    uint32_t stdoutBytes = 0;

    // Processor and coprocessor
    bool is8086 = false;
    bool fpuPresent = true;
    uint16_t fpuControl = 0x037F;
    uint16_t fpuStatus = 0;
    uint16_t fpuTag = 0xFFFF;
    uint16_t fpuOpcode = 0;
    std::vector<uint16_t> fpuLoads;
    std::optional<uint16_t> equipment;

    // Running
    void* jump[5] = {};
    unsigned jumpDepth = 0;
    bool ended = false;
    int returnCode = 0;
    uint8_t endFunction = 0;  // the DOS function that ended the run: 4Ch or 00h
    bool hung = false;
};

using State = Machine::State;

// The one machine that the pc:: functions act on.
extern State* active;

inline State& S() { return *active; }

// A call of the platform other than a key poll: the program is not just waiting for a key.
inline void activity() { active->emptyPolls = 0; }

inline uint32_t linear(uint16_t segment, uint16_t offset)
{
    return ((static_cast<uint32_t>(segment) << 4) + offset) & 0xFFFFF;
}

// Shared between the files of the machine.
void setVideoMode(State& s, uint8_t mode);
void writeBdaVideo(State& s);
void drawCharacter(State& s, int row, int column, uint8_t character, uint8_t colour);
uint16_t textSegment(const State& s);
uint32_t pageSize(const State& s);
void dispatchInterrupt(uint8_t number);
uint8_t raiseCriticalError(uint8_t code);
[[noreturn]] void endRun(bool hung, int returnCode);
void waitForKey();      // the buffer is empty and the program waits: run an action or end the run
std::string normalisePath(std::string_view path, bool* valid);
uint64_t driveUsed(const State& s, char letter);
uint16_t keyCodeForAscii(uint8_t c);
uint16_t biosKeyCode(uint8_t scan, uint8_t shift);
void setHostControl(uint16_t control);
uint16_t hostControl();

}  // namespace sim
