// The display form of numbers, worked out exactly from the binary value with integer arithmetic.
//
// A value is significand * 2^e. A whole number below 2^64 gives its digits straight away. Any
// other value is scaled by a power of ten into a natural number of 17 to 20 digits (exact apart
// from a sticky bit that says whether anything below it was cut off), kept in a fixed array of
// 16-bit limbs so that every step is 32-bit arithmetic. The digits are then rounded to 16, to
// nearest with ties to even, and laid out.
#include "console/number.h"

#include "console/screen.h"
#include "runtime/error.h"
#include "runtime/interrupts.h"

namespace console {

namespace {

constexpr int32_t extendedBias = 16383;
constexpr int significantDigits = 16;
constexpr uint16_t notDisplayable = 6;

int leadingZeros(uint64_t x) { return x == 0 ? 64 : __builtin_clzll(x); }

// ---- A natural number in 16-bit limbs, least significant first ----

// The largest number needed: a denormal scaled up by 10^4969 (m * 5^s), or the largest finite
// value scaled down (m * 2^(e - t)), both below 2^11552.
constexpr uint16_t limbCapacity = 736;

struct Natural {
    uint16_t limb[limbCapacity];
    uint16_t count;  // limbs in use; the top one is not zero
};

Natural scaled;

void setNatural(Natural& n, uint64_t v)
{
    n.count = 0;
    while (v != 0) {
        n.limb[n.count++] = static_cast<uint16_t>(v);
        v >>= 16;
    }
}

void trim(Natural& n)
{
    while (n.count > 0 && n.limb[n.count - 1] == 0) --n.count;
}

void grow(Natural& n, uint32_t limb)
{
    if (n.count < limbCapacity) n.limb[n.count++] = static_cast<uint16_t>(limb);
}

void multiplySmall(Natural& n, uint32_t factor)  // factor below 2^16
{
    uint32_t carry = 0;
    for (uint16_t i = 0; i < n.count; ++i) {
        const uint32_t product = n.limb[i] * factor + carry;
        n.limb[i] = static_cast<uint16_t>(product);
        carry = product >> 16;
    }
    if (carry != 0) grow(n, carry);
}

// Divides by divisor (below 2^16), rounding down; gives the remainder.
uint32_t divideSmall(Natural& n, uint32_t divisor)
{
    uint32_t remainder = 0;
    for (uint16_t i = n.count; i-- > 0;) {
        const uint32_t part = (remainder << 16) | n.limb[i];
        n.limb[i] = static_cast<uint16_t>(part / divisor);
        remainder = part % divisor;
    }
    trim(n);
    return remainder;
}

void shiftLeft(Natural& n, uint32_t bits)
{
    if (n.count == 0) return;
    const uint16_t whole = static_cast<uint16_t>(bits / 16);
    const uint32_t part = bits % 16;
    if (part != 0) {
        uint32_t carry = 0;
        for (uint16_t i = 0; i < n.count; ++i) {
            const uint32_t shifted = (uint32_t{n.limb[i]} << part) | carry;
            n.limb[i] = static_cast<uint16_t>(shifted);
            carry = shifted >> 16;
        }
        if (carry != 0) grow(n, carry);
    }
    if (whole != 0) {
        const uint16_t count = n.count + whole > limbCapacity ? limbCapacity : n.count + whole;
        for (uint16_t i = count; i-- > whole;) n.limb[i] = n.limb[i - whole];
        for (uint16_t i = 0; i < whole && i < count; ++i) n.limb[i] = 0;
        n.count = count;
    }
}

// Shifts right, rounding down; true when a bit that is not zero was cut off.
bool shiftRight(Natural& n, uint32_t bits)
{
    bool lost = false;
    const uint32_t whole = bits / 16;
    const uint32_t part = bits % 16;
    if (whole >= n.count) {
        lost = n.count != 0;
        n.count = 0;
        return lost;
    }
    for (uint16_t i = 0; i < whole; ++i) lost = lost || n.limb[i] != 0;
    const uint16_t count = static_cast<uint16_t>(n.count - whole);
    for (uint16_t i = 0; i < count; ++i) n.limb[i] = n.limb[i + whole];
    n.count = count;
    if (part != 0) {
        lost = lost || (n.limb[0] & ((1u << part) - 1)) != 0;
        for (uint16_t i = 0; i < n.count; ++i) {
            const uint32_t above = i + 1 < n.count ? n.limb[i + 1] : 0;
            n.limb[i] = static_cast<uint16_t>(((above << 16) | n.limb[i]) >> part);
        }
        trim(n);
    }
    return lost;
}

// Multiplies by 5^count.
void multiplyByPowerOfFive(Natural& n, uint32_t count)
{
    for (; count >= 6; count -= 6) multiplySmall(n, 15625);
    for (; count > 0; --count) multiplySmall(n, 5);
}

// Divides by 5^count, rounding down; true when the division was not exact.
bool divideByPowerOfFive(Natural& n, uint32_t count)
{
    bool lost = false;
    for (; count >= 6; count -= 6) lost = divideSmall(n, 15625) != 0 || lost;
    for (; count > 0; --count) lost = divideSmall(n, 5) != 0 || lost;
    return lost;
}

// ---- Decimal digits ----

struct Digits {
    uint8_t digit[20];  // most significant first
    uint8_t length;
    int32_t exponent;   // the decimal exponent of the first digit
    bool sticky;        // something that is not zero follows the digits
};

// The digits of a natural number (at most 20 digits), emptying it.
void takeDigits(Natural& n, Digits& d)
{
    uint8_t reversed[20];
    uint8_t length = 0;
    while (n.count != 0 && length < 20) reversed[length++] = static_cast<uint8_t>(divideSmall(n, 10));
    for (uint8_t i = 0; i < length; ++i) d.digit[i] = reversed[length - 1 - i];
    d.length = length;
}

void wholeDigits(uint64_t v, Digits& d)
{
    if (v <= 0xFFFFFFFFu) {
        uint32_t small = static_cast<uint32_t>(v);
        uint8_t reversed[10];
        uint8_t length = 0;
        do {
            reversed[length++] = static_cast<uint8_t>(small % 10);
            small /= 10;
        } while (small != 0);
        for (uint8_t i = 0; i < length; ++i) d.digit[i] = reversed[length - 1 - i];
        d.length = length;
    } else {
        setNatural(scaled, v);
        takeDigits(scaled, d);
    }
    d.exponent = d.length - 1;
    d.sticky = false;
}

// significand * 2^e (significand not zero) to 17 or more digits and the sticky bit.
void scaledDigits(uint64_t significand, int32_t e, Digits& d)
{
    // The binary exponent of the top bit, and from it a decimal exponent k that is at most the
    // value's own and at most 3 below it (78913 / 2^18 is just under log10 2).
    const int32_t top = e + 63 - leadingZeros(significand);
    const int32_t k = ((top * 78913) >> 18) - 1;
    // floor(value * 10^(16 - k)), written as significand * 5^s * 2^(e + s) or as
    // significand * 2^(e - t) / 5^t.
    const int32_t s = significantDigits - k;
    bool sticky = false;
    setNatural(scaled, significand);
    if (s >= 0) {
        multiplyByPowerOfFive(scaled, static_cast<uint32_t>(s));
        const int32_t shift = e + s;
        if (shift >= 0)
            shiftLeft(scaled, static_cast<uint32_t>(shift));
        else
            sticky = shiftRight(scaled, static_cast<uint32_t>(-shift));
    } else {
        const int32_t t = -s;
        const int32_t shift = e - t;
        if (shift >= 0)
            shiftLeft(scaled, static_cast<uint32_t>(shift));
        else
            sticky = shiftRight(scaled, static_cast<uint32_t>(-shift));
        sticky = divideByPowerOfFive(scaled, static_cast<uint32_t>(t)) || sticky;
    }
    takeDigits(scaled, d);
    d.exponent = k + d.length - 17;
    d.sticky = sticky;
}

// Rounds to 16 digits, to nearest with ties to even, and drops the trailing zeros.
void roundDigits(Digits& d)
{
    if (d.length > significantDigits) {
        const uint8_t next = d.digit[significantDigits];
        bool below = d.sticky;
        for (uint8_t i = significantDigits + 1; i < d.length; ++i) below = below || d.digit[i] != 0;
        const bool odd = (d.digit[significantDigits - 1] & 1) != 0;
        d.length = significantDigits;
        if (next > 5 || (next == 5 && (below || odd))) {
            int i = significantDigits - 1;
            while (i >= 0 && d.digit[i] == 9) d.digit[i--] = 0;
            if (i >= 0) {
                ++d.digit[i];
            } else {
                d.digit[0] = 1;  // all nines: the next power of ten
                ++d.exponent;
            }
        }
    }
    while (d.length > 1 && d.digit[d.length - 1] == 0) --d.length;
}

void put(NumberText& out, uint8_t c) { out.bytes[out.length++] = c; }

void layOut(bool negative, const Digits& d, NumberText& out)
{
    out.length = 0;
    put(out, negative ? '-' : ' ');
    if (d.exponent >= -1 && d.exponent < significantDigits) {
        // Plain form: the whole part (none below 1), a point and the fraction when there is one.
        for (int32_t i = 0; i <= d.exponent; ++i) put(out, i < d.length ? '0' + d.digit[i] : '0');
        const int32_t first = d.exponent + 1;
        if (first < d.length) {
            put(out, '.');
            for (int32_t i = first; i < d.length; ++i) put(out, '0' + d.digit[i]);
        }
    } else {
        // Exponent form: d.ddd E, sign, at least three digits.
        put(out, '0' + d.digit[0]);
        if (d.length > 1) {
            put(out, '.');
            for (uint8_t i = 1; i < d.length; ++i) put(out, '0' + d.digit[i]);
        }
        put(out, 'E');
        put(out, d.exponent < 0 ? '-' : '+');
        const uint32_t magnitude = static_cast<uint32_t>(d.exponent < 0 ? -d.exponent : d.exponent);
        if (magnitude >= 1000) put(out, '0' + magnitude / 1000);
        put(out, '0' + magnitude / 100 % 10);
        put(out, '0' + magnitude / 10 % 10);
        put(out, '0' + magnitude % 10);
    }
    put(out, ' ');
}

// Sign, the digits of a whole number and the trailing blank.
void smallWhole(bool negative, uint32_t magnitude, NumberText& out)
{
    uint8_t reversed[10];
    unsigned length = 0;
    do {
        reversed[length++] = static_cast<uint8_t>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    out.bytes[0] = negative ? '-' : ' ';
    for (unsigned i = 0; i < length; ++i) out.bytes[1 + i] = reversed[length - 1 - i];
    out.bytes[1 + length] = ' ';
    out.length = static_cast<uint8_t>(length + 2);
}

}  // namespace

bool numberText(rt::arith::Extended value, NumberText& out)
{
    const int32_t biased = value.signExponent & 0x7FFF;
    if (biased == 0x7FFF) return false;  // infinities and NaNs have no display form
    const uint64_t significand = value.significand;
    Digits d;
    if (significand == 0) {
        // Zero of either sign.
        d.digit[0] = 0;
        d.length = 1;
        d.exponent = 0;
        d.sticky = false;
        layOut(false, d, out);
        return true;
    }
    // value = significand * 2^e; a denormal has the exponent of the smallest normal.
    const int32_t e = (biased == 0 ? 1 : biased) - extendedBias - 63;
    const bool negative = (value.signExponent & 0x8000) != 0;
    // The figures the program shows: whole numbers below 2^32, whose form is their digits as
    // they stand.
    if (e < 0 && e > -64) {
        const uint64_t whole = significand >> -e;
        if ((whole << -e) == significand && whole <= 0xFFFFFFFFu) {
            smallWhole(negative, static_cast<uint32_t>(whole), out);
            return true;
        }
    }
    if (e >= 0 && e <= leadingZeros(significand))
        wholeDigits(significand << e, d);
    else if (e < 0 && e > -64 && (significand & ((uint64_t{1} << -e) - 1)) == 0)
        wholeDigits(significand >> -e, d);
    else
        scaledDigits(significand, e, d);
    roundDigits(d);
    layOut(negative, d, out);
    return true;
}

rt::arith::Extended truncateToWhole(rt::arith::Extended value)
{
    return rt::arith::truncateToWhole(value);
}

void printNumber(rt::arith::Extended value)
{
    rt::checkBreak();
    // The fill loop shows the same figure after 2048 blocks in a row: the text of the value
    // shown last is kept with its cells, and made again only for another value.
    static bool shown = false;
    static rt::arith::Extended shownValue;
    static NumberText text;
    static KeptRun run{text.bytes, 0, false, 0, {}};
    if (!shown || value.significand != shownValue.significand ||
        value.signExponent != shownValue.signExponent) {
        shown = false;
        run.made = false;
        if (!numberText(value, text)) rt::raiseError(notDisplayable);
        run.count = text.length;
        shown = true;
        shownValue = value;
    }
    breakIfNoRoom(text.length);
    writeKept(run);
}

}  // namespace console
