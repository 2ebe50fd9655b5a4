// The coprocessor unit: every operation is one x87 instruction on long double (the 80-bit
// extended format on every machine the core is built for).
//
// This file holds the core's only floating-point code: in the DOS build nothing else may run an
// x87 instruction, since a machine without a coprocessor would hang on the first one. Each
// function is called only while the coprocessor is in use.
//
// The control word is loaded through the platform (FLDCW). A backend may only model the chip's
// control word and keep the host's own unit with every exception masked; so each instruction
// whose result depends on the rounding runs with the rounding and precision of the word loaded
// here, and with the exception masks that the unit itself holds. On a real coprocessor that is the
// same word, and its exceptions reach the program through the chip's interrupt.
#include <stdint.h>

#include "platform/pc.h"
#include "runtime/arith_forms.h"

#if !defined(__i386__) && !defined(__x86_64__)
#error "the coprocessor unit needs an x87"
#endif

namespace rt::arith::coprocessor {

namespace {

uint16_t loadedControl = defaultControl;

union Bits {
    long double value;
    struct {
        uint64_t significand;
        uint16_t signExponent;
    } parts;
};

long double toHost(const Extended& x)
{
    Bits b{};
    b.parts.significand = x.significand;
    b.parts.signExponent = x.signExponent;
    return b.value;
}

Extended fromHost(long double x)
{
    Bits b{};
    b.value = x;
    return Extended{b.parts.significand, b.parts.signExponent};
}

// The control word to run a rounding instruction under: rounding and precision as loaded, the
// exception masks as the unit holds them.
struct ControlPair {
    uint16_t effective;
    uint16_t saved;
};

ControlPair controlFor()
{
    ControlPair c;
    asm volatile("fnstcw %0" : "=m"(c.saved));
    c.effective = static_cast<uint16_t>((loadedControl & ~exceptionFlags) | (c.saved & exceptionFlags));
    return c;
}

}  // namespace

void reset(uint16_t control)
{
    pc::fpuClearExceptions();
    loadControl(control);
}

void loadControl(uint16_t control)
{
    loadedControl = control;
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
    const ControlPair c = controlFor();
    long double r;
    asm volatile("fldcw %2\n\tfadd %%st(1), %%st\n\tfldcw %3"
                 : "=t"(r)
                 : "0"(toHost(a)), "m"(c.effective), "m"(c.saved), "u"(toHost(b)));
    return fromHost(r);
}

Extended multiply(const Extended& a, const Extended& b)
{
    const ControlPair c = controlFor();
    long double r;
    asm volatile("fldcw %2\n\tfmul %%st(1), %%st\n\tfldcw %3"
                 : "=t"(r)
                 : "0"(toHost(a)), "m"(c.effective), "m"(c.saved), "u"(toHost(b)));
    return fromHost(r);
}

Extended divide(const Extended& a, const Extended& b)
{
    const ControlPair c = controlFor();
    long double r;
    asm volatile("fldcw %2\n\tfdiv %%st(1), %%st\n\tfldcw %3"
                 : "=t"(r)
                 : "0"(toHost(a)), "m"(c.effective), "m"(c.saved), "u"(toHost(b)));
    return fromHost(r);
}

Single toSingle(const Extended& value)
{
    const ControlPair c = controlFor();
    union {
        uint32_t bits;
        float value;
    } u{};
    asm volatile("fldcw %1\n\tfstps %0\n\tfldcw %2"
                 : "=m"(u.value)
                 : "m"(c.effective), "m"(c.saved), "t"(toHost(value))
                 : "st");
    return Single{u.bits};
}

Double toDouble(const Extended& value)
{
    const ControlPair c = controlFor();
    union {
        uint64_t bits;
        double value;
    } u{};
    asm volatile("fldcw %1\n\tfstpl %0\n\tfldcw %2"
                 : "=m"(u.value)
                 : "m"(c.effective), "m"(c.saved), "t"(toHost(value))
                 : "st");
    return Double{u.bits};
}

int32_t toInteger(const Extended& value)
{
    const ControlPair c = controlFor();
    int32_t r;
    asm volatile("fldcw %1\n\tfistpl %0\n\tfldcw %2"
                 : "=m"(r)
                 : "m"(c.effective), "m"(c.saved), "t"(toHost(value))
                 : "st");
    return r;
}

Extended roundToWhole(const Extended& value)
{
    const ControlPair c = controlFor();
    long double r;
    asm volatile("fldcw %2\n\tfrndint\n\tfldcw %3"
                 : "=t"(r)
                 : "0"(toHost(value)), "m"(c.effective), "m"(c.saved));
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
