// DOS's file functions over a backend's files: what one function's work on the medium gives, and
// what DOS does when that work meets a critical error. The files themselves are the backend's
// (the simulated PC's in-memory drives, the host's real directories), reached through the small
// interface at the end of this header; the file functions of platform/pc.h are the model's, the
// same on both: the call made known to the backend, the work done, a critical error raised
// through INT 24h and the handler's answer acted on, the answer made known.
#pragma once

#include <stdint.h>

#include "platform/numbers.h"
#include "platform/pc.h"

namespace model {

// What the work of one DOS file function gives: DOS's registers, or with critical >= 0 a critical
// error that DOS reports to the handler with the code in its low byte. ax then holds what a write
// did take before the failure. An error that the handler may not answer with ignore has
// failOnIgnore added to its code: DOS then takes an ignore for a fail. One met partway through
// the function has goOnIfIgnored added: on ignore DOS does the rest of the function past it (a
// write then stores nothing). (Kept in the one field, so that the answer of every call that gets
// through costs no more than its registers.)
struct FileAnswer {
    bool carry = false;
    uint16_t ax = 0;
    uint16_t dx = 0;
    int critical = -1;
};
inline constexpr int failOnIgnore = 0x100;
inline constexpr int goOnIfIgnored = 0x200;

// What DOS does when the handler answered ignore to an error the function could not get past:
// a write counts as done with what it took; any other function fails with the DOS error of the
// critical-error code.
pc::DosResult ignoredCriticalError(const FileAnswer& answer, bool isWrite);

// What DOS does next after the handler's answer to the critical error of an answer, which this
// raises through INT 24h: the work again (retry, at most three times after the first), the
// function's end as an ignore makes it, or a failure with error 83 (a fail, a retry past the
// last, an ignore of an error with failOnIgnore). An abort ends the program here.
enum class AfterCriticalError { retry, ignore, fail };
AfterCriticalError afterCriticalError(const FileAnswer& answer, unsigned attempt);

// One DOS file function: `work(pastError)` does it and gives a FileAnswer; a critical error goes
// through INT 24h and DOS acts on the handler's answer. On ignore of an error met partway
// through, the work is asked for the rest of the function (pastError), which may meet errors of
// its own. The work is called from this one place only, so that a call that meets no error
// costs no more than the work itself.
template <class Work>
pc::DosResult fileFunction(Work work, bool isWrite)
{
    bool pastError = false;
    for (unsigned attempt = 0;;) {
        const FileAnswer answer = work(pastError);
        if (answer.critical < 0) return pc::DosResult{answer.carry, answer.ax, answer.dx};
        switch (afterCriticalError(answer, attempt)) {
        case AfterCriticalError::retry: ++attempt; continue;
        case AfterCriticalError::ignore:
            if (!(answer.critical & goOnIfIgnored)) return ignoredCriticalError(answer, isWrite);
            pastError = true;
            attempt = 0;
            continue;
        case AfterCriticalError::fail: break;
        }
        return pc::DosResult{true, pc::dosError::failOnInt24, 0};
    }
}

// ---- What each backend gives DOS ----

// A DOS function as the program called it: AH, and what the file functions take in the other
// registers (the path in DS:DX, the handle in BX, the count in CX, the access or origin in AL).
struct DosRequest {
    uint8_t function;
    const char* path = nullptr;
    uint16_t handle = 0;
    uint16_t count = 0;
    uint8_t al = 0;
};

// Every DOS function the model answers passes here first; what it gives comes back with the
// answer of a file function. A write, the fill's call thousands of times a second, is answered
// through a hook of its own, so that a backend's hook for it serves that one call.
unsigned dosCallBegins(const DosRequest& request);
void dosCallEnds(unsigned begun, const DosRequest& request, const pc::DosResult& result);
void dosWriteEnds(unsigned begun, const DosRequest& request, const pc::DosResult& result);

// The work of the file functions on the backend's files. pastError: the handler answered ignore
// to a critical error met partway through, and DOS does the rest of the function.
namespace files {
FileAnswer create(const char* path, uint16_t attributes, bool pastError);
FileAnswer open(const char* path, uint8_t access, bool pastError);
FileAnswer close(uint16_t handle, bool pastError);
FileAnswer write(uint16_t handle, const uint8_t* bytes, uint16_t count, bool pastError);
FileAnswer movePointer(uint16_t handle, uint8_t origin, uint32_t offset, bool pastError);
}  // namespace files

// The end of the program through DOS (4Ch or 00h, with its return code), and when the
// critical-error handler answered abort.
[[noreturn]] void endProgram(uint8_t function, uint8_t returnCode);
[[noreturn]] void abortProgram();

}  // namespace model
