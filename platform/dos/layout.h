// Where the parts of a DOS program lie in its one 64 KB segment.
//
// From offset 0: the program segment prefix (256 bytes), the image (code, constants, data), the
// zeroed data, then the text store, and at the top the program's stack, which the entry code
// places at the top of the memory block DOS gave (or of the segment, when the block reaches
// past it). The entry checks that the block holds dosCheckedEnd bytes from the prefix, which
// take in the zeroed data, the stack's 1,024 bytes and the smallest text store; the sizes are
// the linker script's (com.ld).
#pragma once

#include <stdint.h>

extern "C" {
extern char dosDataEnd[];            // end of the zeroed data
extern char dosNeededEnd[];          // end of the memory the program needs
extern char dosCheckedEnd[];         // end of the memory the entry checks for
extern char dosStackBytes[];         // the stack's size, as an address
extern uint16_t dosStackTop;         // set by the entry code; 0 would stand for 10000h
}

namespace dos {

inline uint32_t symbolValue(const char* symbol)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(symbol));
}

inline uint32_t dataEnd() { return symbolValue(dosDataEnd); }
inline uint32_t neededEnd() { return symbolValue(dosNeededEnd); }
inline uint32_t checkedEnd() { return symbolValue(dosCheckedEnd); }
inline uint32_t stackBytes() { return symbolValue(dosStackBytes); }
inline uint32_t stackTop() { return dosStackTop == 0 ? 0x10000 : dosStackTop; }

}  // namespace dos
