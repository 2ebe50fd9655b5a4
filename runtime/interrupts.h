// The break key and the polls of pending arithmetic errors.
#pragma once

#include <stdint.h>

namespace rt {

// Returns only when no break is requested; otherwise empties the keyboard buffer and ends the
// program. Called first by printText and printNumber and in every turn of the key wait.
void checkBreak();

// Returns only when no arithmetic error is pending; otherwise raises it at this poll's position.
void pollPending(uint16_t position);

// The error path takes the pending error (and clears it) in one exchange; 0 when none.
uint16_t takePendingError();

// Program start: no break request, no pending error.
void interruptStateReset();

// Start-up: every interrupt of takenOverInterrupts (platform/handlers.h) exchanged in the vector
// table for the program's handler, interrupts disabled for each exchange, the previous vector
// kept for previousHandler. The break key's and the keyboard's state start afresh.
void takeOverInterrupts();
// The exit: every taken-over vector written back. Does nothing when none is taken over.
void giveBackInterrupts();

}  // namespace rt
