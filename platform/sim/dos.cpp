// The simulated MS-DOS, interrupt 21h: files on drives of a given capacity and the end of the
// program.
//
// The calls of the file functions are recorded as DOS received them. Every function is counted,
// so that faults and test actions are keyed to the n-th call of a function within the run.
#include <string.h>

#include "platform/pc.h"
#include "platform/sim/state.h"

namespace sim {

namespace {

constexpr uint16_t failOnCritical = pc::dosError::failOnInt24;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The drive a path names: 'A' to 'Z', or 0 when the letter names no drive at all.
char driveOf(std::string_view path)
{
    const char letter = path.size() >= 2 && path[1] == ':' ? upper(path[0]) : 'C';
    return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

constexpr size_t notRecorded = ~size_t{0};

// The file functions, which the record of calls holds; the others are counted only.
bool fileFunction(uint8_t function)
{
    using namespace pc::dosFunction;
    return function == create || function == open || function == close || function == write ||
           function == movePointer;
}

// Starts a call: records it and runs the actions keyed to it. Gives the record's index.
size_t begin(uint8_t function, std::string_view path, uint16_t handle, uint16_t count, uint8_t al)
{
    State& s = S();
    activity();
    size_t index = notRecorded;
    if (fileFunction(function)) {
        s.dosCalls.push_back(DosCall{function, std::string(path), handle, count, al, {}});
        index = s.dosCalls.size() - 1;
    }
    const unsigned n = ++s.callCounts[function];
    for (size_t i = 0; i < s.dosActions.size(); ++i)
        if (s.dosActions[i].function == function && s.dosActions[i].occurrence == n) s.dosActions[i].action();
    return index;
}

pc::DosResult finish(size_t index, pc::DosResult result)
{
    if (index != notRecorded) S().dosCalls[index].result = result;
    return result;
}

pc::DosResult failure(size_t index, uint16_t code) { return finish(index, {true, code, 0}); }

const Fault* faultFor(uint8_t function)
{
    State& s = S();
    const unsigned n = s.callCounts[function];
    for (const Fault& f : s.faults)
        if (f.function == function && f.occurrence == n) return &f;
    return nullptr;
}

// Applies an injected fault. Gives true with *result set when the call ends there; sets
// *quiet when DOS goes on but, for a write, stores nothing.
bool applyFault(uint8_t function, size_t index, pc::DosResult* result, bool* quiet)
{
    const Fault* f = faultFor(function);
    if (!f) return false;
    if (f->dosError) {
        *result = failure(index, *f->dosError);
        return true;
    }
    if (f->criticalError) {
        const bool fail = f->failAfterCritical;
        S().pc.criticalError(*f->criticalError);
        if (fail) {
            *result = failure(index, failOnCritical);
            return true;
        }
        *quiet = true;
    }
    return false;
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

}  // namespace sim

// The DOS functions the model answers are counted and run their actions like the others.
void model::beforeDosCall(uint8_t function) { sim::begin(function, {}, 0, 0, 0); }

using namespace sim;

namespace pc {

namespace {

// Checks the drive of a path for open and create: error 3 for a drive that does not exist, the
// critical error of a drive that is not ready. Gives true with *result set when the call ends.
bool driveFails(const char* path, size_t index, DosResult* result)
{
    State& s = S();
    const char letter = driveOf(path);
    if (!letter || !s.drives[letter - 'A'].present) {
        *result = failure(index, dosError::pathNotFound);
        return true;
    }
    if (s.drives[letter - 'A'].notReady) {
        S().pc.criticalError(criticalError::notReady);
        *result = failure(index, failOnCritical);
        return true;
    }
    return false;
}

}  // namespace

DosResult dosCreate(const char* path, uint16_t attributes)
{
    const size_t index = begin(dosFunction::create, path, 0, 0, 0);
    DosResult r;
    bool quiet = false;
    if (applyFault(dosFunction::create, index, &r, &quiet)) return r;
    if (driveFails(path, index, &r)) return r;
    State& s = S();
    if (s.drives[driveOf(path) - 'A'].writeProtected) {
        S().pc.criticalError(criticalError::writeProtected);
        return failure(index, failOnCritical);
    }
    bool valid;
    const std::string key = normalisePath(path, &valid);
    if (!valid) return failure(index, dosError::pathNotFound);
    auto found = s.files.find(key);
    if (found != s.files.end() && found->second.readOnly) return failure(index, dosError::accessDenied);
    const uint16_t handle = s.handles.open(OpenFile{key, 0});
    if (!handle) return failure(index, dosError::tooManyOpenFiles);
    FileData& file = s.files[key];
    file.bytes.clear();
    file.readOnly = (attributes & 0x01) != 0;
    return finish(index, {false, handle, 0});
}

DosResult dosOpen(const char* path, uint8_t access)
{
    const size_t index = begin(dosFunction::open, path, 0, 0, access);
    DosResult r;
    bool quiet = false;
    if (applyFault(dosFunction::open, index, &r, &quiet)) return r;
    if (driveFails(path, index, &r)) return r;
    State& s = S();
    bool valid;
    const std::string key = normalisePath(path, &valid);
    if (!valid) return failure(index, dosError::pathNotFound);
    auto found = s.files.find(key);
    if (found == s.files.end()) return failure(index, dosError::fileNotFound);
    if ((access & 0x07) > 2) return failure(index, dosError::invalidAccessCode);
    if (found->second.readOnly && (access & 0x03) != 0) return failure(index, dosError::accessDenied);
    const uint16_t handle = s.handles.open(OpenFile{key, 0});
    if (!handle) return failure(index, dosError::tooManyOpenFiles);
    return finish(index, {false, handle, 0});
}

DosResult dosClose(uint16_t handle)
{
    const size_t index = begin(dosFunction::close, {}, handle, 0, 0);
    DosResult r;
    bool quiet = false;
    if (applyFault(dosFunction::close, index, &r, &quiet)) return r;
    if (Handles::standardDevice(handle)) return finish(index, {false, 0, 0});
    OpenFile* f = fileHandle(handle);
    if (!f) return failure(index, dosError::invalidHandle);
    S().handles.close(handle);
    return finish(index, {false, 0, 0});
}

DosResult dosWrite(uint16_t handle, const uint8_t* bytes, uint16_t count)
{
    const size_t index = begin(dosFunction::write, {}, handle, count, 0);
    DosResult r;
    bool quiet = false;
    if (applyFault(dosFunction::write, index, &r, &quiet)) return r;
    State& s = S();
    if (Handles::standardDevice(handle)) {
        if (handle == 1) s.stdoutBytes += count;
        return finish(index, {false, count, 0});
    }
    OpenFile* f = fileHandle(handle);
    if (!f) return failure(index, dosError::invalidHandle);
    const Drive& drive = s.drives[f->key[0] - 'A'];
    if (drive.notReady) {
        S().pc.criticalError(criticalError::notReady);
        return failure(index, failOnCritical);
    }
    if (drive.writeProtected) {
        // The handler answers ignore; DOS reports the write as done, but the medium took nothing.
        S().pc.criticalError(criticalError::writeProtected);
        return finish(index, {false, count, 0});
    }
    if (quiet) return finish(index, {false, count, 0});
    f = fileHandle(handle);  // a critical-error handler or an action may have changed the table
    if (!f) return failure(index, dosError::invalidHandle);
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
        return finish(index, {false, 0, 0});
    }
    uint64_t end = position + count;
    if (end > size && end - size > room) end = size + room;  // the disk is full: what fits
    const uint16_t written = end > position ? static_cast<uint16_t>(end - position) : 0;
    if (written) {
        if (end > size) file.bytes.resize(end);
        memcpy(file.bytes.data() + position, bytes, written);
        f->position = static_cast<uint32_t>(end);
    }
    return finish(index, {false, written, 0});
}

DosResult dosMoveFilePointer(uint16_t handle, uint8_t origin, uint32_t offset)
{
    const size_t index = begin(dosFunction::movePointer, {}, handle, 0, origin);
    DosResult r;
    bool quiet = false;
    if (applyFault(dosFunction::movePointer, index, &r, &quiet)) return r;
    if (Handles::standardDevice(handle)) return finish(index, {false, 0, 0});
    OpenFile* f = fileHandle(handle);
    if (!f) return failure(index, dosError::invalidHandle);
    uint32_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = f->position; break;
    case 2: base = static_cast<uint32_t>(S().files[f->key].bytes.size()); break;
    default: return failure(index, dosError::invalidFunction);
    }
    f->position = base + offset;
    return finish(index, {false, static_cast<uint16_t>(f->position), static_cast<uint16_t>(f->position >> 16)});
}

void dosExit(uint8_t returnCode)
{
    const size_t index = begin(dosFunction::exit, {}, 0, 0, returnCode);
    finish(index, {false, 0, 0});
    S().endFunction = dosFunction::exit;
    endRun(false, returnCode);
}

void dosTerminate()
{
    const size_t index = begin(dosFunction::terminate, {}, 0, 0, 0);
    finish(index, {false, 0, 0});
    S().endFunction = dosFunction::terminate;
    endRun(false, 0);
}

}  // namespace pc
