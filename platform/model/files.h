// DOS's file functions over a backend's files: what one function's work on the medium gives, and
// what DOS does when that work meets a critical error. The files themselves are the backend's
// (the simulated PC's in-memory drives, the host's real directories); DOS's handling of the
// error is the same on both: INT 24h through the vector chain, then the handler's answer acted on.
#pragma once

#include <stdint.h>

#include "platform/numbers.h"
#include "platform/pc.h"

namespace model {

// What the work of one DOS file function gives: DOS's registers, or with critical >= 0 a critical
// error that DOS reports to the handler with the code in its low byte. ax then holds what a write
// did take before the failure. An error that the handler may not answer with ignore has
// failOnIgnore added to its code: DOS then takes an ignore for a fail. (Kept in the one field,
// so that the answer of every call that gets through costs no more than its registers.)
struct FileAnswer {
    bool carry = false;
    uint16_t ax = 0;
    uint16_t dx = 0;
    int critical = -1;
};
inline constexpr int failOnIgnore = 0x100;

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

// One DOS file function: `work` does it and gives a FileAnswer; a critical error goes through
// INT 24h; on ignore, `ignored(answer)` gives what the function comes to.
template <class Work, class Ignored>
pc::DosResult fileFunction(Work work, Ignored ignored)
{
    for (unsigned attempt = 0;; ++attempt) {
        const FileAnswer answer = work();
        if (answer.critical < 0) return pc::DosResult{answer.carry, answer.ax, answer.dx};
        switch (afterCriticalError(answer, attempt)) {
        case AfterCriticalError::retry: continue;
        case AfterCriticalError::ignore: return ignored(answer);
        case AfterCriticalError::fail: break;
        }
        return pc::DosResult{true, pc::dosError::failOnInt24, 0};
    }
}

// The same, where an ignore gives what ignoredCriticalError says.
template <class Work>
pc::DosResult fileFunction(Work work, bool isWrite)
{
    return fileFunction(work, [isWrite](const FileAnswer& answer) { return ignoredCriticalError(answer, isWrite); });
}

// The end of the program when the critical-error handler answered abort: the backend's.
[[noreturn]] void abortProgram();

}  // namespace model
