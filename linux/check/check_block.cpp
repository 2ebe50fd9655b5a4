// The read-back check's knowledge of the block: the block a tick count makes (by the core's own
// generator), the generator's seed as the host computes it, the search of the day's tick counts
// for the ones whose block begins with given bytes, and the time of day of a tick count.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <bit>

#include "filler/random_block.h"
#include "linux/check/check.h"
#include "runtime/arith.h"

namespace host::check {
namespace {

constexpr uint32_t multiplier = 134775813;  // the generator's, 08088405h

// The byte a generator state gives, in integers: its top 31 bits times 255 over 2^31, rounded.
inline uint8_t byteOfState(uint32_t state)
{
    return static_cast<uint8_t>((uint64_t{state >> 1} * 255 + (1u << 30)) >> 31);
}

}  // namespace

void blockOfTicks(uint32_t ticks, uint8_t block[blockSize])
{
    rt::arith::chooseArithmetic(false, 0);  // the software arithmetic: the same on every machine
    filler::seedFromTicks(ticks);
    for (unsigned i = 0; i < blockSize; ++i) block[i] = static_cast<uint8_t>(filler::fillByte(filler::nextRandom()));
}

uint32_t seedOfTicks(uint32_t ticks)
{
    // 65536/1193180 as the double nearest to it; the product in double rounds to the same single
    // as the core's in extended precision for every count of the day.
    const double secondsPerTick = std::bit_cast<double>(uint64_t{0x3FAC1F31BA31008B});
    return std::bit_cast<uint32_t>(static_cast<float>(static_cast<double>(ticks) * secondsPerTick));
}

TickMatch ticksOfBlock(const uint8_t* bytes, unsigned length)
{
    TickMatch match;
    if (length == 0) return match;
    length = std::min(length, blockSize);
    for (uint32_t ticks = 0; ticks <= ticksPerDay; ++ticks) {
        uint32_t state = seedOfTicks(ticks);
        unsigned i = 0;
        for (; i < length; ++i) {
            state = state * multiplier + 1;
            if (byteOfState(state) != bytes[i]) break;
        }
        if (i < length) continue;
        // The host's own sums only pick the candidates; the core's generator has the last word.
        uint8_t block[blockSize];
        blockOfTicks(ticks, block);
        if (memcmp(block, bytes, length) != 0) continue;
        if (match.count++ == 0) match.ticks = ticks;
    }
    return match;
}

std::string timeOfDay(uint32_t ticks)
{
    const uint64_t hundredths = uint64_t{ticks} * 65536 * 100 / 1193180;
    char text[32];
    snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%02llu", static_cast<unsigned long long>(hundredths / 360000),
             static_cast<unsigned long long>(hundredths / 6000 % 60),
             static_cast<unsigned long long>(hundredths / 100 % 60), static_cast<unsigned long long>(hundredths % 100));
    return text;
}

}  // namespace host::check
