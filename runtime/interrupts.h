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

}  // namespace rt
