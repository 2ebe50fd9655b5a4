// Start-up, the program start and the one way out.
#pragma once

#include <stdint.h>

#include "runtime/environment.h"

namespace rt {

// The program's entry point: start-up, then the main flow. Never returns.
[[noreturn]] void startUp();

// The main flow's first step: every piece of state empty or zero.
void programStart();

// Closes every file, gives the machine back as it was, returns code 0 to DOS.
[[noreturn]] void endProgram();

// What start-up found out about the machine, filled at the very start.
struct MachineDescription {
    uint8_t dosMajor;
    uint8_t dosMinor;
    bool processor286;     // an 80286 or later; false for an 8086 or 8088
    bool coprocessor;      // the numeric coprocessor is in use
    Setting setting87;     // the settings as the environment gave them
    Setting settingSnowCheck;
};
const MachineDescription& machineDescription();

}  // namespace rt
