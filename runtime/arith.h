// The arithmetic environment. Every floating-point operation of the core goes through here, so
// that the coprocessor or the software arithmetic that takes its place computes it, under the
// same control word: 64-bit significands, rounding to nearest with ties to even, invalid
// operation, division by zero and overflow unmasked. No other core code uses float, double or
// long double: singles and doubles are kept as their IEEE 754 bits.
#pragma once

#include <stdint.h>

namespace rt::arith {

struct Single { uint32_t bits; };
struct Double { uint64_t bits; };

// A value as the arithmetic unit holds it: sign in bit 15 of signExponent, a 15-bit exponent
// biased by 16383, and a 64-bit significand with its integer bit explicit.
struct Extended {
    uint64_t significand;
    uint16_t signExponent;
};

// A whole number as the unit holds it, made when the program is compiled: every value below
// 2^32 is exact in the extended format, so loading it is the same on every unit and raises
// nothing, and a constant needs no conversion at run time.
constexpr Extended exactly(uint32_t value)
{
    if (value == 0) return Extended{0, 0};
    int top = 31;
    while ((value >> top) == 0) --top;
    return Extended{uint64_t{value} << (63 - top), static_cast<uint16_t>(16383 + top)};
}

inline constexpr uint16_t defaultControl = 0x0332;     // with the chip's reserved bits or'ed in
inline constexpr uint16_t truncatingControl = 0x0F32;

// The coprocessor form exists only where the compiler makes x87 code (the x86 machines, DOS's
// among them); elsewhere there is no coprocessor to use and the software arithmetic always runs.
#if defined(__i386__) || defined(__x86_64__)
#define RT_ARITH_COPROCESSOR 1
inline constexpr bool coprocessorBuilt = true;
#else
#define RT_ARITH_COPROCESSOR 0
inline constexpr bool coprocessorBuilt = false;
#endif

// Start-up's decision: the coprocessor, or the software arithmetic. reservedBits are the control
// word's reserved bits (anded with E040h) that the chip reports after initialisation. Where the
// coprocessor form is not built, the software arithmetic is chosen whatever was asked.
void chooseArithmetic(bool coprocessor, uint16_t reservedBits);
bool usingCoprocessor();

// Back to the default setting, every exception cleared: program start, the error path, and the
// exception handler.
void reset();

// Loads a control word into the unit in use (FLDCW), with the chip's reserved bits or'ed in.
// The system itself only uses the default and the truncating setting; other settings (masked
// exceptions, the other rounding modes) are for checking the arithmetic.
void loadControl(uint16_t control);

Extended fromInteger(int32_t value);
Extended fromUnsigned(uint32_t value);
Extended fromSingle(Single value);
Extended fromDouble(Double value);

Extended add(Extended a, Extended b);
Extended multiply(Extended a, Extended b);
Extended divide(Extended a, Extended b);

// The two statements of the fill loop on its double-precision total, with the total as the
// unit's memory operand (FADD and FDIVR with a qword), so that it never passes through the
// extended form in memory: a + b computed in extended precision and stored as a double, and
// a / b in extended precision. The same results as the operations above composed.
Double addToDouble(Double a, Extended b);
Extended divideDouble(Double a, Extended b);

Single toSingle(Extended value);     // rounded in the current rounding mode
Double toDouble(Extended value);
int32_t toInteger(Extended value);   // rounded to nearest, ties to even; out of range: invalid
Extended truncateToWhole(Extended value);  // toward zero, under the truncating setting
int compare(Extended a, Extended b);       // < 0, 0, > 0; a NaN is invalid and gives 0

bool isNotANumber(Extended value);
bool isInfinite(Extended value);

// The environment of the unit in use (FNSTENV, or the software arithmetic's), for the
// arithmetic-exception handler.
struct Environment {
    uint16_t control;
    uint16_t status;
    uint16_t opcode;
};
Environment storeEnvironment();

// Waits until the unit has finished its last instruction (FWAIT), so an exception of it is
// signalled now.
void wait();

}  // namespace rt::arith
