// What the Linux PC tells the program that runs on it about the run, what its terminal shows of
// the fill, and what it asks of the program at the end. The program defines these (the Linux
// program's account of the run: linux/summary.cpp), as program/ defines what runtime/program.h
// declares: the PC calls them and knows nothing of what the program makes of them.
#pragma once

#include <stdint.h>

#include <string>

namespace host::summary {

// From the DOS file functions as the program calls them.
void opened(const char* path, uint16_t handle);                 // the fill file is open
void openFailed(const char* path, uint16_t dosCode);            // an open or create failed
void wrote(uint16_t handle, uint16_t offered, uint16_t taken);  // a write that took `taken`
void writeFailed(uint16_t handle, uint16_t dosCode = 0);        // a write that failed outright
// From the file layer: the host's error that cut a write short or failed it.
void hostError(int error);
// From the file layer: why it refuses the file about to be opened, in words ("it has a second
// hard link"); the words must outlive the call.
void refusedBecause(const char* why);
// From the file layer: bytes answered as written that the file system then did not take (its
// free space went to another writer, or room it had reserved did not hold): not in the file.
void notTaken(uint64_t bytes);
// From the file layer: the drive went away under the fill file, or was not ready at its open;
// why, in words ("its medium was unmounted"), for the next failure the program hears of.
void notReady(const char* why);
// From the file layer: the fill file closed, its last writes handed to the medium: the host's
// error when that failed (0: it did not), and the bytes known to be on the medium then.
void closed(uint16_t handle, int error, uint64_t onMedium);
// From the signal handler: the signal that asked the program to end (async-signal-safe).
void endSignal(int signal);
// From the signal handlers: the process was stopped this long (async-signal-safe).
void stoppedFor(int64_t nanoseconds);
// The terminal went away (closed while the hang-up was ignored) while the program waited for keys.
void terminalGone();

// The fill as it stands, for a display of its progress: the drive ("F:"), the bytes written and
// the seconds since the fill file was opened. false while no fill file is open (the prompt)
// and once the fill is over.
struct Progress {
    char letter;
    uint64_t bytes;
    double seconds;
};
bool progress(Progress& now);
// Bytes as the line below the screen shows them: 512 bytes, 1.94 GiB (the C locale's form).
std::string size(uint64_t bytes);

// At the end, once the terminal is the shell's again: the program's own words on how the run
// ended, below its screen and wherever else they go.
void tellHowItEnded();
// The process's exit status for the program's return code to DOS.
int returnCode(int dosReturnCode);

}  // namespace host::summary
