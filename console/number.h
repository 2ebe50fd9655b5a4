// The display form of numbers: a blank or "-", the digits, one trailing blank.
#pragma once

#include <stdint.h>

#include "runtime/arith.h"

namespace console {

struct NumberText {
    uint8_t bytes[32];
    uint8_t length;
};

// false for a value that is not a number or is infinite, which has no display form.
bool numberText(rt::arith::Extended value, NumberText& out);

// The whole part, rounding toward zero; the default rounding is in force again afterwards.
rt::arith::Extended truncateToWhole(rt::arith::Extended value);

// The break check, numberText (error 6 when it has no form), breakIfNoRoom, writeChars.
void printNumber(rt::arith::Extended value);

}  // namespace console
