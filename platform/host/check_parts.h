// What the files of the read-back check share among themselves (check.h has what others use):
// how many runs the report shows, the stop signal that the check of a drive arms and the reading
// looks at, direct reads and the page cache as the drive's check asks about them, and sizes in
// words.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

namespace host::check {

inline constexpr size_t shownRuns = 20;  // of the runs and regions kept, those the report shows
inline constexpr double megabyte = 1048576.0;

// The signal that stops the check between two pieces (0 while none came), and its handler.
extern volatile sig_atomic_t stopSignal;
void onStop(int signal);

// Turns direct reads on where the file system really makes them for this file; true when on.
bool takeDirectReads(int fd);

// How much of the file is in the page cache.
uint64_t bytesInCache(int fd);

// A size as the report gives it: bytes below a megabyte, else megabytes.
std::string megabytes(uint64_t bytes);

}  // namespace host::check
