// The arithmetic environment: start-up's choice of unit, and every operation handed to it.
#include "runtime/arith.h"

#include "runtime/arith_forms.h"

namespace rt::arith {

namespace {
bool coprocessorInUse = false;
uint16_t reserved = 0;
}  // namespace

// The unit in use computes: the coprocessor's form, or the software's. Where the coprocessor form
// is not built, only the software's is named.
#if RT_ARITH_COPROCESSOR
#define RT_ARITH_UNIT(onCoprocessor, inSoftware) (coprocessorInUse ? (onCoprocessor) : (inSoftware))
#else
#define RT_ARITH_UNIT(onCoprocessor, inSoftware) (inSoftware)
#endif

void chooseArithmetic(bool coprocessor, uint16_t reservedBits)
{
    coprocessorInUse = coprocessor && coprocessorBuilt;
    reserved = static_cast<uint16_t>(reservedBits & 0xE040);
    reset();
}

bool usingCoprocessor() { return coprocessorInUse; }

void reset()
{
    const uint16_t control = static_cast<uint16_t>(defaultControl | reserved);
    RT_ARITH_UNIT(coprocessor::reset(control), software::reset(control));
}

void loadControl(uint16_t control)
{
    control = static_cast<uint16_t>(control | reserved);
    RT_ARITH_UNIT(coprocessor::loadControl(control), software::loadControl(control));
}

#define RT_ARITH_DISPATCH(call) RT_ARITH_UNIT(coprocessor::call, software::call)

Extended fromInteger(int32_t value) { return RT_ARITH_DISPATCH(fromInteger(value)); }
Extended fromUnsigned(uint32_t value) { return RT_ARITH_DISPATCH(fromUnsigned(value)); }
Extended fromSingle(Single value) { return RT_ARITH_DISPATCH(fromSingle(value)); }
Extended fromDouble(Double value) { return RT_ARITH_DISPATCH(fromDouble(value)); }
Extended add(Extended a, Extended b) { return RT_ARITH_DISPATCH(add(a, b)); }
Extended multiply(Extended a, Extended b) { return RT_ARITH_DISPATCH(multiply(a, b)); }
Extended divide(Extended a, Extended b) { return RT_ARITH_DISPATCH(divide(a, b)); }
Single toSingle(Extended value) { return RT_ARITH_DISPATCH(toSingle(value)); }
Double toDouble(Extended value) { return RT_ARITH_DISPATCH(toDouble(value)); }
int32_t toInteger(Extended value) { return RT_ARITH_DISPATCH(toInteger(value)); }
int compare(Extended a, Extended b) { return RT_ARITH_DISPATCH(compare(a, b)); }

#undef RT_ARITH_DISPATCH

Double addToDouble(Double a, Extended b)
{
    return RT_ARITH_UNIT(coprocessor::addToDouble(a, b),
                         software::toDouble(software::add(software::fromDouble(a), b)));
}

Extended divideDouble(Double a, Extended b)
{
    return RT_ARITH_UNIT(coprocessor::divideDouble(a, b), software::divide(software::fromDouble(a), b));
}

Extended truncateToWhole(Extended value)
{
    // The rounding toward zero holds for this one rounding only.
    loadControl(truncatingControl);
    const Extended whole = RT_ARITH_UNIT(coprocessor::roundToWhole(value), software::roundToWhole(value));
    loadControl(defaultControl);
    return whole;
}

bool isNotANumber(Extended value)
{
    // Exponent all ones and anything but the one infinity pattern, the pseudo-NaNs included.
    return (value.signExponent & 0x7FFF) == 0x7FFF && value.significand != (uint64_t{1} << 63);
}

bool isInfinite(Extended value)
{
    return (value.signExponent & 0x7FFF) == 0x7FFF && value.significand == (uint64_t{1} << 63);
}

Environment storeEnvironment()
{
    return RT_ARITH_UNIT(coprocessor::environment(), software::environment());
}

void wait()
{
    // The software arithmetic signals its exceptions as they happen.
#if RT_ARITH_COPROCESSOR
    if (coprocessorInUse) coprocessor::wait();
#endif
}

#undef RT_ARITH_UNIT

}  // namespace rt::arith
