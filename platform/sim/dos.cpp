// The simulated DOS's files: drives of a given capacity in memory, on which the model's file
// functions (platform/model/files.h) do their work, faults injected into the n-th call of a
// function, and the end of the program.
//
// The calls of the file functions are recorded as DOS received them. Every function is counted,
// so that faults and test actions are keyed to the n-th call of a function within the run.
#include <string.h>

#include "platform/model/files.h"
#include "platform/pc.h"
#include "platform/sim/state.h"

namespace sim {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The drive a path names: 'A' to 'Z', or 0 when the letter names no drive at all.
char driveOf(std::string_view path)
{
    const char letter = path.size() >= 2 && path[1] == ':' ? upper(path[0]) : 'C';
    return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

constexpr unsigned notRecorded = ~0u;

// The file functions, which the record of calls holds; the others are counted only.
bool fileFunction(uint8_t function)
{
    using namespace pc::dosFunction;
    return function == create || function == open || function == close || function == write ||
           function == movePointer;
}

// Starts a call: records it and runs the actions keyed to it. Gives the record's index.
unsigned begin(uint8_t function, std::string_view path, uint16_t handle, uint16_t count, uint8_t al)
{
    State& s = S();
    activity();
    unsigned index = notRecorded;
    if (fileFunction(function)) {
        s.dosCalls.push_back(DosCall{function, std::string(path), handle, count, al, {}});
        index = static_cast<unsigned>(s.dosCalls.size() - 1);
    }
    const unsigned n = ++s.callCounts[function];
    for (size_t i = 0; i < s.dosActions.size(); ++i)
        if (s.dosActions[i].function == function && s.dosActions[i].occurrence == n) s.dosActions[i].action();
    return index;
}

void finish(unsigned index, const pc::DosResult& result)
{
    if (index != notRecorded) S().dosCalls[index].result = result;
}

const Fault* faultFor(uint8_t function)
{
    State& s = S();
    const unsigned n = s.callCounts[function];
    for (const Fault& f : s.faults)
        if (f.function == function && f.occurrence == n) return &f;
    return nullptr;
}

model::FileAnswer done(pc::DosResult result) { return {result.carry, result.ax, result.dx}; }
model::FileAnswer failed(uint16_t code) { return {true, code, 0}; }

// A critical error that the handler may not ignore: DOS then reports a failure.
model::FileAnswer critical(uint8_t code)
{
    model::FileAnswer answer;
    answer.carry = true;
    answer.critical = code | model::failOnIgnore;
    return answer;
}

// The work of one file function of the simulated DOS: an injected fault first, then `work(quiet)`,
// the function itself. A DOS error ends the call; an injected critical error goes through INT 24h
// like any other, and on ignore DOS goes on with the function, where a write then stores nothing
// (quiet) but counts as done.
template <class Work>
model::FileAnswer faultOr(uint8_t function, bool pastError, Work work)
{
    const Fault* f = pastError ? nullptr : faultFor(function);
    if (!f || (!f->dosError && !f->criticalError)) return work(pastError);
    if (f->dosError) return failed(*f->dosError);
    model::FileAnswer met;
    met.critical = *f->criticalError | (f->failAfterCritical ? model::failOnIgnore : model::goOnIfIgnored);
    return met;
}

OpenFile* fileHandle(uint16_t handle) { return S().handles.find(handle); }

}  // namespace

std::string normalisePath(std::string_view path, bool* valid)
{
    const char drive = driveOf(path);
    std::string_view rest = path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
    std::string out;
    out += drive ? drive : '?';
    out += ":\\";
    bool separator = true;
    for (char c : rest) {
        if (c == '/' || c == '\\') {
            if (!separator) out += '\\';
            separator = true;
            continue;
        }
        separator = false;
        out += upper(c);
    }
    if (!out.empty() && out.back() == '\\' && out.size() > 3) out.pop_back();
    if (valid) *valid = drive != 0 && out.size() > 3;
    return out;
}

uint64_t driveUsed(const State& s, char letter)
{
    uint64_t used = 0;
    for (const auto& [key, file] : s.files)
        if (key[0] == letter) used += file.bytes.size();
    return used;
}

namespace {

// Checks the drive of a path for open and create: error 3 for a drive that does not exist, the
// critical error of a drive that is not ready. Gives true with *answer set when the call ends.
bool driveFails(const char* path, model::FileAnswer* answer)
{
    State& s = S();
    const char letter = driveOf(path);
    if (!letter || !s.drives[letter - 'A'].present) {
        *answer = failed(pc::dosError::pathNotFound);
        return true;
    }
    if (s.drives[letter - 'A'].notReady) {
        *answer = critical(pc::criticalError::notReady);
        return true;
    }
    return false;
}

model::FileAnswer create(const char* path, uint16_t attributes)
{
    model::FileAnswer answer;
    if (driveFails(path, &answer)) return answer;
    State& s = S();
    if (s.drives[driveOf(path) - 'A'].writeProtected) return critical(pc::criticalError::writeProtected);
    bool valid;
    const std::string key = normalisePath(path, &valid);
    if (!valid) return failed(pc::dosError::pathNotFound);
    auto found = s.files.find(key);
    if (found != s.files.end() && found->second.readOnly) return failed(pc::dosError::accessDenied);
    const uint16_t handle = s.handles.open(OpenFile{key, 0});
    if (!handle) return failed(pc::dosError::tooManyOpenFiles);
    FileData& file = s.files[key];
    file.bytes.clear();
    file.readOnly = (attributes & 0x01) != 0;
    return done({false, handle, 0});
}

model::FileAnswer open(const char* path, uint8_t access)
{
    model::FileAnswer answer;
    if (driveFails(path, &answer)) return answer;
    State& s = S();
    bool valid;
    const std::string key = normalisePath(path, &valid);
    if (!valid) return failed(pc::dosError::pathNotFound);
    auto found = s.files.find(key);
    if (found == s.files.end()) return failed(pc::dosError::fileNotFound);
    if ((access & 0x07) > 2) return failed(pc::dosError::invalidAccessCode);
    if (found->second.readOnly && (access & 0x03) != 0) return failed(pc::dosError::accessDenied);
    const uint16_t handle = s.handles.open(OpenFile{key, 0});
    if (!handle) return failed(pc::dosError::tooManyOpenFiles);
    return done({false, handle, 0});
}

model::FileAnswer close(uint16_t handle)
{
    if (!fileHandle(handle)) return failed(pc::dosError::invalidHandle);
    S().handles.close(handle);
    return {};
}

// A write; quiet: DOS counts it as done, but the medium takes nothing.
model::FileAnswer write(uint16_t handle, const uint8_t* bytes, uint16_t count, bool quiet)
{
    State& s = S();
    if (Handles::standardDevice(handle)) {
        if (handle == 1) s.stdoutBytes += count;
        return done({false, count, 0});
    }
    OpenFile* f = fileHandle(handle);
    if (!f) return failed(pc::dosError::invalidHandle);
    const Drive& drive = s.drives[f->key[0] - 'A'];
    if (drive.notReady) return critical(pc::criticalError::notReady);
    if (drive.writeProtected) {
        // The handler may answer ignore; DOS then reports the write as done, but the medium took
        // nothing.
        model::FileAnswer answer;
        answer.ax = count;
        answer.critical = pc::criticalError::writeProtected;
        return answer;
    }
    if (quiet) return done({false, count, 0});
    FileData& file = s.files[f->key];
    const uint64_t size = file.bytes.size();
    const uint64_t used = driveUsed(s, f->key[0]);
    const uint64_t room = drive.capacity > used ? drive.capacity - used : 0;
    const uint64_t position = f->position;
    if (count == 0) {
        // A write of no bytes sets the file's length to the pointer.
        uint64_t length = position;
        if (length > size + room) length = size + room;
        file.bytes.resize(length);
        return {};
    }
    uint64_t end = position + count;
    if (end > size && end - size > room) end = size + room;  // the disk is full: what fits
    const uint16_t written = end > position ? static_cast<uint16_t>(end - position) : 0;
    if (written) {
        if (end > size) file.bytes.resize(end);
        memcpy(file.bytes.data() + position, bytes, written);
        f->position = static_cast<uint32_t>(end);
    }
    return done({false, written, 0});
}

model::FileAnswer movePointer(uint16_t handle, uint8_t origin, uint32_t offset)
{
    OpenFile* f = fileHandle(handle);
    if (!f) return failed(pc::dosError::invalidHandle);
    uint32_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = f->position; break;
    case 2: base = static_cast<uint32_t>(S().files[f->key].bytes.size()); break;
    default: return failed(pc::dosError::invalidFunction);
    }
    f->position = base + offset;
    return done({false, static_cast<uint16_t>(f->position), static_cast<uint16_t>(f->position >> 16)});
}

}  // namespace
}  // namespace sim

