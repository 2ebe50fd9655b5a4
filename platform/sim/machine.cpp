// The simulated PC as the tests see it: setting it up, running the program, reading back.
#include "platform/sim/machine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/numbers.h"
#include "platform/sim/state.h"
#include "platform/model/characters.h"
#include "runtime/program.h"

namespace sim {

namespace {

// The machines alive, the newest last: the pc:: functions act on the newest, or on the one whose
// run() or call() is under way.
std::vector<Machine*> liveMachines;
// Always changed together with `active`, the state the pc:: services work on. Null only while no
// machine exists.
Machine* currentMachine = nullptr;

// Makes a machine the one the pc:: functions act on, for the time of a run or call.
struct Acting {
    // The saved pointers are read again after endRun() may have jumped back into run() or call(),
    // so they are volatile: they stay in memory, where the jump cannot disturb them.
    Machine* volatile machine;
    State* volatile state;
    Acting(Machine* m, State* s) : machine(currentMachine), state(active)
    {
        currentMachine = m;
        active = s;
    }
    // Called by hand on the path that a normal return and a jump from endRun() share. Nested runs
    // and calls must restore in reverse order, the inner one first.
    void restore()
    {
        currentMachine = machine;
        active = state;
    }
};

// The program segment prefix and the environment block, as DOS builds them when it loads the
// program.
void layoutProgram(State& s)
{
    // A raw block wins over the list of entries.
    if (s.environmentBlock) s.pc.layOutProgramWithBlock(*s.environmentBlock);
    else s.pc.layOutProgram(s.environment);
}

// Clears what a run records and puts processor, coprocessor and memory block at their start
// values. What a test has set up stays: files, drives, faults, scripted keys and actions. Key-wait
// actions already used stay used, since their index is not reset.
void resetRun(State& s)
{
    s.dosCalls.clear();
    // Faults and DOS actions are keyed to these counts, so occurrence 1 means the first call of
    // each new run.
    s.callCounts.fill(0);
    s.portWrites.clear();
    s.pc.palettes.clear();
    s.snowUnsafe = 0;
    s.pc.biosBreaks = 0;
    s.pc.defaultCalls.fill(0);
    s.fpuLoads.clear();
    s.stdoutBytes = 0;
    s.handles.clear();
    s.hung = false;
    s.ended = false;
    s.returnCode = 0;
    s.endFunction = 0;
    s.pc.interruptsEnabled = true;
    s.emptyPolls = 0;
    s.retraceEdge = false;
    // No cell has this number: a cell is an address shifted right by one, so it cannot exceed
    // 0x7FFFFFFF.
    s.edgeCell = 0xFFFFFFFF;
    s.pc.blockParagraphs = s.pc.freeParagraphs;
    s.pc.criticalAnswer = 0;
    // The x87's state after FNINIT: all exceptions masked, 64-bit precision, round to nearest.
    s.pc.fpuControl = 0x037F;
    s.fpuStatus = 0;
    // Two bits for each of the eight registers, all set: every register is empty.
    s.fpuTag = 0xFFFF;
    s.fpuOpcode = 0;
    // Memory that DOS hands over is not cleared.
    memset(s.textStore.data(), 0xA5, s.textStore.size());
    s.pc.textStore = {s.textStore.data(), s.textStoreSize};
    layoutProgram(s);
}

// The host's x87 unit rounds and keeps precision as the coprocessor model is set.
void applyModelControl(const State& s)
{
    // Cleared first, because a flag still pending would trap at a later x87 instruction once its
    // mask is lifted.
    model::x87::clearExceptions();
    model::x87::follow(s.pc.fpuControl);
}

// The host's own control word again after a run or a call.
void restoreHostControl(uint16_t control)
{
    model::x87::clearExceptions();
    model::x87::loadControl(control);
}

// A character that code page 866 lacks becomes a question mark, so each code point still fills
// exactly one cell.
uint8_t toCp866(uint32_t codePoint)
{
    const int byte = model::cp866Of(codePoint);
    return byte < 0 ? '?' : static_cast<uint8_t>(byte);
}

// A cell's character as the row reads back: a NUL shows as a blank.
void appendUtf8(std::string& out, uint8_t byte) { model::appendUtf8(out, byte == 0 ? ' ' : byte); }

}  // namespace

Machine::Machine() : state_(new State)
{
    State& s = *state_;
    // Set before powerOn(), because model::current() and the model's hooks find their machine
    // through the active state.
    active = state_;
    currentMachine = this;
    liveMachines.push_back(this);
    s.pc.powerOn(pc::videoMode::text80);
    resetRun(s);
}

Machine::~Machine()
{
    for (size_t i = 0; i < liveMachines.size(); ++i)
        if (liveMachines[i] == this) liveMachines.erase(liveMachines.begin() + static_cast<long>(i));
    // Runs after the erase above, so back() is the newest machine left. Destroying a machine that
    // is not current changes nothing for the others.
    if (currentMachine == this) {
        currentMachine = liveMachines.empty() ? nullptr : liveMachines.back();
        active = currentMachine ? currentMachine->state_ : nullptr;
    }
    delete state_;
}

Machine& Machine::current()
{
    if (!currentMachine) {
        fprintf(stderr, "sim: no Machine exists\n");
        abort();
    }
    return *currentMachine;
}

// ---- Setting up ----

Machine& Machine::adapter(Adapter a)
{
    // The mode changes only when the new adapter cannot show the present one: a monochrome adapter
    // forces the mono mode, and a colour adapter leaves it for 80-column text. Otherwise the mode
    // and the screen stay as they are.
    model::Pc& m = state_->pc;
    m.adapter = a;
    const uint8_t mode = m.bdaByte(pc::bda::videoMode);
    const bool monoOnly = a == Adapter::mda || a == Adapter::egaMono;
    if (monoOnly && mode != pc::videoMode::mono) m.setVideoMode(pc::videoMode::mono);
    if ((a == Adapter::cga || a == Adapter::mcga || a == Adapter::egaColour) && mode == pc::videoMode::mono)
        m.setVideoMode(pc::videoMode::text80);
    return *this;
}

Machine& Machine::videoMode(uint8_t mode)
{
    state_->pc.setVideoMode(mode);
    return *this;
}

Machine& Machine::videoMemoryKB(unsigned kb)
{
    model::Pc& m = state_->pc;
    m.videoKB = kb;
    // The geometry depends on both mode and memory size, so it is worked out again here without
    // setting the mode anew.
    m.geometry = model::geometryOf(m.bdaByte(pc::bda::videoMode), kb);
    return *this;
}

Machine& Machine::displayPage(uint8_t page)
{
    // Only the low three bits count: page 9 selects page 1.
    state_->pc.bdaByte(pc::bda::activePage) = page & 7;
    state_->pc.writeBdaVideo();
    return *this;
}

Machine& Machine::cursorAt(int row, int column)
{
    model::Pc& m = state_->pc;
    // Tests count rows and columns from 1, the BIOS from 0.
    m.setCursor(m.bdaByte(pc::bda::activePage), static_cast<uint8_t>(row - 1), static_cast<uint8_t>(column - 1));
    return *this;
}

Machine& Machine::cursorShape(uint16_t shape)
{
    state_->pc.setBdaWord(pc::bda::cursorShape, shape);
    return *this;
}

// Puts text straight into video memory or pixels, so it neither counts as a snow-unsafe store nor
// moves the cursor. Text wraps at the last column and is cut off below the last row; nothing
// scrolls.
Machine& Machine::screenText(int row, int column, std::string_view utf8)
{
    model::Pc& m = state_->pc;
    const model::Geometry& g = m.geometry;
    int r = row - 1;
    int c = column - 1;
    for (size_t i = 0; i < utf8.size();) {
        const model::Utf8Character character = model::utf8CharacterAt(utf8, i);
        // Length 0 marks bytes that do not decode. Stepping over one byte keeps the loop moving,
        // and that byte shows as a question mark.
        i += character.length ? character.length : 1;
        if (r >= g.rows) break;
        const uint8_t b = character.length ? toCp866(character.codePoint) : '?';
        if (g.graphics) {
            m.drawCharacter(r, c, b, g.colourMask);
        } else if (r >= 0 && c >= 0) {
            // Two bytes a cell, character then attribute. Row 2, column 3 on an 80-column screen
            // is r = 1, c = 2, so the offset in the page is 2 * (80 + 2) = 164.
            const uint32_t a = m.pageBase(m.bdaByte(pc::bda::activePage)) + 2 * (r * g.columns + c);
            m.memory[a] = b;
            m.memory[a + 1] = 0x07;
        }
        if (++c >= g.columns) {
            c = 0;
            ++r;
        }
    }
    return *this;
}

Machine& Machine::type(std::string_view ascii)
{
    // Keys queue in the script, and only as many as the BIOS buffer accepts move on at once. The
    // keyboard services refill the buffer from the rest as the program takes keys.
    for (char c : ascii) state_->script.push_back(model::keyCodeForAscii(static_cast<uint8_t>(c)));
    refillKeyBuffer(*state_);
    return *this;
}

Machine& Machine::key(uint16_t code)
{
    state_->script.push_back(code);
    refillKeyBuffer(*state_);
    return *this;
}

Machine& Machine::ticks(uint32_t count)
{
    // Low word first, the order in which timeOfDayTicks() puts the four bytes together.
    state_->pc.setBdaWord(pc::bda::ticks, static_cast<uint16_t>(count));
    state_->pc.setBdaWord(pc::bda::ticks + 2, static_cast<uint16_t>(count >> 16));
    return *this;
}

Machine& Machine::environment(std::vector<std::string> entries)
{
    state_->environment = std::move(entries);
    // Dropped because layoutProgram() would otherwise prefer the old block to these entries.
    state_->environmentBlock.reset();
    layoutProgram(*state_);
    return *this;
}

Machine& Machine::environmentBlock(std::vector<uint8_t> bytes)
{
    state_->environmentBlock = std::move(bytes);
    layoutProgram(*state_);
    return *this;
}

Machine& Machine::dosVersion(uint8_t major, uint8_t minor)
{
    state_->pc.version = {major, minor};
    return *this;
}

Machine& Machine::coprocessor(bool present)
{
    state_->pc.fpuPresent = present;
    return *this;
}

Machine& Machine::processor8086(bool is8086)
{
    state_->pc.is8086 = is8086;
    return *this;
}

Machine& Machine::equipment(uint16_t word)
{
    // Kept in two places: equipmentList() answers with the stored word instead of deriving one,
    // and a program that reads the BIOS data area finds the same value.
    state_->equipment = word;
    state_->pc.setBdaWord(pc::bda::equipment, word);
    return *this;
}

Machine& Machine::freeParagraphs(uint16_t paragraphs)
{
    state_->pc.freeParagraphs = paragraphs;
    // Set here too, because call() does not go through resetRun().
    state_->pc.blockParagraphs = paragraphs;
    return *this;
}

Machine& Machine::textStoreBytes(uint32_t bytes)
{
    state_->textStoreSize = bytes > 65536 ? 65536 : bytes;
    state_->pc.textStore = {state_->textStore.data(), state_->textStoreSize};
    return *this;
}

Machine& Machine::programParagraphs(uint16_t paragraphs)
{
    state_->pc.neededParagraphs = paragraphs;
    return *this;
}

Machine& Machine::drive(char letter, uint64_t capacity)
{
    const char l = static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
    if (l < 'A' || l > 'Z') return *this;
    state_->drives[l - 'A'].present = true;
    state_->drives[l - 'A'].capacity = capacity;
    return *this;
}

namespace {
// Marks the drive as present, so a test can protect a drive or make it not ready without calling
// drive() first. Gives null for anything but a letter.
Drive* driveFor(State& s, char letter)
{
    const char l = static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
    if (l < 'A' || l > 'Z') return nullptr;
    Drive& d = s.drives[l - 'A'];
    d.present = true;
    return &d;
}
}  // namespace

Machine& Machine::writeProtected(char letter, bool on)
{
    if (Drive* d = driveFor(*state_, letter)) d->writeProtected = on;
    return *this;
}

Machine& Machine::notReady(char letter, bool on)
{
    if (Drive* d = driveFor(*state_, letter)) d->notReady = on;
    return *this;
}

Machine& Machine::file(std::string_view dosPath, std::vector<uint8_t> bytes, bool readOnly)
{
    State& s = *state_;
    bool valid;
    const std::string key = normalisePath(dosPath, &valid);
    if (!valid) return *this;
    Drive& d = s.drives[key[0] - 'A'];
    // Only a drive not yet present gets this huge capacity; one set up earlier keeps its own. The
    // file is stored without a check for room, but its size counts against later writes.
    if (!d.present) {
        d.present = true;
        d.capacity = uint64_t{1} << 40;
    }
    s.files[key] = FileData{std::move(bytes), readOnly};
    return *this;
}

Machine& Machine::fault(Fault f)
{
    // If two faults name the same function and occurrence, the one added first is used.
    state_->faults.push_back(f);
    return *this;
}

Machine& Machine::freeHandles(unsigned count)
{
    state_->handles.limit = count;
    return *this;
}

Machine& Machine::onDosCall(uint8_t function, unsigned occurrence, std::function<void()> action)
{
    state_->dosActions.push_back(DosAction{function, occurrence, std::move(action)});
    return *this;
}

Machine& Machine::onKeyWait(std::function<void()> action)
{
    // Each wait for a key uses up one action, in the order added. A wait that finds none left ends
    // the run as hung.
    state_->keyWaitActions.push_back(std::move(action));
    return *this;
}

Machine& Machine::onClockRead(std::function<void()> action)
{
    // There is one slot, and the action runs once. It runs before the ticks are read, so a ticks()
    // inside it already shows in that reading, and it may set the next action itself.
    state_->clockReadAction = std::move(action);
    return *this;
}

// ---- Events ----

void Machine::pressKey(uint8_t scanCode, uint8_t shiftState, uint8_t character)
{
    State& s = *state_;
    s.pc.bdaByte(pc::bda::shiftState) = shiftState;
    // A change in this count is how the code below learns that the key was taken as Ctrl+Break.
    const unsigned breaks = s.pc.biosBreaks;
    s.pc.pressKey(scanCode, character != 0, static_cast<uint16_t>(scanCode << 8 | character));
    if (s.pc.biosBreaks != breaks) s.script.clear();  // the BIOS empties its buffer at Ctrl+Break
}

void Machine::pressCtrlBreak() { pressKey(pc::scan::scrollLock, pc::shift::ctrl); }

void Machine::arithmeticException(uint16_t status, uint16_t opcode)
{
    State& s = *state_;
    // Stored before the interrupt, since its handler reads them through fpuChipStatus() and
    // fpuChipEnvironment().
    s.fpuStatus = status;
    s.fpuOpcode = opcode;
    s.pc.interrupt(pc::vector::nmi);
}

void Machine::interrupt(uint8_t number) { state_->pc.interrupt(number); }

// ---- Running ----

int Machine::run()
{
    State& s = *state_;
    Acting acting(this, state_);
    resetRun(s);
    applyModelControl(s);
    const volatile uint16_t host = model::x87::controlWord();
    void* outer[5];
    // An action may start another run or call on this machine, which overwrites the jump buffer.
    // The outer target is kept here and put back below, so that a later endRun() still finds it.
    memcpy(outer, s.jump, sizeof outer);
    ++s.jumpDepth;
    // Gives 0 at first and starts the program; endRun() comes back here with 1. Either way the
    // lines below undo the setup. The jump runs no destructors in the frames it leaves.
    if (__builtin_setjmp(s.jump) == 0) rt::startUp();
    --s.jumpDepth;
    memcpy(s.jump, outer, sizeof outer);
    restoreHostControl(host);
    acting.restore();
    // A DOS return code is one byte, so -1 cannot be mistaken for one. A startUp() that simply
    // returns gives 0.
    return s.hung ? -1 : s.returnCode;
}

Outcome Machine::call(const std::function<void()>& piece)
{
    State& s = *state_;
    Acting acting(this, state_);
    // Only the outcome is reset. Call records, function counts, open handles and memory carry over
    // from one call to the next, unlike in run().
    s.hung = false;
    s.ended = false;
    s.returnCode = 0;
    s.emptyPolls = 0;
    applyModelControl(s);
    const volatile uint16_t host = model::x87::controlWord();
    void* outer[5];
    memcpy(outer, s.jump, sizeof outer);
    ++s.jumpDepth;
    if (__builtin_setjmp(s.jump) == 0) piece();
    --s.jumpDepth;
    memcpy(s.jump, outer, sizeof outer);
    restoreHostControl(host);
    acting.restore();
    // A hung piece reports not ended and code 0; hung() tells it from one that returned.
    return {s.ended, s.ended ? s.returnCode : 0};
}

// ---- Reading back ----

std::string Machine::rowRaw(int row) const
{
    std::string out;
    uint8_t c, a;
    // cellAt() ends the loop by failing past the last column. The result is UTF-8, so it can hold
    // more bytes than the row has columns.
    for (int column = 0; state_->pc.cellAt(row - 1, column, &c, &a); ++column) appendUtf8(out, c);
    return out;
}

std::string Machine::row(int row) const
{
    std::string out = rowRaw(row);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

uint8_t Machine::character(int row, int column) const
{
    uint8_t c = 0, a = 0;
    state_->pc.cellAt(row - 1, column - 1, &c, &a);
    // The raw code page 866 byte: a NUL cell gives 0 here, though row() shows a blank.
    return c;
}

uint8_t Machine::attribute(int row, int column) const
{
    uint8_t c = 0, a = 0;
    state_->pc.cellAt(row - 1, column - 1, &c, &a);
    return a;
}

int Machine::cursorRow() const
{
    const model::Pc& m = state_->pc;
    // Each page has one word, row in the high byte and column in the low: 0x184F reads back as row
    // 25, column 80.
    return (m.bdaWord(static_cast<uint16_t>(pc::bda::cursors + 2 * m.bdaByte(pc::bda::activePage))) >> 8) + 1;
}

int Machine::cursorColumn() const
{
    const model::Pc& m = state_->pc;
    return (m.bdaWord(static_cast<uint16_t>(pc::bda::cursors + 2 * m.bdaByte(pc::bda::activePage))) & 0xFF) + 1;
}

uint16_t Machine::biosCursorShape() const { return state_->pc.bdaWord(pc::bda::cursorShape); }

uint8_t Machine::pixel(int x, int y) const
{
    const model::Pc& m = state_->pc;
    const model::Geometry& g = m.geometry;
    // Pixels count from 0, unlike rows and columns. A text mode or a point outside the picture
    // gives 0, the same as a pixel of colour 0.
    if (!g.graphics || x < 0 || y < 0 || x >= g.width || y >= g.height) return 0;
    return m.pixels[static_cast<size_t>(y) * g.width + x];
}

std::vector<std::vector<uint8_t>> Machine::paletteWrites() const { return state_->pc.palettes; }

std::vector<uint8_t> Machine::fileBytes(std::string_view dosPath) const
{
    const auto found = state_->files.find(normalisePath(dosPath, nullptr));
    // A missing file and an empty one both give no bytes; fileExists() tells them apart.
    return found == state_->files.end() ? std::vector<uint8_t>{} : found->second.bytes;
}

bool Machine::fileExists(std::string_view dosPath) const
{
    return state_->files.count(normalisePath(dosPath, nullptr)) != 0;
}

const std::vector<DosCall>& Machine::dosCalls() const { return state_->dosCalls; }

unsigned Machine::openHandles() const { return state_->handles.openCount(); }

pc::FarPointer Machine::vector(uint8_t number) const
{
    return state_->pc.vector(number);
}

std::vector<std::pair<uint16_t, uint8_t>> Machine::portWrites() const { return state_->portWrites; }

// Counts scripted keys that have not yet reached the BIOS buffer as well.
bool Machine::keyWaiting() const { return state_->pc.keyBuffered() || !state_->script.empty(); }

uint32_t Machine::stdoutBytes() const { return state_->stdoutBytes; }

uint8_t Machine::currentVideoMode() const { return state_->pc.bdaByte(pc::bda::videoMode); }

uint8_t Machine::currentPage() const { return state_->pc.bdaByte(pc::bda::activePage); }

bool Machine::hung() const { return state_->hung; }

unsigned Machine::biosBreaks() const { return state_->pc.biosBreaks; }

unsigned Machine::snowUnsafeStores() const { return state_->snowUnsafe; }

unsigned Machine::defaultHandlerCalls(uint8_t number) const { return state_->pc.defaultCalls[number]; }

uint8_t Machine::lastCriticalErrorAnswer() const { return state_->pc.criticalAnswer; }

uint16_t Machine::fpuControlWord() const { return state_->pc.fpuControl; }

const std::vector<uint16_t>& Machine::fpuControlLoads() const { return state_->fpuLoads; }

uint16_t Machine::fpuStatusWord() const { return state_->fpuStatus; }

uint16_t Machine::memoryBlockParagraphs() const { return state_->pc.blockParagraphs; }

uint8_t Machine::timerMode(int channel) const { return state_->timer[channel % 3].control; }

// A count written as 0 reads back as 65536.
uint32_t Machine::timerReload(int channel) const { return state_->timer[channel % 3].reload; }

uint8_t Machine::port61() const { return state_->port61; }

uint8_t Machine::endingFunction() const
{
    // Set by endProgram() alone, so 0 means either function 00h or no ending through a DOS
    // function, as after a hang or an abort.
    return state_->endFunction;
}

}  // namespace sim
