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

struct BadRun {
    uint64_t firstBlock = 0, blocks = 0;
    uint64_t firstDifference = 0;  // the file offset of its first differing byte
    Content content = Content::zeros;
    uint32_t ticks = 0;  // for another fill's block, its tick count
};

struct Unreadable {
    uint64_t offset = 0, length = 0;
    int error = 0;
};

// What a check of one file found.
struct Findings {
    uint64_t size = 0;         // the file's length when the check began
    uint64_t read = 0;         // bytes read and compared
    bool blockKnown = false;   // a reference block was taken from the file
    uint64_t referenceBlock = 0;  // which of its blocks
    TickMatch ticks;           // the tick counts that make the reference block
    Content referenceContent = Content::other;
    uint64_t badBlocks = 0;
    uint64_t runCount = 0;
    std::vector<BadRun> runs;  // the first runs of differing blocks, in file order
    bool tailBad = false;
    uint64_t tailDifference = 0;
    uint64_t unreadableBytes = 0;
    uint64_t unreadableCount = 0;
    std::vector<Unreadable> unreadable;  // the first unreadable regions
    uint64_t endedAt = UINT64_MAX;  // where the file ended early, when it got shorter
    bool interrupted = false;
    bool direct = false;  // read with direct reads to the end
};

// Reads the open file from start to end in large aligned pieces and compares it, block by
// block, with its reference block. Unreadable regions are skipped and counted. With direct,
// the descriptor makes direct reads; with dropBehind, what was read is dropped from the page
// cache. Progress goes to progress when it is not null.
Findings checkFile(int fd, bool direct, bool dropBehind, FILE* progress);

// The exit status for the findings: 0 all as written, 1 something differs, 3 some of it
// could not be read.
int verdictStatus(const Findings& findings);

// The report in plain words, the verdict last.
void report(const Findings& findings, FILE* out);

// The check of drive L: of the drive table, as `filler --check L` runs it; the exit status.
int checkDrive(char letter);

}  // namespace host::check
