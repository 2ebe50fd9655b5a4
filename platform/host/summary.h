// The host's own account of a run, written as one line below the program's screen when it
// ends (and to standard error as well when that is not the terminal): the drive and its
// directory, the bytes written to the fill file, the time and the rate, and why the run ended
// as the host saw it, in the host's terms (the errno of the write that stopped the file, the
// signal that ended the program). The program's screen knows none of this: on the PC a full
// drive and a file at the file system's size limit look the same.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace host::summary {

// From the DOS file functions as the program calls them.
void opened(const char* path, uint16_t handle);                 // the fill file is open
void openFailed(const char* path, uint16_t dosCode);            // an open or create failed
void wrote(uint16_t handle, uint16_t offered, uint16_t taken);  // a write that took `taken`
void writeFailed(uint16_t handle);                              // a write that failed outright
// From the file layer: the host's error that cut a write short or failed it.
void hostError(int error);
// From the signal handler: the signal that asked the program to end (async-signal-safe).
void endSignal(int signal);

// The line, as it stands now (no newline); with a width, the directory shortened in its middle
// where the line would not fit in that many columns.
std::string line(size_t width = 0);

// Why a write was cut short, in words: the host's error (ENOSPC, EFBIG, EDQUOT), the file
// system's type, the process's file size limit (0: none), the free space left (nullptr: not
// known) and the drive ("F:").
std::string cutReason(int error, const std::string& fileSystemType, uint64_t sizeLimit, const uint64_t* freeBytes,
                      const std::string& letter);

// The line on standard error as well, when that is not a terminal (a log).
void copyToStandardError(const std::string& line);

}  // namespace host::summary
