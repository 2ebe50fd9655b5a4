// The coprocessor stand-in: the core's hardware arithmetic computes in the host's own x87 unit.
// The program's control word is kept by the backend (the model's, or the simulated chip's); the
// host's unit follows its precision and rounding with every exception masked, so that nothing
// ever traps on the host. Without an x87 (other processors) there is nothing to follow.
#pragma once

#include <stdint.h>

namespace model::x87 {

struct TagAndOpcode {
    uint16_t tag;
    uint16_t opcode;
};

#if defined(__i386__) || defined(__x86_64__)
inline constexpr bool present = true;
inline uint16_t controlWord()
{
    uint16_t control;
    asm volatile("fnstcw %0" : "=m"(control));
    return control;
}
inline void loadControl(uint16_t control) { asm volatile("fldcw %0" : : "m"(control)); }
// Into AX, the one register FNSTSW stores to: no word of memory for the polls to go through.
inline uint16_t statusWord()
{
    uint16_t status;
    asm volatile("fnstsw %0" : "=a"(status));
    return status;
}
inline void clearExceptions() { asm volatile("fnclex"); }
inline void initialise() { asm volatile("fninit"); }
inline void wait() { asm volatile("fwait"); }
// FNSTENV, which masks every exception after storing: the tag word and the failing
// instruction's opcode, from the 28-byte image of the protected-mode layout.
inline TagAndOpcode storeEnvironment()
{
    uint8_t image[28];
    asm volatile("fnstenv %0" : "=m"(image));
    return {static_cast<uint16_t>(image[8] | image[9] << 8),
            static_cast<uint16_t>((image[18] | image[19] << 8) & 0x07FF)};
}
#else
inline constexpr bool present = false;
inline uint16_t controlWord() { return 0x037F; }
inline void loadControl(uint16_t) {}
inline uint16_t statusWord() { return 0; }
inline void clearExceptions() {}
inline void initialise() {}
inline void wait() {}
inline TagAndOpcode storeEnvironment() { return {0xFFFF, 0}; }
#endif

// The host's unit as the program's control word asks: its precision and rounding, every
// exception masked.
inline void follow(uint16_t programControl)
{
    loadControl(static_cast<uint16_t>((programControl & 0x0F00) | 0x007F));
}

}  // namespace model::x87
