// The random fill block: 512 pseudo-random bytes from a generator seeded by the time of day.
#pragma once

#include <stdint.h>

#include "runtime/arith.h"

namespace filler {

void seedFromClock();
rt::arith::Extended nextRandom();  // the next value in [0, 1), a multiple of 2^-31
uint32_t generatorState();

}  // namespace filler
