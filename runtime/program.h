// The top of run-time control as the rest of it reaches it: start-up, the program start, the
// one way out and the error report. They are defined in program/, beside this folder, because
// they call the main flow, the file channel and the console; the runtime itself calls them only
// through these declarations and includes nothing of those folders.
#pragma once

#include <stdint.h>

#include "runtime/environment.h"

namespace rt {

// The program's entry point: start-up, then the main flow. Never returns.
[[noreturn]] void startUp();

// The end of a program that was given less memory than it needs, before anything of it is set
// up: the message of the first check that fails (the DOS version's, else the memory's) at the
// BIOS cursor, and return code 0. Touches no static storage and takes over no interrupt, so it
// may run before the program's data is cleared, on whatever stack the entry found room for.
[[noreturn]] void refuseStart();

// The main flow's first step: every piece of state empty or zero.
void programStart();

// Closes every file, gives the machine back as it was, returns code 0 to DOS.
[[noreturn]] void endProgram();

// "Error N  at pgm-ctr: P " on a row of its own, for an error that no trap takes. It looks at no
// break request and never fails.
void writeErrorReport(uint16_t errorNumber, uint16_t position);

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
