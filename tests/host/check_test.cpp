// The read-back check's knowledge of the block: the tick count found from a block, and the
// host's sums that pick the candidates agreeing with the core's generator.
#include "platform/host/check.h"

#include <gtest/gtest.h>
#include <string.h>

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
