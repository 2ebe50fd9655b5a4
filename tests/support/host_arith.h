// The host's long double as the arithmetic unit's extended values, and the units a build has.
//
// On the x86 the host's long double is the x87's own 80-bit format and moves as it is. Elsewhere
// (64-bit ARM: IEEE binary128, with the same 15-bit exponent and a longer significand) a value
// is converted exactly, or rounded to 64 significand bits to nearest with ties to even.
#pragma once

#include <stdint.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/arith.h"

namespace support {

using rt::arith::Extended;

// The units behind the arithmetic environment in this build: the coprocessor's form only where
// there is an x87. Tests that run an operation in both units loop over these.
inline std::vector<bool> arithmeticUnits()
{
    if (rt::arith::coprocessorBuilt) return {false, true};
    return {false};
}

inline Extended fromHost(long double x)
{
    Extended e{};
#if RT_ARITH_COPROCESSOR
    std::memcpy(&e.significand, &x, 8);
    std::memcpy(&e.signExponent, reinterpret_cast<const char*>(&x) + 8, 2);
#else
    const uint16_t sign = std::signbit(x) ? 0x8000 : 0;
    if (std::isnan(x)) return Extended{0xC000000000000000ull, static_cast<uint16_t>(sign | 0x7FFF)};
    if (std::isinf(x)) return Extended{1ull << 63, static_cast<uint16_t>(sign | 0x7FFF)};
    if (x == 0) return Extended{0, sign};
    int exponent = 0;
    const long double fraction = std::frexp(std::fabs(x), &exponent);  // in [1/2, 1)
    int biased = exponent - 1 + 16383;
    long double scaled = biased >= 1 ? std::ldexp(fraction, 64) : std::ldexp(std::fabs(x), 16382 + 63);
    if (biased < 1) biased = 0;
    scaled = std::nearbyint(scaled);  // to nearest, ties to even
    if (scaled >= 0x1p64L) {          // rounded up to the next power of two
        scaled = 0x1p63L;
        ++biased;
    }
    e.significand = static_cast<uint64_t>(scaled);
    if (biased == 0 && (e.significand >> 63) != 0) biased = 1;  // rounded up out of the denormals
    if (biased >= 0x7FFF) return Extended{1ull << 63, static_cast<uint16_t>(sign | 0x7FFF)};
    e.signExponent = static_cast<uint16_t>(sign | biased);
#endif
    return e;
}

inline long double toHost(Extended e)
{
#if RT_ARITH_COPROCESSOR
    long double x = 0;
    std::memcpy(&x, &e.significand, 8);
    std::memcpy(reinterpret_cast<char*>(&x) + 8, &e.signExponent, 2);
    return x;
#else
    const bool negative = (e.signExponent & 0x8000) != 0;
    const int biased = e.signExponent & 0x7FFF;
    long double x;
    if (biased == 0x7FFF)
        x = (e.significand << 1) == 0 ? HUGE_VALL : std::nanl("");
    else  // every finite value, denormals and unnormals too, is exact in the longer format
        x = std::ldexp(static_cast<long double>(e.significand), (biased == 0 ? 1 : biased) - 16383 - 63);
    return negative ? -x : x;
#endif
}

}  // namespace support
