// The generator behind the fill block: a linear congruential generator modulo 2^32, seeded with
// the bits of the time of day in seconds as a single.
#include "filler/random_block.h"

#include "platform/pc.h"

namespace filler {

namespace {

namespace arith = rt::arith;

uint32_t state = 0;

// Seconds per timer tick, 65536/1193180, as the double nearest to it (0.05492549321979919).
constexpr arith::Double secondsPerTick{0x3FAC1F31BA31008Bull};
constexpr uint32_t multiplier = 134775813;  // 08088405h
constexpr uint32_t valueScale = 0x80000000u;  // 2^31: a value is its 31 bits over this

}  // namespace

void seedFromTicks(uint32_t ticks)
{
    const arith::Single seconds =
        arith::toSingle(arith::multiply(arith::fromUnsigned(ticks), arith::fromDouble(secondsPerTick)));
    state = seconds.bits;
}

void seedFromClock()
{
    seedFromTicks(pc::timeOfDayTicks());
}

arith::Extended nextRandom()
{
    state = state * multiplier + 1;  // modulo 2^32 by the width of the type
    const uint32_t v = state >> 1;
    return arith::divide(arith::fromUnsigned(v), arith::fromUnsigned(valueScale));
}

uint32_t generatorState()
{
    return state;
}

int16_t fillByte(arith::Extended value)
{
    return static_cast<int16_t>(arith::toInteger(arith::multiply(value, arith::fromInteger(255))));
}

}  // namespace filler
