// The Linux PC: the pieces of the host backend and what they share.
//
// The PC itself (the interrupt flag, the vector table and its chain, the BIOS data area and
// keyboard buffer, the video services, the program segment prefix and its environment, DOS's
// functions, the coprocessor's services) is the model of platform/model, over this backend's
// memory. machine.cpp holds the memory, the ports, the clock and the power-on state; events.cpp
// the signals and the keys, delivered through the vector table, and the keyboard service;
// dos.cpp what the model's DOS asks of the host, and the end; coprocessor.cpp the x87 as
// the coprocessor chip; terminal.cpp holds the user's terminal and reads the keys,
// terminal_output.cpp shows the video memory there; drives.cpp maps drive letters to host
// directories and files.cpp is DOS's file system on them. What the PC tells of the run goes to
// the program that runs on it (account.h; the Linux program is linux/).
#pragma once

#include <signal.h>
#include <stdint.h>

#include <string>

#include "platform/host/keys.h"
#include "platform/numbers.h"

namespace model {
struct Pc;
}

namespace host {

// ---- The PC's memory: 1 MB and the 64 KB above it that segment FFFFh reaches ----

inline constexpr uint32_t memorySize = 0x110000;
extern uint8_t memory[memorySize];

inline constexpr uint32_t videoLinear = 0xB8000;  // text video memory, page 0

namespace bda = pc::bda;  // cells of the BIOS data area
extern model::Pc machine;   // the PC over this memory

// The video memory or the cursor changed since the terminal last showed them.
extern bool videoChanged;
extern bool cursorChanged;

// The screen as the terminal lets the PC have it.
struct Display {
    uint8_t mode;      // 3: 80 columns, 1: 40 columns
    uint8_t columns;
    uint8_t startRow;  // the BIOS cursor's row at the start
};

// Sets up the PC: memory, vectors, BIOS data, the program segment prefix and its environment.
void machineStart(const Display& display, char** environment);

// ---- Events from outside: signals and keys ----

extern volatile sig_atomic_t anyEvent;
void serviceEvents();
// Every call of the core into the platform comes here first.
inline void service()
{
    if (__builtin_expect(anyEvent != 0, 0)) serviceEvents();
}
void takeUpTerminalEvents();  // a resize or a continue before the end, for the last screen
void installSignalHandlers();
void queueKey(Key key);
void requestBreak();  // as the interrupt key does
void requestEnd();    // the same, for a reason of the host's that is no signal
bool endRequested();  // a termination signal or a hangup has come: the program is to end
bool hangUpIgnored();  // SIGHUP was ignored at the start (nohup): a closed terminal ends the screen only
bool keysHeldBack();   // so many keys wait that the terminal is read no further for now

// ---- The terminal ----

namespace terminal {
// Opens the controlling terminal, sets the program's modes and takes the rows the grid needs
// below the shell's cursor. false with a message when there is no usable terminal (none, an
// unknown type, one that cannot place the cursor, too narrow); nothing is changed then.
bool open(Display& display, std::string& error);
// After open found no controlling terminal at all (a run from cron, a service or setsid): the
// program goes on with no screen to show, as after its terminal went away under nohup. false
// when open failed for any other reason.
bool startWithout(Display& display);
void refresh();                 // the terminal brought up to date, when anything changed
void readInput(int timeoutMs);  // keys typed become queued keys; waits at most timeoutMs
void resized();                 // the window changed size
void giveBackForStop();         // Ctrl+Z, from its handler: the terminal back while the program has it
void resumed();                 // after that stop: the terminal taken again, in the foreground
void continued();               // after a stop by another signal: the modes and the screen again
void lostForeground();          // another process group has the terminal now
bool gone();                    // the terminal went away while the hang-up was ignored
void finish();                  // the end: shown as it stands, the shell's row below it all
// After the end: one line of the host's own where the shell would go on, and the shell below it.
void writeLine(const std::string& line);
int columns();                  // the terminal's width
void giveBackNow();             // a signal ends the program: async-signal-safe, modes and cursor back
}  // namespace terminal

}  // namespace host
