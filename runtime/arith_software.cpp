// The software arithmetic: an exact model of the coprocessor's extended format (64-bit
// significand with its integer bit, 15-bit exponent) for the operations the system performs, with
// the chip's control word, status word and exceptions.
//
// Integer code only: it runs on machines that have no coprocessor. Values are worked on as
// 128-bit significands in 32-bit words; no 64-bit division is used. The 16-bit build has little
// room, so the small helpers stay out of line and the long division goes a bit at a time.
//
// An exception whose mask bit is clear calls the arithmetic-exception handler at the end of the
// failing operation, as the chip's interrupt would, with the operation's opcode in the
// environment. The result is then the one the chip leaves: for an invalid operation or a
// division by zero the destination (the first operand) unchanged; otherwise the masked response.
#include <stdint.h>

#include "platform/handlers.h"
#include "runtime/arith_forms.h"

namespace rt::arith::software {

namespace {

constexpr uint32_t topWordBit = 0x80000000u;
constexpr uint32_t quietWordBit = 0x40000000u;
constexpr int32_t extendedBias = 16383;

uint16_t control = defaultControl;
uint16_t status = 0;
uint16_t opcode = 0;
uint16_t raised = 0;  // the flags of the operation under way

enum Rounding : uint8_t { nearest = 0, down = 1, up = 2, towardZero = 3 };

Rounding rounding() { return static_cast<Rounding>((control >> 10) & 3); }

// ---- Operands ----

enum class Kind : uint8_t { zero, finite, infinite, quietNaN, signallingNaN, unsupported };

// A value as the unit works on it: w * 2^(exponent - 127), w[3] the most significant word.
struct Num {
    uint32_t w[4];
    int32_t exponent;
    bool negative;
    bool denormal;  // came from a denormal or pseudo-denormal operand
    Kind kind;
};

[[gnu::noinline]] bool bit(const Num& n, int i) { return (n.w[i >> 5] >> (i & 31)) & 1; }
bool topBit(const Num& n) { return (n.w[3] & topWordBit) != 0; }
[[gnu::noinline]] bool isZero(const Num& n) { return (n.w[0] | n.w[1] | n.w[2] | n.w[3]) == 0; }
bool isNaN(const Num& n) { return n.kind == Kind::quietNaN || n.kind == Kind::signallingNaN; }

[[gnu::noinline]] void shiftLeft1(Num& n)
{
    for (int i = 3; i > 0; --i) n.w[i] = (n.w[i] << 1) | (n.w[i - 1] >> 31);
    n.w[0] <<= 1;
}

// One bit right; a bit shifted out stays in bit 0, the sticky bit.
[[gnu::noinline]] void shiftRight1(Num& n)
{
    const uint32_t sticky = n.w[0] & 1;
    for (int i = 0; i < 3; ++i) n.w[i] = (n.w[i] >> 1) | (n.w[i + 1] << 31);
    n.w[3] >>= 1;
    n.w[0] |= sticky;
}

[[gnu::noinline]] void shiftRightSticky(Num& n, int32_t count)
{
    if (count > 130) count = 130;  // by then all is in the sticky bit
    for (; count >= 32; count -= 32) {
        const uint32_t lost = n.w[0];
        for (int i = 0; i < 3; ++i) n.w[i] = n.w[i + 1];
        n.w[3] = 0;
        if (lost != 0) n.w[0] |= 1;
    }
    while (count-- > 0) shiftRight1(n);
}

[[gnu::noinline]] void normalise(Num& n)  // n not zero
{
    while (n.w[3] == 0) {
        for (int i = 3; i > 0; --i) n.w[i] = n.w[i - 1];
        n.w[0] = 0;
        n.exponent -= 32;
    }
    while (!topBit(n)) {
        shiftLeft1(n);
        --n.exponent;
    }
}

// r = a + b, or a - b when subtracting; gives the carry out (for a subtraction: no borrow).
[[gnu::noinline]] bool addWords(uint32_t* r, const uint32_t* a, const uint32_t* b, bool subtract)
{
    uint32_t carry = subtract ? 1 : 0;
    for (int i = 0; i < 4; ++i) {
        const uint64_t sum = uint64_t{a[i]} + (subtract ? ~b[i] : b[i]) + carry;
        r[i] = static_cast<uint32_t>(sum);
        carry = static_cast<uint32_t>(sum >> 32);
    }
    return carry != 0;
}

[[gnu::noinline]] int compareWords(const uint32_t* a, const uint32_t* b)
{
    for (int i = 3; i >= 0; --i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

[[gnu::noinline]] int compareMagnitude(const Num& a, const Num& b)
{
    if (a.exponent != b.exponent) return a.exponent < b.exponent ? -1 : 1;
    return compareWords(a.w, b.w);
}

// significand * 2^(exponent - 63).
Num makeNum(bool negative, int32_t exponent, uint64_t significand)
{
    return Num{{0, 0, static_cast<uint32_t>(significand), static_cast<uint32_t>(significand >> 32)},
               exponent, negative, false, significand == 0 ? Kind::zero : Kind::finite};
}

uint64_t significandOf(const Num& n) { return (uint64_t{n.w[3]} << 32) | n.w[2]; }

[[gnu::noinline]] Num unpack(const Extended& x)
{
    const int32_t biased = x.signExponent & 0x7FFF;
    Num n = makeNum((x.signExponent & 0x8000) != 0, biased - extendedBias, x.significand);
    if (biased == 0x7FFF) {
        if (!topBit(n))
            n.kind = Kind::unsupported;  // pseudo-infinity, pseudo-NaN
        else if ((x.significand << 1) == 0)
            n.kind = Kind::infinite;
        else
            n.kind = (n.w[3] & quietWordBit) != 0 ? Kind::quietNaN : Kind::signallingNaN;
    } else if (biased != 0) {
        if (!topBit(n)) n.kind = Kind::unsupported;  // an unnormal or pseudo-zero
    } else if (n.kind != Kind::zero) {
        // Denormals and pseudo-denormals: the exponent of the smallest normal.
        n.denormal = true;
        n.exponent = 1 - extendedBias;
        normalise(n);
    }
    return n;
}

// Any value into a register: zero, infinity, NaN, or a normal or denormal value (a denormal has
// the smallest normal exponent).
[[gnu::noinline]] Extended pack(const Num& n)
{
    uint16_t signExponent = n.negative ? 0x8000 : 0;
    uint64_t significand = significandOf(n);
    if (n.kind == Kind::zero) {
        significand = 0;
    } else if (n.kind == Kind::infinite) {
        significand = 0x8000000000000000ull;
        signExponent |= 0x7FFF;
    } else if (n.kind != Kind::finite) {
        signExponent |= 0x7FFF;
    } else if (topBit(n)) {
        signExponent |= static_cast<uint16_t>(n.exponent + extendedBias);
    }
    return Extended{significand, signExponent};
}

// An exact value into a register: normalised, no rounding needed.
Extended load(bool negative, int32_t exponent, uint64_t significand)
{
    Num n = makeNum(negative, exponent, significand);
    if (n.kind != Kind::zero) normalise(n);
    return pack(n);
}

// ---- Flags and the exception interrupt ----

void begin(uint16_t instruction)
{
    opcode = instruction;
    raised = 0;
}

void raise(uint16_t flags) { raised |= flags; }

bool unmaskedRaised(uint16_t flags) { return (raised & flags & ~control) != 0; }

// Ends the operation: records its flags and, for an unmasked exception, interrupts.
void finish()
{
    status |= raised;
    if (unmaskedRaised(exceptionFlags)) {
        status |= errorSummary | busy;
        rt::arithmeticExceptionHandler();
    }
}

// The result of an operation into a register: for an unmasked invalid operation or division by
// zero the chip leaves the destination as it was.
[[gnu::noinline]] Extended deliver(Extended result, const Extended& destination)
{
    if (unmaskedRaised(invalidFlag | zeroDivideFlag)) result = destination;
    finish();
    return result;
}

// The denormal-operand flag, which the chip sets for a denormal source when no invalid operation
// or division by zero has come first.
void noteDenormals(const Num& a, const Num& b)
{
    if (a.denormal || b.denormal) raise(denormalFlag);
}

// The indefinite NaN, the masked response to an invalid operation.
void makeIndefinite(Num& n)
{
    n = Num{{0, 0, 0, 0xC0000000u}, 0, true, false, Kind::quietNaN};
}

// The NaN rules of a two-operand instruction: an unsupported operand or a signalling NaN is an
// invalid operation; the result is the NaN operand made quiet, of two NaNs the one with the
// larger significand (a quiet one before a signalling one). false when neither is a NaN.
[[gnu::noinline]] bool nanResult(const Num& a, const Num& b, Num& result)
{
    if (a.kind == Kind::unsupported || b.kind == Kind::unsupported) {
        raise(invalidFlag);
        makeIndefinite(result);
        return true;
    }
    const bool aNaN = isNaN(a), bNaN = isNaN(b);
    if (!aNaN && !bNaN) return false;
    if (a.kind == Kind::signallingNaN || b.kind == Kind::signallingNaN) raise(invalidFlag);
    bool takeB = !aNaN;
    if (aNaN && bNaN) takeB = a.kind != b.kind ? b.kind == Kind::quietNaN : compareWords(b.w, a.w) > 0;
    result = takeB ? b : a;
    result.w[3] |= quietWordBit;
    result.kind = Kind::quietNaN;
    return true;
}

// ---- Rounding ----

struct Format {
    int8_t bits;       // significant bits
    int16_t minimum;   // exponent of the smallest normal value
    int16_t maximum;   // exponent of the largest finite value
};

constexpr Format singleFormat{24, -126, 127};
constexpr Format doubleFormat{53, -1022, 1023};

Format registerFormat()
{
    const int precision = (control >> 8) & 3;
    return Format{static_cast<int8_t>(precision == 0 ? 24 : precision == 2 ? 53 : 64),
                  1 - extendedBias, extendedBias};
}

// Keeps the top 'keep' bits of n, rounded in the current mode; gives whether anything was cut.
[[gnu::noinline]] bool roundAt(Num& n, int keep)
{
    const int lowest = 128 - keep;  // the lowest bit kept, 64 or more
    const int halfBit = lowest - 1;
    const bool half = bit(n, halfBit);
    bool below = (n.w[halfBit >> 5] & ((uint32_t{1} << (halfBit & 31)) - 1)) != 0;
    for (int i = 0; i < halfBit >> 5; ++i) below = below || n.w[i] != 0;
    for (int i = 0; i < lowest >> 5; ++i) n.w[i] = 0;
    n.w[lowest >> 5] &= ~uint32_t{0} << (lowest & 31);
    bool upward = false;
    switch (rounding()) {
    case nearest: upward = half && (below || bit(n, lowest)); break;
    case down: upward = n.negative; break;
    case up: upward = !n.negative; break;
    default: break;
    }
    const bool inexact = half || below;
    if (upward && inexact) {
        uint32_t unit[4] = {0, 0, 0, 0};
        unit[lowest >> 5] = uint32_t{1} << (lowest & 31);
        if (addWords(n.w, n.w, unit, false)) {  // carried out of the top bit
            n.w[3] = topWordBit;
            ++n.exponent;
        }
    }
    return inexact;
}

// Rounds n (normalised) to the format in the current mode, with the chip's flags: precision,
// underflow (tiny after rounding and inexact: the masked response), overflow (an infinity or the
// largest finite value, as the rounding mode says).
[[gnu::noinline]] void roundTo(Num& n, const Format& f)
{
    bool tiny = false;
    if (n.exponent < f.minimum) {
        // Tininess is judged after rounding: a value that rounds up to the smallest normal is not
        // tiny.
        Num unbounded = n;
        roundAt(unbounded, f.bits);
        tiny = unbounded.exponent < f.minimum;
        shiftRightSticky(n, f.minimum - n.exponent);
        n.exponent = f.minimum;
    }
    const bool inexact = roundAt(n, f.bits);
    if (inexact) raise(precisionFlag);
    if (tiny && inexact) raise(underflowFlag);
    if (n.exponent <= f.maximum) return;
    raise(overflowFlag | precisionFlag);
    const Rounding r = rounding();
    if (r == nearest || (r == up && !n.negative) || (r == down && n.negative)) {
        n.kind = Kind::infinite;
        return;
    }
    // The largest finite value: rounding away from the infinity only cuts the low bits.
    for (int i = 0; i < 4; ++i) n.w[i] = ~0u;
    n.exponent = f.maximum;
    roundAt(n, f.bits);
}

// ---- Stores to the IEEE formats ----

// FST to a single or double: its bits.
uint64_t stored(const Extended& x, const Format& f, int fractionBits)
{
    Num n = unpack(x);
    const int32_t allOnes = f.maximum * 2 + 1;
    int32_t biased = allOnes;
    switch (n.kind) {
    case Kind::unsupported:
        raise(invalidFlag);
        makeIndefinite(n);
        break;
    case Kind::signallingNaN:
        raise(invalidFlag);
        [[fallthrough]];
    case Kind::quietNaN:
        n.w[3] |= quietWordBit;  // the low bits of the payload are cut
        break;
    case Kind::finite:
        roundTo(n, f);
        if (n.kind == Kind::finite) biased = topBit(n) ? n.exponent + f.maximum : 0;
        break;
    default:
        break;
    }
    if (n.kind == Kind::zero) biased = 0;
    // The fraction: the bits below the integer bit.
    const uint64_t fraction = n.kind == Kind::zero || n.kind == Kind::infinite
                                  ? 0
                                  : (significandOf(n) << 1) >> (64 - fractionBits);
    const uint64_t sign = n.negative ? uint64_t{1} << (f.bits == 24 ? 8 : 11) : 0;
    return ((sign | static_cast<uint64_t>(biased)) << fractionBits) | fraction;
}

}  // namespace

// ---- The unit's state ----

void reset(uint16_t newControl)
{
    control = newControl;
    status = 0;
}

void loadControl(uint16_t newControl) { control = newControl; }

Environment environment() { return Environment{control, status, opcode}; }

// ---- Loads ----

Extended fromInteger(int32_t value)
{
    begin(opFildDword);
    const bool negative = value < 0;
    return load(negative, 63, negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value));
}

Extended fromUnsigned(uint32_t value)
{
    begin(opFildQword);
    return load(false, 63, value);
}

namespace {

// FLD of a single or double: exact; a signalling NaN is invalid, a denormal is flagged.
Extended loadIeee(uint64_t bits, const Format& f, int fractionBits)
{
    const bool negative = (bits >> 63) != 0;
    const int32_t allOnes = f.maximum * 2 + 1;
    const int32_t biased = static_cast<int32_t>(bits >> fractionBits) & allOnes;
    // The fraction below the integer bit.
    Num n = makeNum(negative, biased - f.maximum, (bits << (64 - fractionBits) >> 1));
    if (biased == allOnes) {
        n.kind = Kind::infinite;
        if (!isZero(n)) {
            if ((n.w[3] & quietWordBit) == 0) raise(invalidFlag);  // a signalling NaN
            n.kind = Kind::quietNaN;
            n.w[3] |= quietWordBit;
        }
        n.w[3] |= topWordBit;
    } else if (biased == 0) {
        if (n.kind != Kind::zero) {
            raise(denormalFlag);
            n.exponent = f.minimum;
            normalise(n);
        }
    } else {
        n.w[3] |= topWordBit;
        n.kind = Kind::finite;
    }
    finish();
    return pack(n);
}

}  // namespace

Extended fromSingle(Single value)
{
    begin(opFldSingle);
    // The single in the upper half of 64 bits: sign and exponent where a double has them, and a
    // fraction of 55 bits whose low 32 are zero.
    return loadIeee(uint64_t{value.bits} << 32, singleFormat, 55);
}

Extended fromDouble(const Double& value)
{
    begin(opFldDouble);
    return loadIeee(value.bits, doubleFormat, 52);
}

// ---- Arithmetic ----

namespace {

enum class Operation : uint8_t { add, multiply, divide };

// Operations with an infinity or a zero give no rounded result: the kind of the result (finite
// where there is one to work out) and whether the operation is invalid.
struct Special {
    Kind kind;
    bool invalid;
};

// A sum with an infinity, or of two zeros; the sign of such a result goes into r.
Special specialSum(const Num& a, const Num& b, Num& r)
{
    const bool aInfinite = a.kind == Kind::infinite, bInfinite = b.kind == Kind::infinite;
    Special s{Kind::finite, aInfinite && bInfinite && a.negative != b.negative};
    if (aInfinite || bInfinite) {
        s.kind = Kind::infinite;
        r.negative = aInfinite ? a.negative : b.negative;
    } else if (a.kind == Kind::zero && b.kind == Kind::zero) {
        s.kind = Kind::zero;
        if (a.negative != b.negative) r.negative = rounding() == down;
    }
    return s;
}

Special specialProduct(const Num& a, const Num& b)
{
    const bool anInfinite = a.kind == Kind::infinite || b.kind == Kind::infinite;
    const bool aZero = a.kind == Kind::zero || b.kind == Kind::zero;
    return {anInfinite ? Kind::infinite : aZero ? Kind::zero : Kind::finite, anInfinite && aZero};
}

// A finite dividend over a zero divisor raises the zero-divide flag.
Special specialQuotient(const Num& a, const Num& b)
{
    const bool aInfinite = a.kind == Kind::infinite, bInfinite = b.kind == Kind::infinite;
    const bool aZero = a.kind == Kind::zero, bZero = b.kind == Kind::zero;
    const bool invalid = (aInfinite && bInfinite) || (aZero && bZero);
    if (bZero && !aInfinite && !aZero) raise(zeroDivideFlag);
    return {aInfinite || bZero ? Kind::infinite : aZero || bInfinite ? Kind::zero : Kind::finite, invalid};
}

Special special(Operation operation, const Num& a, const Num& b, Num& r)
{
    switch (operation) {
    case Operation::add: return specialSum(a, b, r);
    case Operation::multiply: return specialProduct(a, b);
    case Operation::divide: break;
    }
    return specialQuotient(a, b);
}

// The sum of two values of which at most one is zero, before rounding; false when it comes to
// exactly zero, which r then holds, with the sign of the rounding direction and nothing to round.
// The operands are worked on in place.
bool sumOfFinite(Num& a, Num& b, Num& r)
{
    // a becomes the operand of the larger magnitude; b is aligned to it.
    if (a.kind == Kind::zero || (b.kind != Kind::zero && compareMagnitude(b, a) > 0)) {
        const Num t = a;
        a = b;
        b = t;
    }
    r = a;
    if (b.kind == Kind::zero) return true;
    shiftRightSticky(b, a.exponent - b.exponent);
    const bool subtract = a.negative != b.negative;
    if (addWords(r.w, a.w, b.w, subtract) && !subtract) {
        shiftRight1(r);
        r.w[3] |= topWordBit;
        ++r.exponent;
    }
    if (isZero(r)) {
        r.kind = Kind::zero;
        r.negative = rounding() == down;
        return false;
    }
    normalise(r);
    return true;
}

// The product of two finite values, before rounding, into r (whose sign is set).
void productOfFinite(const Num& a, const Num& b, Num& r)
{
    // The 128-bit product of the two 64-bit significands, a word at a time.
    for (int i = 0; i < 4; ++i) r.w[i] = 0;
    for (int i = 2; i < 4; ++i) {
        uint32_t carry = 0;
        for (int j = 2; j < 4; ++j) {
            const uint64_t t = uint64_t{a.w[i]} * b.w[j] + r.w[i + j - 4] + carry;
            r.w[i + j - 4] = static_cast<uint32_t>(t);
            carry = static_cast<uint32_t>(t >> 32);
        }
        r.w[i] = carry;
    }
    r.exponent = a.exponent + b.exponent + 1;
    normalise(r);
}

// The quotient of two finite values, before rounding, into r (whose sign is set).
void quotientOfFinite(const Num& a, const Num& b, Num& r)
{
    // Long division, one quotient bit a turn: 66 bits of the significands' quotient, the
    // remainder as the sticky bit.
    Num remainder{{a.w[2], a.w[3], 0, 0}, 0, false, false, Kind::finite};
    const uint32_t divisor[4] = {b.w[2], b.w[3], 0, 0};
    for (int i = 0; i < 4; ++i) r.w[i] = 0;
    for (int i = 0; i < 66; ++i) {
        shiftLeft1(r);
        if (compareWords(remainder.w, divisor) >= 0) {
            addWords(remainder.w, remainder.w, divisor, true);
            r.w[0] |= 1;
        }
        shiftLeft1(remainder);
    }
    r.exponent = a.exponent - b.exponent + 62;
    normalise(r);
    if (!isZero(remainder)) r.w[0] |= 1;
}

Extended arithmetic(Operation operation, const Extended& ax, const Extended& bx)
{
    Num a = unpack(ax), b = unpack(bx);
    Num r = a;
    r.negative = operation == Operation::add ? a.negative : a.negative != b.negative;
    if (!nanResult(a, b, r)) {
        const Special s = special(operation, a, b, r);
        if (s.invalid) {
            raise(invalidFlag);
            makeIndefinite(r);
        } else {
            if ((raised & zeroDivideFlag) == 0) noteDenormals(a, b);
            r.kind = s.kind;
        }
    }
    if (r.kind != Kind::finite) return deliver(pack(r), ax);

    switch (operation) {
    case Operation::add:
        if (!sumOfFinite(a, b, r)) return deliver(pack(r), ax);
        break;
    case Operation::multiply:
        productOfFinite(a, b, r);
        break;
    case Operation::divide:
        quotientOfFinite(a, b, r);
        break;
    }
    roundTo(r, registerFormat());
    return deliver(pack(r), ax);
}

}  // namespace

Extended add(const Extended& a, const Extended& b)
{
    begin(opFaddRegister);
    return arithmetic(Operation::add, a, b);
}

Extended multiply(const Extended& a, const Extended& b)
{
    begin(opFmulRegister);
    return arithmetic(Operation::multiply, a, b);
}

Extended divide(const Extended& a, const Extended& b)
{
    begin(opFdivRegister);
    return arithmetic(Operation::divide, a, b);
}

// ---- Stores ----

Single toSingle(const Extended& value)
{
    begin(opFstpSingle);
    const uint32_t bits = static_cast<uint32_t>(stored(value, singleFormat, 23));
    finish();
    return Single{bits};
}

Double toDouble(const Extended& value)
{
    begin(opFstpDouble);
    const uint64_t bits = stored(value, doubleFormat, 52);
    finish();
    return Double{bits};
}

namespace {

// A finite value cut to its whole part in the current mode: the whole part in the top 64 bits,
// exponent 63. false when it is 2^63 or more, and so whole already.
bool roundWhole(Num& n)
{
    if (n.exponent >= 63) return false;
    shiftRightSticky(n, 63 - n.exponent);
    n.exponent = 63;
    if (roundAt(n, 64)) raise(precisionFlag);
    return true;
}

}  // namespace

int32_t toInteger(const Extended& value)
{
    begin(opFistpDword);
    Num n = unpack(value);
    int32_t result = INT32_MIN;  // the integer indefinite
    if (n.kind == Kind::zero) {
        result = 0;
    } else if (n.kind == Kind::finite && roundWhole(n) && n.w[3] == 0 &&
               n.w[2] <= (n.negative ? 0x80000000u : 0x7FFFFFFFu)) {
        result = static_cast<int32_t>(n.negative ? 0u - n.w[2] : n.w[2]);
    } else {
        raised = invalidFlag;  // NaN, infinity, unsupported, out of range: no precision flag
    }
    finish();
    return result;
}

Extended roundToWhole(const Extended& value)
{
    begin(opFrndint);
    Num n = unpack(value);
    Num none = n;
    if (nanResult(n, none, n)) return deliver(pack(n), value);
    if (n.kind == Kind::finite) {
        if (n.denormal) raise(denormalFlag);
        if (roundWhole(n)) {
            if (isZero(n))
                n.kind = Kind::zero;
            else
                normalise(n);
        }
    }
    return deliver(pack(n), value);
}

int compare(const Extended& ax, const Extended& bx)
{
    begin(opFcompp);
    const Num a = unpack(ax), b = unpack(bx);
    int order = 0;
    uint16_t codes = conditionC3 | conditionC2 | conditionC0;  // unordered
    if (a.kind == Kind::unsupported || b.kind == Kind::unsupported || isNaN(a) || isNaN(b)) {
        raise(invalidFlag);
    } else {
        noteDenormals(a, b);
        // Magnitudes in the order zero, finite (by exponent and significand), infinity.
        auto rank = [](const Num& v) { return v.kind == Kind::zero ? 0 : v.kind == Kind::finite ? 1 : 2; };
        if (a.kind == Kind::zero && b.kind == Kind::zero) {
            order = 0;
        } else if (a.negative != b.negative) {
            order = a.negative ? -1 : 1;
        } else {
            int magnitude = rank(a) - rank(b);
            if (magnitude == 0 && a.kind == Kind::finite) magnitude = compareMagnitude(a, b);
            order = magnitude == 0 ? 0 : ((magnitude < 0) != a.negative ? -1 : 1);
        }
        codes = order == 0 ? conditionC3 : order < 0 ? conditionC0 : 0;
    }
    status = static_cast<uint16_t>((status & ~(conditionC3 | conditionC2 | conditionC0)) | codes);
    finish();
    return order;
}

}  // namespace rt::arith::software
