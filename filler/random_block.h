// The random fill block: 512 pseudo-random bytes from a generator seeded by the time of day.
#pragma once

#include <stdint.h>

#include "runtime/arith.h"

namespace filler {

void seedFromClock();
rt::arith::Extended nextRandom();  // the next value in [0, 1), a multiple of 2^-31
uint32_t generatorState();

// Seeds the generator from a tick count of the time-of-day clock, as seedFromClock does with
// the one it reads.
void seedFromTicks(uint32_t ticks);
// The byte a value in [0, 1) gives: value x 255, rounded to the nearest integer, ties to even.
int16_t fillByte(rt::arith::Extended value);

}  // namespace filler
