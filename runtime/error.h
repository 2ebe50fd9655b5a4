// Error numbers, the error trap and the error report.
//
// An operation that fails raises its error number and does not return. The error path takes
// the error to the armed trap, unless an error is already being handled, and otherwise writes
// the report "Error N  at pgm-ctr: P " and ends the program.
#pragma once

#include <stdint.h>

#include "runtime/jump.h"

namespace rt {

using ErrorNumber = uint16_t;

// The program position of the operation about to run; the report shows it after " at pgm-ctr:".
void setProgramPosition(uint16_t position);
uint16_t programPosition();

[[noreturn]] void raiseError(ErrorNumber number);

// The current error number: the last one raised, 0 when none.
ErrorNumber currentErrorNumber();
bool handlingError();

// The trap's target lives in the main flow's frame.
extern JumpBuffer errorTrapTarget;
void armErrorTrap();

// Arms the error trap at this point of the main flow. false when armed; true when an error has
// come back to it, with the stack cut back to this frame and the error number readable.
#define RT_SET_ERROR_TRAP() (::rt::armErrorTrap(), RT_SET_JUMP(::rt::errorTrapTarget) != 0)

// Ends the handling of the current error; returns to the caller, who continues. When no error
// is being handled, raises 20, which is then reported.
void leaveErrorHandler();

// Program start: no trap, not handling, current error 0.
void errorStateReset();

// A routine of the runtime that divides holds this around its division: a divide error that
// comes meanwhile is no error; the divide-error handler only notes it and returns, and the
// routine takes the note when it is done (true when its division overflowed).
void enterOwnDivision();
bool leaveOwnDivision();

}  // namespace rt
