// Where the parts of FILLER.COM lie in its one 64 KB segment.
//
// From offset 0: the program segment prefix (256 bytes), the image (code, constants, data), the
// zeroed data, then the text store, and at the top the program's stack, where DOS put it when it
// loaded the program (the top of the segment, or of the memory DOS gave when that is smaller).
#pragma once

#include <stdint.h>

extern "C" {
extern char dosDataEnd[];      // end of the zeroed data, set by the linker script
extern uint16_t dosStackTop;   // set by the entry code
}

namespace dos {

inline constexpr uint32_t stackBytes = 1024;
// The main flow's peak in the text store is the typed line (at most 255 bytes) and the block
// as the 512 joins build it, the old and the new value side by side, with their headers:
// under 1.5 KB. The smallest store leaves room to spare.
inline constexpr uint32_t smallestTextStore = 4096;

inline uint32_t dataEnd() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dosDataEnd)); }
inline uint32_t stackTop() { return dosStackTop == 0 ? 0x10000 : dosStackTop; }

}  // namespace dos
