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

#include "platform/model/handles.h"
#include "platform/model/model.h"
#include "platform/model/x87.h"
#include "platform/numbers.h"
#include "platform/sim/machine.h"

namespace sim {

using model::linear;
using model::pspSegment;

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
    std::string key;       // the file's name in the files map
    uint32_t position = 0;
};

using Handles = model::HandleTable<OpenFile>;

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
    model::Pc pc{memory.data()};  // the PC itself; what follows are the simulated machine's own devices

    // Video
    unsigned retraceReads = 0;
    bool retraceEdge = false;      // the last read of the status port saw bit 0 go from 0 to 1
    uint32_t edgeCell = 0xFFFFFFFF;  // the cell stored under that edge
    unsigned snowUnsafe = 0;

    // Keyboard: keys typed ahead wait here while the BIOS buffer is full
    std::deque<uint16_t> script;
    std::deque<std::function<void()>> keyWaitActions;
    size_t nextKeyWaitAction = 0;
    std::function<void()> clockReadAction;  // once, at the next read of the tick count
    unsigned emptyPolls = 0;

    // Ports and the timer
    std::vector<std::pair<uint16_t, uint8_t>> portWrites;
    uint8_t port61 = 0x30;
    uint8_t port21 = 0xB8;
    TimerChannel timer[3];

    // DOS and the program
    std::vector<uint8_t> textStore = std::vector<uint8_t>(65536);
    uint32_t textStoreSize = 65536;
    std::vector<std::string> environment;
    std::optional<std::vector<uint8_t>> environmentBlock;
    std::array<Drive, 26> drives{};
    std::map<std::string, FileData> files;
    Handles handles;
    std::vector<Fault> faults;
    std::deque<DosAction> dosActions;
    std::array<unsigned, 256> callCounts{};
    std::vector<DosCall> dosCalls;
    uint32_t stdoutBytes = 0;

    // The coprocessor chip (whether there is one, and its control word, are the PC's), every
    // control word the program loaded, and the equipment word when a test gives one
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

// Shared between the files of the machine.
[[noreturn]] void endRun(bool hung, int returnCode);
void waitForKey();      // the buffer is empty and the program waits: run an action or end the run
void refillKeyBuffer(State& s);  // keys typed ahead into the BIOS buffer while it has room
std::string normalisePath(std::string_view path, bool* valid);
uint64_t driveUsed(const State& s, char letter);

}  // namespace sim
