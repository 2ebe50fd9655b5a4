// What the compiler expects of a runtime library, for a program with no libgcc: the 64-bit
// division helpers, and the entries that abstract classes and virtual destructors refer to.
#include <stddef.h>
#include <stdint.h>

#include "runtime/program.h"

extern "C" {

// Long division, one quotient bit a turn. Division by zero raises the processor's divide
// error, as a DIV instruction would.
uint64_t __udivmoddi4(uint64_t dividend, uint64_t divisor, uint64_t* remainder)
{
    if (divisor == 0) {
        uint32_t low = static_cast<uint32_t>(dividend), high = 0, zero = 0;
        asm volatile("divl %2" : "+a"(low), "+d"(high) : "r"(zero));
        if (remainder != nullptr) *remainder = 0;
        return 0;
    }
    uint64_t quotient = 0, rest = 0;
    if ((divisor >> 32) == 0 && (dividend >> 32) < divisor) {
        // The quotient fits in 32 bits and the processor's own division gives it at once.
        uint32_t low = static_cast<uint32_t>(dividend), high = static_cast<uint32_t>(dividend >> 32);
        asm("divl %2" : "+a"(low), "+d"(high) : "rm"(static_cast<uint32_t>(divisor)));
        quotient = low;
        rest = high;
    } else {
        for (int bit = 63; bit >= 0; --bit) {
            rest = rest << 1 | ((dividend >> bit) & 1);
            if (rest >= divisor) {
                rest -= divisor;
                quotient |= uint64_t{1} << bit;
            }
        }
    }
    if (remainder != nullptr) *remainder = rest;
    return quotient;
}

uint64_t __udivdi3(uint64_t a, uint64_t b) { return __udivmoddi4(a, b, nullptr); }

uint64_t __umoddi3(uint64_t a, uint64_t b)
{
    uint64_t rest;
    __udivmoddi4(a, b, &rest);
    return rest;
}

// Signed: the quotient rounds toward zero and the remainder takes the dividend's sign.
int64_t __divmoddi4(int64_t a, int64_t b, int64_t* remainder)
{
    const bool negativeA = a < 0, negativeB = b < 0;
    uint64_t ua = negativeA ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    uint64_t ub = negativeB ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
    uint64_t rest;
    uint64_t q = __udivmoddi4(ua, ub, &rest);
    if (remainder != nullptr)
        *remainder = static_cast<int64_t>(negativeA ? 0 - rest : rest);
    return static_cast<int64_t>(negativeA != negativeB ? 0 - q : q);
}

int64_t __divdi3(int64_t a, int64_t b) { return __divmoddi4(a, b, nullptr); }

int64_t __moddi3(int64_t a, int64_t b)
{
    int64_t rest;
    __divmoddi4(a, b, &rest);
    return rest;
}

// A call of a pure virtual function is a fault of the program itself; leave the machine as it
// was found.
void __cxa_pure_virtual() { rt::endProgram(); }

}  // extern "C"

// Nothing is ever allocated, so nothing is ever deleted; virtual destructors still refer to it.
void operator delete(void*) noexcept {}
void operator delete(void*, size_t) noexcept {}
