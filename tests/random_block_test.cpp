// The random fill block's generator: the seed from the clock, the sequence, the bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "filler/random_block.h"
#include "platform/pc.h"
#include "platform/sim/machine.h"
#include "runtime/arith.h"
#include "runtime/program.h"
#include "tests/support/block.h"

namespace {

namespace arith = rt::arith;

// The core with the arithmetic start-up would choose, emptied as at the program start.
void startCore(bool coprocessor)
{
    arith::chooseArithmetic(coprocessor, coprocessor ? pc::fpuInitialise() & 0xE040 : 0);
    rt::programStart();
}

struct Example {
    uint32_t ticks;
    uint32_t state;
    std::array<int, 8> firstBytes;
};

// Midnight, one tick after it, and about a minute after it.
const Example examples[] = {
    {0, 0x00000000, {0, 8, 220, 52, 70, 171, 81, 41}},
    {1, 0x3D60F98E, {112, 58, 121, 205, 114, 77, 137, 85}},
    {1092, 0x426FEA20, {82, 223, 247, 127, 31, 201, 77, 67}},
};

TEST(RandomBlock, SeedAndFirstBytesFollowTheClockReading)
{
    for (const bool coprocessor : {true, false}) {
        for (const Example& e : examples) {
            SCOPED_TRACE(testing::Message() << "ticks " << e.ticks << ", coprocessor " << coprocessor);
            sim::Machine pc;
            pc.coprocessor(coprocessor).ticks(e.ticks);
            uint32_t state = 0;
            std::array<int, 8> bytes{};
            pc.call([&] {
                startCore(coprocessor);
                filler::seedFromClock();
                state = filler::generatorState();
                for (int& b : bytes) b = filler::fillByte(filler::nextRandom());
            });
            EXPECT_EQ(state, e.state);
            EXPECT_EQ(bytes, e.firstBytes);
        }
    }
}

// value = v / 2^31; the byte is (v x 255 + 2^30) >> 31, ties (only v = 2^30) to even.
TEST(RandomBlock, ByteOfAValueRoundsToNearest)
{
    const uint32_t values[] = {
        0,           // 0
        4210752,     // just below 0.5/255: still 0
        4210753,     // just above it: 1
        0x40000000,  // 0.5: 127.5, the one tie, goes to 128
        0x7FFFFFFF,  // the largest value: 255
    };
    sim::Machine pc;
    pc.call([&] {
        startCore(false);
        for (const uint32_t v : values) {
            const arith::Extended value = arith::divide(arith::fromUnsigned(v), arith::fromUnsigned(0x80000000u));
            const int expected = static_cast<int>((uint64_t{v} * 255 + (uint64_t{1} << 30)) >> 31);
            EXPECT_EQ(filler::fillByte(value), expected) << "v = " << v;
        }
    });
}

TEST(RandomBlock, EachValueAdvancesTheGeneratorOnce)
{
    sim::Machine pc;
    pc.ticks(1);
    pc.call([&] {
        startCore(false);
        filler::seedFromClock();
        uint32_t expected = filler::generatorState();
        for (int i = 0; i < 1000; ++i) {
            const arith::Extended value = filler::nextRandom();
            const uint8_t byte = support::draw(expected);
            ASSERT_EQ(filler::generatorState(), expected);
            const arith::Extended v = arith::fromUnsigned(expected >> 1);
            ASSERT_EQ(arith::compare(arith::multiply(value, arith::fromUnsigned(0x80000000u)), v), 0);
            ASSERT_EQ(filler::fillByte(value), int16_t{byte});
        }
    });
}

}  // namespace
