// The Linux PC's memory and ports: the model of the PC (platform/model) over this memory, the
// stores into it that the terminal shows, the power-on state, the clock and the equipment.
//
// Every call of the core into the platform first takes up the outside events that signals
// recorded (events.cpp); the stores into video memory look at them on a path of their own, so
// that the store itself stays a handful of instructions.
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/model/model.h"
#include "platform/numbers.h"
#include "platform/pc.h"
#include "runtime/arith.h"

namespace host {

uint8_t memory[memorySize];
model::Pc machine{memory};
bool videoChanged = true;
bool cursorChanged = true;

namespace {

constexpr uint32_t textStoreLinear = uint32_t{model::pspSegment + 0x0900} << 4;
constexpr uint32_t textStoreSize = 0x10000;

uint16_t videoBytes = 4000;  // page 0 of the text mode shown
uint8_t port61 = 0;
uint8_t crtStatus = 0;

// A coprocessor (where there is an x87), no diskette drives, and the initial video mode: 80 or 40
// columns of colour.
uint16_t equipmentWord()
{
    return (machine.geometry.columns == 40 ? 0x001C : 0x002C) | (machine.fpuPresent ? 0x0002 : 0);
}

}  // namespace

void machineStart(const Display& shown, char** environment)
{
    videoBytes = static_cast<uint16_t>(shown.columns * 25 * 2);
    memset(memory, 0, sizeof memory);
    machine.powerOn(shown.mode);
    machine.fpuPresent = RT_ARITH_COPROCESSOR;  // a machine without an x87 is a PC without one
    machine.setBdaWord(pc::bda::equipment, equipmentWord());
    machine.setCursor(0, shown.startRow, 0);  // where the terminal's cursor was
    machine.textStore = {&memory[textStoreLinear], textStoreSize};

    // The environment block: the settings first, so that a long environment never crowds them
    // out, then whatever else fits.
    std::vector<std::string> entries;
    for (int pass = 0; pass < 2; ++pass) {
        for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
            const bool setting = strncmp(*entry, "87=", 3) == 0 || strncmp(*entry, "CGASNOWCHK=", 11) == 0;
            if (setting == (pass == 0)) entries.emplace_back(*entry);
        }
    }
    machine.layOutProgram(entries);

    struct itimerval every{};
    every.it_interval.tv_usec = 33000;  // the terminal brought up to date 30 times a second
    every.it_value.tv_usec = 33000;
    setitimer(ITIMER_REAL, &every, nullptr);
}

namespace {

inline uint32_t linear(uint16_t segment, uint16_t offset) { return (uint32_t{segment} << 4) + offset; }

inline void noteStore(uint32_t address)
{
    if (address - videoLinear < videoBytes) videoChanged = true;
}

inline void storeWord(uint32_t at, uint16_t value)
{
    memcpy(&memory[at], &value, 2);  // low byte first, as on the PC and on the x86 this runs on
    noteStore(at);
}
inline void storeByte(uint32_t at, uint8_t value)
{
    memory[at] = value;
    noteStore(at);
}
// A run of cells into memory. The runs of a row's text are short: two moves that overlap
// where the run is not a whole number of them, instead of a call into the library.
[[gnu::always_inline]] inline void copyCells(uint8_t* to, const uint16_t* from, uint32_t bytes)
{
    const uint8_t* source = reinterpret_cast<const uint8_t*>(from);
    if (bytes >= 8 && bytes <= 16) {
        uint64_t first, last;
        memcpy(&first, source, 8);
        memcpy(&last, source + bytes - 8, 8);
        memcpy(to, &first, 8);
        memcpy(to + bytes - 8, &last, 8);
    } else if (bytes > 16 && bytes <= 32) {
        uint64_t part[4];
        memcpy(part, source, 16);
        memcpy(part + 2, source + bytes - 16, 16);
        memcpy(to, part, 16);
        memcpy(to + bytes - 16, part + 2, 16);
    } else if (bytes >= 4 && bytes < 8) {
        uint32_t first, last;
        memcpy(&first, source, 4);
        memcpy(&last, source + bytes - 4, 4);
        memcpy(to, &first, 4);
        memcpy(to + bytes - 4, &last, 4);
    } else {
        memcpy(to, from, bytes);
    }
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
}  // namespace host

// ---- What the model asks of this backend ----

model::Pc& model::current() { return host::machine; }
void model::beforeCall() { host::service(); }
void model::interruptsAllowed() { host::service(); }  // keys and the break request wait for it
void model::videoWritten() { host::videoChanged = true; }
void model::cursorChanged() { host::cursorChanged = true; }

// ---- Memory ----

uint8_t pc::peekByte(uint16_t segment, uint16_t offset)
{
    host::service();
    return host::memory[host::linear(segment, offset)];
}

void pc::pokeByte(uint16_t segment, uint16_t offset, uint8_t value)
{
    const uint32_t at = host::linear(segment, offset);
    if (__builtin_expect(host::anyEvent != 0, 0)) return host::eventsThenStoreByte(at, value);
    host::storeByte(at, value);
}

uint16_t pc::peekWord(uint16_t segment, uint16_t offset)
{
    host::service();
    uint16_t value;
    memcpy(&value, &host::memory[host::linear(segment, offset)], 2);
    return value;
}

void pc::pokeWord(uint16_t segment, uint16_t offset, uint16_t value)
{
    const uint32_t at = host::linear(segment, offset);
    if (__builtin_expect(host::anyEvent != 0, 0)) return host::eventsThenStoreWord(at, value);
    host::storeWord(at, value);
}

namespace host {
namespace {
// pokeWords with an event waiting, or a run past the end of the segment, where the offset
// wraps as REP MOVSW's DI does.
[[gnu::noinline, gnu::cold]] void pokeWordsInTurn(uint16_t segment, uint16_t offset, const uint16_t* words,
                                                  uint16_t count)
{
    service();
    for (uint16_t i = 0; i < count; ++i)
        storeWord(linear(segment, static_cast<uint16_t>(offset + 2 * i)), words[i]);
}
}  // namespace
}  // namespace host

void pc::pokeWords(uint16_t segment, uint16_t offset, const uint16_t* words, uint16_t count)
{
    if (__builtin_expect(host::anyEvent != 0 || uint32_t{offset} + 2u * count > 0x10000u, 0))
        return host::pokeWordsInTurn(segment, offset, words, count);
    const uint32_t at = host::linear(segment, offset);
    host::noteStore(at);  // before the move, which then needs nothing kept across it
    host::copyCells(&host::memory[at], words, 2u * count);
}

// ---- Ports ----

uint8_t pc::inPort(uint16_t port)
{
    host::service();
    switch (port) {
    case 0x60: return host::machine.port60;
    case 0x61: return host::port61;
    case 0x3DA:
        host::crtStatus ^= 0x09;  // retrace comes and goes from one read to the next
        return host::crtStatus;
    case 0x20:
    case 0x21: return 0;
    default: return 0xFF;
    }
}

void pc::outPort(uint16_t port, uint8_t value)
{
    host::service();
    if (port == 0x61) host::port61 = value;
}


// ---- The clock and the equipment ----

uint32_t pc::timeOfDayTicks()
{
    host::service();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    const uint64_t seconds = uint64_t(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec;
    const uint64_t microseconds = seconds * 1000000 + now.tv_nsec / 1000;
    const uint64_t ticks = microseconds * 1193180 / (uint64_t{65536} * 1000000);
    return ticks > 0x1800AF ? 0x1800AF : static_cast<uint32_t>(ticks);
}

uint16_t pc::equipmentList()
{
    host::service();
    return host::equipmentWord();
}