// ---- What the model's DOS asks of the simulated PC ----

// Every DOS function is counted and runs its actions; the file functions are recorded with
// their answers.
unsigned model::dosCallBegins(const DosRequest& r)
{
    return sim::begin(r.function, r.path ? r.path : "", r.handle, r.count, r.al);
}
void model::dosCallEnds(unsigned begun, const DosRequest&, const pc::DosResult& result) { sim::finish(begun, result); }
void model::dosWriteEnds(unsigned begun, const DosRequest&, const pc::DosResult& result) { sim::finish(begun, result); }

model::FileAnswer model::files::create(const char* path, uint16_t attributes, bool pastError)
{
    return sim::faultOr(pc::dosFunction::create, pastError, [&](bool) { return sim::create(path, attributes); });
}

model::FileAnswer model::files::open(const char* path, uint8_t access, bool pastError)
{
    return sim::faultOr(pc::dosFunction::open, pastError, [&](bool) { return sim::open(path, access); });
}

model::FileAnswer model::files::close(uint16_t handle, bool pastError)
{
    return sim::faultOr(pc::dosFunction::close, pastError, [&](bool) { return sim::close(handle); });
}

model::FileAnswer model::files::write(uint16_t handle, const uint8_t* bytes, uint16_t count, bool pastError)
{
    return sim::faultOr(pc::dosFunction::write, pastError,
                        [&](bool quiet) { return sim::write(handle, bytes, count, quiet); });
}

model::FileAnswer model::files::movePointer(uint16_t handle, uint8_t origin, uint32_t offset, bool pastError)
{
    return sim::faultOr(pc::dosFunction::movePointer, pastError,
                        [&](bool) { return sim::movePointer(handle, origin, offset); });
}

// The end of the program through DOS: 4Ch or 00h, recorded like the file functions.
[[noreturn]] void model::endProgram(uint8_t function, uint8_t returnCode)
{
    sim::finish(sim::begin(function, {}, 0, 0, returnCode), {false, 0, 0});
    sim::S().endFunction = function;
    sim::endRun(false, returnCode);
}

// The critical-error handler answered abort: the run ends as DOS ends the program, with no
// function of the program's own.
[[noreturn]] void model::abortProgram() { sim::endRun(false, 0); }
