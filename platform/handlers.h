// The core's interrupt handlers, as the backends call them.
//
// Start-up puts pc::handlerEntry(n) into the interrupt vector table for each interrupt the
// program takes over. A backend that takes interrupt n and finds that entry in the table calls
// the matching function here; when the function answers passOn, the backend goes on to the
// handler that was in the table before (previousHandler), as a real interrupt chain does.
#pragma once

#include "platform/numbers.h"
#include "platform/pc.h"

namespace rt {

enum class Next : uint8_t {
    returnFromInterrupt,  // the handler dealt with it: IRET
    passOn,               // jump on to the previous handler of this interrupt
};

// Interrupts the program takes over, in the order start-up takes them.
inline constexpr uint8_t takenOverInterrupts[] = {pc::vector::divideError, pc::vector::nmi,
                                                  pc::vector::breakpoint,  pc::vector::overflow,
                                                  pc::vector::keyboard,    pc::vector::criticalError};

// The vector that was in the table before start-up took the interrupt over.
pc::FarPointer previousHandler(uint8_t interrupt);

Next divideErrorHandler();          // INT 0: raises 11 (returns only inside the runtime's own routines)
Next arithmeticExceptionHandler();  // INT 2: coprocessor exceptions become a pending error
Next breakpointHandler();           // INT 3: no behaviour of its own
Next overflowHandler();             // INT 4: raises 6
Next keyboardHandler();             // INT 9: Ctrl+Break sets the break request

}  // namespace rt

namespace fillfile {

// INT 24h, called by DOS inside a failing DOS call. di is the DI register (the critical-error
// code in its low byte); the answer goes to AL (0: ignore).
uint8_t criticalErrorHandler(uint16_t di);

}  // namespace fillfile
