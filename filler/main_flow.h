// The main flow: from the drive prompt to the disk-full message.
#pragma once

namespace filler {

// Entered once from start-up; never returns.
[[noreturn]] void mainFlow();

// Program start: every variable of the main flow empty or zero.
void clearMainFlowState();

}  // namespace filler
