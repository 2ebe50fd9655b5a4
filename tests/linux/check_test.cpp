// The read-back check: its knowledge of the block (the tick count found from a block, and the
// host's sums that pick the candidates agreeing with the core's generator), and the verdict it
// gives for what it found.
#include "linux/check/check.h"

#include <gtest/gtest.h>
#include <string.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "filler/random_block.h"

namespace {

using namespace host::check;

// For every tick count of the day, the host's seed is the core's: so the search, which runs on
// the host's seeds, never passes over the tick count of a block.
TEST(CheckTicks, HostSeedIsTheCoresForEveryCountOfTheDay)
{
    uint32_t differing = 0, first = 0;
    for (uint32_t ticks = 0; ticks <= ticksPerDay; ++ticks) {
        rt::arith::chooseArithmetic(false, 0);
        filler::seedFromTicks(ticks);
        if (filler::generatorState() != seedOfTicks(ticks) && differing++ == 0) first = ticks;
    }
    EXPECT_EQ(differing, 0u) << "first at tick count " << first;
}

TEST(CheckTicks, BlocksOfTheWorkedExamples)
{
    struct Case {
        uint32_t ticks;
        uint8_t first[8];
    } cases[] = {
        {0, {0, 8, 220, 52, 70, 171, 81, 41}},
        {1, {112, 58, 121, 205, 114, 77, 137, 85}},
        {1092, {82, 223, 247, 127, 31, 201, 77, 67}},
    };
    for (const Case& c : cases) {
        uint8_t block[blockSize];
        blockOfTicks(c.ticks, block);
        EXPECT_EQ(memcmp(block, c.first, 8), 0) << "tick count " << c.ticks;
    }
}

// The tick count comes back from its block across the day, the ends included, and only it.
TEST(CheckTicks, EveryBlockNamesItsOwnTickCount)
{
    for (uint32_t ticks : {0u, 1u, 2u, 1092u, 65535u, 65536u, 786520u, 1315954u, ticksPerDay - 1, ticksPerDay}) {
        uint8_t block[blockSize];
        blockOfTicks(ticks, block);
        const TickMatch match = ticksOfBlock(block, blockSize);
        EXPECT_EQ(match.count, 1u) << "tick count " << ticks;
        EXPECT_EQ(match.ticks, ticks);
    }
}

TEST(CheckTicks, BlocksNoTickCountMakes)
{
    uint8_t block[blockSize];
    blockOfTicks(1092, block);
    block[300] ^= 1;  // one bit of a real block
    EXPECT_EQ(ticksOfBlock(block, blockSize).count, 0u);
    memset(block, 0, sizeof block);
    EXPECT_EQ(ticksOfBlock(block, blockSize).count, 0u);
    memset(block, 0xFF, sizeof block);
    EXPECT_EQ(ticksOfBlock(block, blockSize).count, 0u);
}

// The beginning of a block: a few bytes fit many tick counts, a few dozen only one.
TEST(CheckTicks, BeginningOfABlock)
{
    uint8_t block[blockSize];
    blockOfTicks(1315954, block);
    const TickMatch two = ticksOfBlock(block, 2);
    EXPECT_GT(two.count, 1u);
    const TickMatch many = ticksOfBlock(block, 40);
    EXPECT_EQ(many.count, 1u);
    EXPECT_EQ(many.ticks, 1315954u);
}

TEST(CheckTicks, TimeOfDay)
{
    EXPECT_EQ(timeOfDay(0), "00:00:00.00");
    EXPECT_EQ(timeOfDay(1092), "00:00:59.97");  // 59.9786 seconds, the hundredths cut
    EXPECT_EQ(timeOfDay(1315954), "20:04:39.42");
    EXPECT_EQ(timeOfDay(ticksPerDay), "23:59:59.99");  // the count at midnight itself
}

}  // namespace

// The verdict for what a check found: the fault named, and the drive blamed only for what it
// accepted and did not give back. Each case is the findings of a file of 16 MiB (32768 blocks)
// whose first block is the fill's.
namespace {

Findings sixteenMegabytes()
{
    Findings f;
    f.size = 16u << 20;
    f.read = f.size;
    f.blockKnown = true;
    f.ticks = TickMatch{1315954, 1};
    f.fills = {Candidate{1315954, 64}};
    return f;
}

void addRun(Findings& f, uint64_t first, uint64_t blocks, Content content, unsigned mostBytes = slightBytes + 1)
{
    f.runs.push_back(BadRun{first, blocks, first * blockSize, content, 0, mostBytes});
    ++f.runCount;
    f.badBlocks += blocks;
    if (mostBytes <= slightBytes) f.slightBlocks += blocks;
}

std::string verdictOf(const Findings& f)
{
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    report(f, out);
    fclose(out);
    std::string all(text, length);
    free(text);
    const size_t at = all.find("Verdict: ");
    return at == std::string::npos ? all : all.substr(at);
}

}  // namespace

