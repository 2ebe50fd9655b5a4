// What DOS answers for an error of the Linux system underneath it.
//
// A failing system call of the file layer becomes one of three DOS outcomes: the function fails
// with a DOS error code (carry set), DOS calls the critical-error handler (INT 24h) with a
// critical-error code, as it does when a device fails, or, for a write, the disk is full, which
// DOS reports as a write that took fewer bytes than offered and no error at all.
#pragma once

#include <stdint.h>

namespace host {

struct DosFailure {
    enum Kind : uint8_t {
        dosError,   // carry set, code in AX
        critical,   // INT 24h with this critical-error code in the low byte of DI
        diskFull,   // a write: short, no error; elsewhere answered as dosError with code
    };
    Kind kind;
    uint8_t code;

    friend bool operator==(DosFailure a, DosFailure b) { return a.kind == b.kind && a.code == b.code; }
};

// DOS error codes and critical-error codes the file layer answers with.
namespace dos {
inline constexpr uint8_t invalidFunction = 1, fileNotFound = 2, pathNotFound = 3,
                         tooManyOpenFiles = 4, accessDenied = 5, invalidHandle = 6,
                         insufficientMemory = 8, invalidAccessCode = 12, writeProtectError = 19,
                         driveNotReadyError = 21, generalFailure = 31, sharingViolation = 32,
                         failOnInt24 = 83;
}
namespace critical {
inline constexpr uint8_t writeProtected = 0, notReady = 2, writeFault = 10, generalFailure = 12;
}

// The answer for errno e.
DosFailure translateErrno(int e);

}  // namespace host
