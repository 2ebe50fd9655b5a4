// The two units behind the arithmetic environment: the coprocessor (arith_coprocessor.cpp, the
// only code of the core that runs x87 instructions) and the software arithmetic that takes its
// place (arith_software.cpp, integer code only). arith.cpp chooses between them.
//
// Both take the control word as a whole (reserved bits included) and both round every result to
// the precision and in the rounding mode that the control word gives.
#pragma once

#include <stdint.h>

#include "runtime/arith.h"

namespace rt::arith {

// The x87 status word's bits.
inline constexpr uint16_t invalidFlag = 0x0001;
inline constexpr uint16_t denormalFlag = 0x0002;
inline constexpr uint16_t zeroDivideFlag = 0x0004;
inline constexpr uint16_t overflowFlag = 0x0008;
inline constexpr uint16_t underflowFlag = 0x0010;
inline constexpr uint16_t precisionFlag = 0x0020;
inline constexpr uint16_t exceptionFlags = 0x003F;
inline constexpr uint16_t errorSummary = 0x0080;
inline constexpr uint16_t busy = 0x8000;
inline constexpr uint16_t conditionC0 = 0x0100;
inline constexpr uint16_t conditionC2 = 0x0400;
inline constexpr uint16_t conditionC3 = 0x4000;

// The instructions each operation stands for, as FNSTENV records them: the low 3 bits of the first
// opcode byte in bits 8-10 and the second byte (the ModR/M byte) in bits 0-7. Memory operands are
// the real-mode [disp16] form.
inline constexpr uint16_t opFaddRegister = 0x0C1;    // D8 C1  FADD ST, ST(1)
inline constexpr uint16_t opFmulRegister = 0x0C9;    // D8 C9  FMUL ST, ST(1)
inline constexpr uint16_t opFdivRegister = 0x0F1;    // D8 F1  FDIV ST, ST(1)
inline constexpr uint16_t opFldSingle = 0x106;       // D9 06  FLD dword
inline constexpr uint16_t opFstpSingle = 0x11E;      // D9 1E  FSTP dword
inline constexpr uint16_t opFrndint = 0x1FC;         // D9 FC  FRNDINT
inline constexpr uint16_t opFildDword = 0x306;       // DB 06  FILD dword
inline constexpr uint16_t opFistpDword = 0x31E;      // DB 1E  FISTP dword
inline constexpr uint16_t opFldDouble = 0x506;       // DD 06  FLD qword
inline constexpr uint16_t opFstpDouble = 0x51E;      // DD 1E  FSTP qword
inline constexpr uint16_t opFcompp = 0x6D9;          // DE D9  FCOMPP
inline constexpr uint16_t opFildQword = 0x72E;       // DF 2E  FILD qword

// Operands by reference, so that handing them on from the environment copies nothing.
#define RT_ARITH_UNIT_OPERATIONS                                   \
    void reset(uint16_t control);                                  \
    void loadControl(uint16_t control);                            \
    Environment environment();                                     \
    Extended fromInteger(int32_t value);                           \
    Extended fromUnsigned(uint32_t value);                         \
    Extended fromSingle(Single value);                             \
    Extended fromDouble(const Double& value);                      \
    Extended add(const Extended& a, const Extended& b);            \
    Extended multiply(const Extended& a, const Extended& b);       \
    Extended divide(const Extended& a, const Extended& b);         \
    Single toSingle(const Extended& value);                        \
    Double toDouble(const Extended& value);                        \
    int32_t toInteger(const Extended& value);                      \
    /* FRNDINT: to a whole number in the current rounding mode */  \
    Extended roundToWhole(const Extended& value);                  \
    int compare(const Extended& a, const Extended& b);

namespace software {
RT_ARITH_UNIT_OPERATIONS
}  // namespace software

namespace coprocessor {
RT_ARITH_UNIT_OPERATIONS
Double addToDouble(const Double& a, const Extended& b);   // FADD qword, FSTP qword
Extended divideDouble(const Double& a, const Extended& b);  // FDIVR qword
void wait();
}  // namespace coprocessor

#undef RT_ARITH_UNIT_OPERATIONS

}  // namespace rt::arith
