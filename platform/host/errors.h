// What DOS answers for an error of the Linux system underneath it.
//
// A failing system call of the file layer becomes one of three DOS outcomes: the function fails
// with a DOS error code (carry set), DOS calls the critical-error handler (INT 24h) with a
// critical-error code, as it does when a device fails, or, for a write, the disk is full, which
// DOS reports as a write that took fewer bytes than offered and no error at all.
#pragma once

#include <stdint.h>

#include "platform/numbers.h"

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
namespace dos = pc::dosError;
namespace critical = pc::criticalError;

// The answer for errno e.
DosFailure translateErrno(int e);

}  // namespace host
