// The main flow: from the drive prompt to the disk-full message.
#pragma once

#include "runtime/arith.h"

namespace filler {

// Entered once from start-up; never returns.
[[noreturn]] void mainFlow();

// Program start: every variable of the main flow empty or zero.
void clearMainFlowState();

// The fill loop's arithmetic. The total of bytes written is kept as a double, exact for every
// multiple of 512 up to 2^53, so the count goes on past 8 GiB.
rt::arith::Double addBlockToTotal(rt::arith::Double bytesWritten);    // + 512
rt::arith::Extended wholeMegabytes(rt::arith::Double bytesWritten);  // / 1048576, toward zero

}  // namespace filler