TEST(CheckVerdict, NamesTheFault)
{
    struct Case {
        const char* what;
        void (*make)(Findings&);
        int status;
        const char* words;  // in the verdict
        const char* never;  // not in it
    } cases[] = {
        {"all as written", [](Findings&) {}, 0, "exactly what the fill wrote: all 16 MiB", "keeps only"},
        {"zeros from 6 MiB on", [](Findings& f) { addRun(f, 12288, 20480, Content::zeros); }, 1,
         "the drive keeps only the first 6 MiB of the 16 MiB it accepted.", "gives back"},
        {"one byte in the last block", [](Findings& f) { addRun(f, 32767, 1, Content::other, 1); }, 1,
         "1 block is slightly changed (a few bytes differ); the first 16.0 MiB are as written", "keeps only"},
        {"the last block replaced", [](Findings& f) { addRun(f, 32767, 1, Content::zeros); }, 1,
         "1 block differs; the first 16.0 MiB are as written", "keeps only"},
        {"the last unit unreadable",
         [](Findings& f) {
             f.unreadable.push_back(Unreadable{f.size - 4096, 4096, EIO});
             f.unreadableBytes = 4096;
             f.unreadableCount = 1;
         },
         3, "4096 bytes cannot be read; the first 16.0 MiB are as written", "keeps only"},
        {"unreadable from 6 MiB on, the medium gone or failing there",
         [](Findings& f) {
             f.unreadable.push_back(Unreadable{6u << 20, 10u << 20, EIO});
             f.unreadableBytes = 10u << 20;
             f.unreadableCount = 1;
         },
         3, "cannot be read from offset 6291456 on: of the 16 MiB the drive accepted, the first 6 MiB read back as written and the last 10 MiB gave read errors",
         "keeps only"},
        {"zeros from 6 MiB on, the drive not full",
         [](Findings& f) {
             addRun(f, 12288, 20480, Content::zeros);
             f.roomLeft = 100u << 20;
         },
         1, "the drive keeps only the first 6 MiB of the 16 MiB it accepted; unless this fill stopped there over an "
            "older, longer FILE1.RND, whose data is what lies past it: the drive still has 100 MiB free",
         nullptr},
        {"lost in two parts",
         [](Findings& f) {
             addRun(f, 4096, 8192, Content::zeros);
             addRun(f, 20480, 12288, Content::zeros);
         },
         1, "the drive gives back only 6 MiB of the 16 MiB it accepted: 10 MiB in 2 places from offset 2097152 on read back as zero bytes",
         "keeps only"},
        {"scattered and a lost tail",
         [](Findings& f) {
             addRun(f, 100, 1, Content::other, 3);
             addRun(f, 16384, 16384, Content::ones);
         },
         1, "keeps only the first 8 MiB of the 16 MiB it accepted; before that, 1 block differs", nullptr},
        {"a sparse older file past the fill",
         [](Findings& f) { f.holes.push_back(Region{8u << 20, 8u << 20}), f.holeBytes = 8u << 20, f.holeCount = 1; }, 0,
         "the drive kept all 8 MiB that the fill wrote; the 8 MiB from offset 8388608 to the end of the file hold holes",
         "keeps only"},
        {"an older fill past the fill",
         [](Findings& f) {
             addRun(f, 16384, 16384, Content::fill);
             f.runs.back().ticks = 1092;
         },
         1, "is what the fill wrote for its first 8 MiB only; from there on it holds another fill's block, of tick count 1092",
         "keeps only"},
        {"a sparse older file on a drive that lost part of the fill",
         [](Findings& f) {
             addRun(f, 8192, 8192, Content::zeros);
             f.holes.push_back(Region{8u << 20, 8u << 20}), f.holeBytes = 8u << 20, f.holeCount = 1;
         },
         1, "the drive keeps only the first 4 MiB of the 8 MiB it accepted; the 8 MiB from offset 8388608", "16 MiB it accepted"},
        {"a drive that wraps over its start",
         [](Findings& f) {
             f.startScanned = true;
             f.device = "/dev/sdz1";
             f.startBytes = 65536;
             f.startFillBlocks = 40;
         },
         1, "the drive wraps its addresses: the fill's block is at the start of /dev/sdz1", "exactly"},
        {"the start looked at and clean",
         [](Findings& f) {
             f.startScanned = true;
             f.device = "/dev/sdz1";
             f.startBytes = 65536;
         },
         0, "this one did not wrap over it", nullptr},
    };
    for (const Case& c : cases) {
        Findings f = sixteenMegabytes();
        c.make(f);
        const std::string verdict = verdictOf(f);
        EXPECT_EQ(verdictStatus(f), c.status) << c.what;
        EXPECT_NE(verdict.find(c.words), std::string::npos) << c.what << ": " << verdict;
        if (c.never != nullptr) {
            EXPECT_EQ(verdict.find(c.never), std::string::npos) << c.what << ": " << verdict;
        }
    }
}
