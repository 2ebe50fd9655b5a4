// The host's own account of a run, written as one line below the program's screen when it
// ends (and to standard error as well when that is not the terminal): the drive and its
// directory, the bytes written to the fill file, the time and the rate, and why the run ended
// as the host saw it, in the host's terms (the errno of the write that stopped the file, the
// signal that ended the program, the DOS error in words). The program's screen knows none of
// this: on the PC a full drive and a file at the file system's size limit look the same.
//
// The line has one form in every locale: numbers as the C locale writes them (no grouping, a
// decimal point), English words. A script gets the same account as one line of JSON appended
// to a file of its choice, and, when it asks for it, a return code that says how the run ended.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/host/account.h"

namespace host::summary {

// What the PC tells the account as the run goes (opened, wrote, hostError, endSignal...) and
// asks of it at the end (tellHowItEnded, returnCode) is declared in platform/host/account.h.

// How a run ended, as a fixed word (the record's "end") and as a return code.
enum class End {
    full,           // the drive took all it could: the file system is full
    limit,          // a file size limit, the FAT file system's largest file or a quota ended it
    writeFailed,    // a write failed: the fill ended before the drive was full
    answerRefused,  // the answer at the prompt named no drive
    noDrive,        // the answer named a letter that is no drive of the table
    openRefused,    // the fill file could not be opened or created
    interrupted,    // a signal ended the run
    ended,          // the program ended in some other way
};
End end();
const char* endWord(End end);

// The return codes of --exit-status: 0 the drive filled to the end, 1 the fill ended before
// that (a failure or a limit), 3 no drive was filled (a refused answer, no such drive, the fill
// file refused), 128 + the signal's number for a run a signal ended. 2 stays bad usage.
inline constexpr int exitFull = 0, exitFillEnded = 1, exitNothingFilled = 3, exitSignalBase = 128;
int exitStatus();
// With --exit-status the process ends with exitStatus() (returnCode, in account.h); without it
// with DOS's return code, which is 0 after every run.
void chooseExitStatus(bool on);

// The line, as it stands now (no newline). With a width, it is made to fit in that many
// columns: the directory is cut in its middle first, then the words are shortened, then the
// directory is left out.
std::string line(size_t width = 0);

// The record of the run: one line of JSON (no newline) with the drive, directory, device,
// filesystem, bytes, seconds, end, dos_error, signal, free_bytes and reason.
std::string record();

// Why a write was cut short, in words: the host's error (ENOSPC, EFBIG, EDQUOT), the file
// system's type, the process's file size limit (0: none), the free space left (nullptr: not
// known) and the drive ("F:"). With brief, the short words of a narrow line.
std::string cutReason(int error, const std::string& fileSystemType, uint64_t sizeLimit, const uint64_t* freeBytes,
                      const std::string& letter, bool brief = false);

// A DOS error code in words ("sharing violation"); "" for a code without a name.
const char* dosErrorText(uint16_t code);

// Numbers as the line shows them: 0.03, 1.94 GiB, 512 bytes (the C locale's form always).
std::string fixed(double value, int decimals);  // size(), in account.h, for bytes

// Forgets the run recorded so far, as at the start (for the tests of one process).
void forgetRun();

// The line on standard error as well, when that is not a terminal (a log).
void copyToStandardError(const std::string& line);

// The file that the record is appended to at the end (--summary=FILE): a descriptor opened for
// appending, or -1 for none. The record goes there in one write, so that runs sharing a file
// never mix their lines.
void setRecordFile(int descriptor);
void writeRecord();

}  // namespace host::summary
