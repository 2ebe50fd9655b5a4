// What the files of the read-back check share among themselves (check.h has what others use):
// how many runs the report shows, the stop signal that the check of a drive arms and the reading
// looks at, direct reads and the page cache as the drive's check asks about them, and sizes in
// words; where the reads of a drive come from.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

namespace host {
struct Drive;
}

namespace host::check {

struct Findings;

inline constexpr size_t shownRuns = 20;  // of the runs and regions kept, those the report shows
inline constexpr double megabyte = 1048576.0;

// The signal that stops the check between two pieces (0 while none came), and its handler.
extern volatile sig_atomic_t stopSignal;
void onStop(int signal);

// Turns direct reads on where the file system really makes them for this file; true when on.
bool takeDirectReads(int fd);

// How much of the file is in the page cache.
uint64_t bytesInCache(int fd);

// Where the reads of the check come from: the medium (past the page cache, and past the
// buffers of a block device that a FUSE daemon reads, which were dropped first), memory (a
// file system with no medium beneath), or somewhere that may have answered from a cache of its
// own, which words say.
struct Source {
    enum Kind { medium, memory, uncertain } kind = medium;
    std::string device;          // the block device beneath, when there is one
    bool deviceDropped = false;  // its buffers were written out and dropped
    std::string words;           // for memory and uncertain
};

// Looks at the file system of the open file and empties what caches of the drive's medium it can.
Source prepareSource(int fd, const Drive& drive);

// The line that says where the reads came from.
std::string mediumWords(const Source& source, const Findings& findings, uint64_t cachedBytes);

// A size as the report gives it: bytes below a megabyte, else megabytes.
std::string megabytes(uint64_t bytes);

}  // namespace host::check
