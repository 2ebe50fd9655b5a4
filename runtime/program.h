// Start-up, the program start and the one way out.
#pragma once

namespace rt {

// The program's entry point: start-up, then the main flow. Never returns.
[[noreturn]] void startUp();

// The main flow's first step: every piece of state empty or zero.
void programStart();

// Closes every file, gives the machine back as it was, returns code 0 to DOS.
[[noreturn]] void endProgram();

}  // namespace rt
