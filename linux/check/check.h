// The read-back check: is FILE1.RND of a drive still what the fill wrote?
//
// The fill writes one 512-byte block again and again, and that block is the one the core's
// generator makes from the tick count of the time of day at which it was seeded. So a file the
// drive kept is: every whole block equal to the first, the last part the beginning of that
// block, and the first block one that some tick count of the day makes.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace host::check {

inline constexpr unsigned blockSize = 512;
inline constexpr uint32_t ticksPerDay = 0x1800B0;  // the clock's count at midnight: 1573040

// The block the fill writes when the generator is seeded with the tick count, made by the core.
void blockOfTicks(uint32_t ticks, uint8_t block[blockSize]);

// The generator's state right after seeding with the tick count, as the host computes it: the
// bits of the single nearest to ticks x 65536/1193180 seconds.
uint32_t seedOfTicks(uint32_t ticks);

// The tick counts of the day (0 to 1573040) whose block begins with the given bytes (at most a
// block of them): the first of them, and how many there are.
struct TickMatch {
    uint32_t ticks = 0;
    uint32_t count = 0;
};
TickMatch ticksOfBlock(const uint8_t* bytes, unsigned length);

// The time of day a tick count stands for, as hh:mm:ss.ss.
std::string timeOfDay(uint32_t ticks);

// What a run of differing blocks holds instead of the block: zero bytes, bytes FFh, the
// block of another fill all through (another tick count's), or anything else.
enum class Content { zeros, ones, fill, other };

// A block with no more than this many bytes unlike the reference's is slightly changed (a few
// bits flipped); one with more was replaced.
inline constexpr unsigned slightBytes = 16;

struct BadRun {
    uint64_t firstBlock = 0, blocks = 0;
    uint64_t firstDifference = 0;  // the file offset of its first differing byte
    Content content = Content::zeros;
    uint32_t ticks = 0;  // for another fill's block, its tick count
    unsigned mostBytes = 0;  // the most differing bytes of one of its blocks, counted up to slightBytes + 1
};

struct Region {
    uint64_t offset = 0, length = 0;
};

struct Unreadable {
    uint64_t offset = 0, length = 0;
    int error = 0;
};

// A block of the fill that several places of the file hold, as the samples taken before the
// reading found it.
struct Candidate {
    uint32_t ticks = 0;
    unsigned samples = 0;
};

// What a check of one file found.
struct Findings {
    uint64_t size = 0;         // the file's length when the check began
    uint64_t read = 0;         // bytes read and compared
    bool blockKnown = false;   // a reference block was taken from the file
    uint64_t referenceBlock = 0;  // the first block of the file that holds it
    TickMatch ticks;           // the tick counts that make the reference block
    Content referenceContent = Content::other;
    uint8_t reference[blockSize] = {};  // the block itself
    std::vector<Candidate> fills;  // the fills' blocks among the samples, the reference first
    bool referenceAtStart = false;  // it is the block of the fill the file begins with
    unsigned samples = 0;          // blocks sampled to choose the reference
    uint64_t badBlocks = 0;
    uint64_t slightBlocks = 0;     // of them, those only slightly changed
    uint64_t runCount = 0;
    std::vector<BadRun> runs;  // the first runs of differing blocks, in file order
    bool tailBad = false;
    uint64_t tailDifference = 0;
    uint64_t unreadableBytes = 0;
    uint64_t unreadableCount = 0;
    std::vector<Unreadable> unreadable;  // the first unreadable regions
    uint64_t holeBytes = 0;    // parts the file system holds no data for: never written
    uint64_t holeCount = 0;
    std::vector<Region> holes;  // the first of them
    uint64_t endedAt = UINT64_MAX;  // where the file ended early, when it got shorter
    bool interrupted = false;
    bool direct = false;  // read with direct reads to the end
    // Free space the file system still has beyond the room a fill leaves unused at its end: a
    // fill that ran to a full drive leaves none, one stopped early over an older file may.
    uint64_t roomLeft = 0;
    // The start of the block device beneath, read for the fill's block (a drive that wraps
    // its addresses puts it there, over the file system's own structures).
    bool startScanned = false;
    std::string device;          // the device read
    uint64_t startBytes = 0;     // how much of its start was read
    uint64_t startFillBlocks = 0;  // blocks there that are the fill's block
};

// How the file is read: with direct reads, and the pages read dropped from the cache behind.
struct ReadOptions {
    bool direct = false;
    bool dropBehind = false;
    // Reads at once and the size of one: with three of 2 MiB, bench/check_bench.sh found the
    // check as fast as dd bs=4M iflag=direct of the same file on an ext4 image (on a tmpfs and
    // on a disk) and on a tmpfs; one read of 4 MiB at a time took 1.8 times as long.
    unsigned inFlight = 3;
    uint64_t pieceBytes = 2u << 20;
};

// Reads the open file from start to end in large aligned pieces, several at once, and compares
// it, block by block, with its reference block: the fill's block that most of the samples taken
// across the file hold. Holes are not read; unreadable regions are skipped and counted.
// Progress goes to progress when it is not null.
Findings checkFile(int fd, const ReadOptions& options, FILE* progress);

// Reads the start of the block device at path past its buffers, as far as its file system
// keeps it for its own structures, and counts the blocks there that are the reference block of
// the findings (as root; false when the device cannot be read or its file system is not known).
bool scanDeviceStart(const std::string& path, Findings& findings);

// The exit status for the findings: 0 all the fill wrote is as written, 1 something differs,
// 3 some of it could not be read.
int verdictStatus(const Findings& findings);

// The report in plain words, the verdict last.
void report(const Findings& findings, FILE* out);

// The check of drive L: of the drive table, as `filler --check L` runs it; the exit status.
int checkDrive(char letter);

}  // namespace host::check
