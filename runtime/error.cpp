// The error path, the error trap and the error report, and the handlers of the processor's
// divide-error and overflow interrupts.
#include "runtime/error.h"

#include "platform/handlers.h"
#include "platform/pc.h"
#include "runtime/arith.h"
#include "runtime/interrupts.h"
#include "runtime/program.h"
#include "runtime/text.h"

namespace rt {

JumpBuffer errorTrapTarget;

namespace {

constexpr ErrorNumber divisionByZero = 11;
constexpr ErrorNumber overflow = 6;
constexpr ErrorNumber notHandling = 20;

uint16_t position;          // of the operation about to run
uint16_t errorPosition;     // noted when an error is taken
ErrorNumber current;
bool trapArmed;
bool handling;
bool reporting;
volatile bool ownDivision;
volatile bool divisionOverflowed;

// The report of an error that no trap takes, then the end.
[[noreturn]] void reportError()
{
    reporting = true;
    writeErrorReport(current, errorPosition);
    handling = false;
    endProgram();
}

}  // namespace

void setProgramPosition(uint16_t at) { position = at; }
uint16_t programPosition() { return position; }

void raiseError(ErrorNumber number)
{
    arith::reset();
    // A pending arithmetic error wins over the number raised with it.
    ErrorNumber pending = takePendingError();
    current = pending != 0 ? pending : number;
    // Whatever was under way is abandoned, a division of the runtime's own routines with it.
    ownDivision = false;
    divisionOverflowed = false;
    errorPosition = position;
    if (reporting) endProgram();  // nothing in the report raises; never start it twice
    if (handling || !trapArmed) reportError();
    handling = true;
    releaseTemporaries();
    longJump(errorTrapTarget);
}

ErrorNumber currentErrorNumber() { return current; }
bool handlingError() { return handling; }

void armErrorTrap() { trapArmed = true; }

void leaveErrorHandler()
{
    if (handling) {
        handling = false;
        current = 0;
        return;
    }
    // Leaving when nothing is handled is itself an error, and being "handled" it is reported.
    handling = true;
    raiseError(notHandling);
}

void errorStateReset()
{
    position = 0;
    errorPosition = 0;
    current = 0;
    trapArmed = false;
    handling = false;
    reporting = false;
    ownDivision = false;
    divisionOverflowed = false;
}

void enterOwnDivision()
{
    divisionOverflowed = false;
    ownDivision = true;
}

bool leaveOwnDivision()
{
    ownDivision = false;
    bool overflowed = divisionOverflowed;
    divisionOverflowed = false;
    return overflowed;
}

// Both handlers raise from inside the interrupt and never return to it, so they let interrupts
// in again first: the processor took them away on entry, and no IRET will give them back.
Next divideErrorHandler()
{
    if (ownDivision) {
        divisionOverflowed = true;
        return Next::returnFromInterrupt;
    }
    pc::enableInterrupts();
    raiseError(divisionByZero);
}

Next overflowHandler()
{
    pc::enableInterrupts();
    raiseError(overflow);
}

}  // namespace rt
