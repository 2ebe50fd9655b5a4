// Where the parts of a DOS program lie in its one 64 KB segment.
//
// From offset 0: the program segment prefix (256 bytes), the image (code, constants, data), the
// zeroed data, then the text store, and at the top the program's stack, where DOS put it when it
// loaded the program (the top of the segment, or of the memory DOS gave when that is smaller).
// The sizes are the linker script's (com.ld).
#pragma once

#include <stdint.h>

extern "C" {
extern char dosDataEnd[];            // end of the zeroed data
extern char dosNeededEnd[];          // end of the memory the program needs
extern char dosStackBytes[];         // the stack's size, as an address
extern uint16_t dosStackTop;         // set by the entry code; 0 stands for 10000h
}

namespace dos {

inline uint32_t symbolValue(const char* symbol)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(symbol));
}

inline uint32_t dataEnd() { return symbolValue(dosDataEnd); }
inline uint32_t neededEnd() { return symbolValue(dosNeededEnd); }
inline uint32_t stackBytes() { return symbolValue(dosStackBytes); }
inline uint32_t stackTop() { return dosStackTop == 0 ? 0x10000 : dosStackTop; }

}  // namespace dos
