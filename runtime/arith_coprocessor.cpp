// The coprocessor unit: every operation is one x87 instruction on long double (the 80-bit
// extended format on every machine the core is built for).
//
// This file holds the core's only floating-point code: in the DOS build nothing else may run an
// x87 instruction, since a machine without a coprocessor would hang on the first one. Each
// function is called only while the coprocessor is in use.
//
// The control word is loaded through the platform (FLDCW), and every instruction here runs under
// the rounding and precision it sets. A backend that runs this code on the x87 of a modern
// machine loads the word's rounding and precision into that x87 and keeps its exceptions masked;
// on a real coprocessor the word is loaded as it is, and its exceptions reach the program
// through the chip's interrupt.
#include <stddef.h>
#include <stdint.h>

#include "platform/pc.h"
#include "runtime/arith_forms.h"

#if !defined(__i386__) && !defined(__x86_64__)
#error "the coprocessor unit needs an x87"
#endif

namespace rt::arith::coprocessor {

namespace {

static_assert(offsetof(Extended, significand) == 0 && offsetof(Extended, signExponent) == 8,
              "Extended keeps the significand and then the sign and exponent, as the x87 does");

// Extended has the layout of the x87's 80-bit format: the ten bytes are loaded as they are
// (FLD of the 80-bit form, which is exact and signals nothing).
long double toHost(const Extended& x)
{
    long double r;
    asm("fldt %1" : "=t"(r) : "m"(x));
    return r;
}

Extended fromHost(long double x)
{
    Extended e{};
    __builtin_memcpy(&e, &x, 10);
    return e;
}

}  // namespace

void reset(uint16_t control)
{
    pc::fpuClearExceptions();
    loadControl(control);
}

void loadControl(uint16_t control)
{
    pc::fpuLoadControl(control);
}

Environment environment()
{
    const pc::FpuEnvironment e = pc::fpuStoreEnvironment();
    // FNSTENV leaves every exception masked; the unit goes on under the word it had.
    pc::fpuLoadControl(e.control);
    return Environment{e.control, e.status, e.opcode};
}

void wait() { pc::fpuWait(); }

Extended fromInteger(int32_t value) { return fromHost(static_cast<long double>(value)); }
Extended fromUnsigned(uint32_t value) { return fromHost(static_cast<long double>(value)); }

Extended fromSingle(Single value)
{
    union {
        uint32_t bits;
        float value;
    } u{value.bits};
    long double r;
    asm volatile("flds %1" : "=t"(r) : "m"(u.value));
    return fromHost(r);
}

Extended fromDouble(const Double& value)
{
    union {
        uint64_t bits;
        double value;
    } u{value.bits};
    long double r;
    asm volatile("fldl %1" : "=t"(r) : "m"(u.value));
    return fromHost(r);
}

Extended add(const Extended& a, const Extended& b)
{
    long double r;
    asm volatile("fadd %%st(1), %%st" : "=t"(r) : "0"(toHost(a)), "u"(toHost(b)));
    return fromHost(r);
}

Extended multiply(const Extended& a, const Extended& b)
{
    long double r;
    asm volatile("fmul %%st(1), %%st" : "=t"(r) : "0"(toHost(a)), "u"(toHost(b)));
    return fromHost(r);
}

Extended divide(const Extended& a, const Extended& b)
{
    long double r;
    asm volatile("fdiv %%st(1), %%st" : "=t"(r) : "0"(toHost(a)), "u"(toHost(b)));
    return fromHost(r);
}

Double addToDouble(const Double& a, const Extended& b)
{
    union {
        uint64_t bits;
        double value;
    } in{a.bits}, out{};
    long double r;
    asm volatile("faddl %2" : "=t"(r) : "0"(toHost(b)), "m"(in.value));
    asm volatile("fstpl %0" : "=m"(out.value) : "t"(r) : "st");
    return Double{out.bits};
}

Extended divideDouble(const Double& a, const Extended& b)
{
    union {
        uint64_t bits;
        double value;
    } in{a.bits};
    long double r;
    asm volatile("fdivrl %2" : "=t"(r) : "0"(toHost(b)), "m"(in.value));  // a / st(0)
    return fromHost(r);
}

Single toSingle(const Extended& value)
{
    union {
        uint32_t bits;
        float value;
    } u{};
    asm volatile("fstps %0" : "=m"(u.value) : "t"(toHost(value)) : "st");
    return Single{u.bits};
}

Double toDouble(const Extended& value)
{
    union {
        uint64_t bits;
        double value;
    } u{};
    asm volatile("fstpl %0" : "=m"(u.value) : "t"(toHost(value)) : "st");
    return Double{u.bits};
}

int32_t toInteger(const Extended& value)
{
    int32_t r;
    asm volatile("fistpl %0" : "=m"(r) : "t"(toHost(value)) : "st");
    return r;
}

Extended roundToWhole(const Extended& value)
{
    long double r;
    asm volatile("frndint" : "=t"(r) : "0"(toHost(value)));
    return fromHost(r);
}

int compare(const Extended& a, const Extended& b)
{
    uint16_t status;
    asm volatile("fcompp\n\tfnstsw %0"
                 : "=m"(status)
                 : "t"(toHost(a)), "u"(toHost(b))
                 : "st", "st(1)");
    // C3 C2 C0: 000 above, 001 below, 100 equal, 111 unordered.
    const uint16_t codes = status & (conditionC3 | conditionC2 | conditionC0);
    if (codes == 0) return 1;
    if (codes == conditionC0) return -1;
    return 0;
}

}  // namespace rt::arith::coprocessor
