// The PC's numbers by name: DOS functions and error codes, critical-error codes, interrupt
// vectors, the cells of the BIOS data area, keyboard scan codes and shift bits, video modes.
// The backends and the tests use these names; the values are the PC's own and never change.
#pragma once

#include <stdint.h>

namespace pc {

// Functions of interrupt 21h (AH).
namespace dosFunction {
inline constexpr uint8_t terminate = 0x00, setVector = 0x25, version = 0x30, getVector = 0x35,
                         create = 0x3C, open = 0x3D, close = 0x3E, write = 0x40, movePointer = 0x42,
                         resizeMemory = 0x4A, exit = 0x4C;
}

// Error codes in AX when a DOS function returns with carry set.
namespace dosError {
inline constexpr uint8_t invalidFunction = 1, fileNotFound = 2, pathNotFound = 3, tooManyOpenFiles = 4,
                         accessDenied = 5, invalidHandle = 6, insufficientMemory = 8,
                         invalidBlock = 9, invalidAccessCode = 12,
                         writeProtectError = 19,  // 19 + a critical-error code: its DOS error
                         driveNotReadyError = 21, generalFailure = 31, sharingViolation = 32,
                         failOnInt24 = 83;  // the critical-error handler answered fail
}

// Critical-error codes: the low byte of DI when DOS calls interrupt 24h.
namespace criticalError {
inline constexpr uint8_t writeProtected = 0, notReady = 2, writeFault = 10, generalFailure = 12;
}

// What the critical-error handler answers in AL.
namespace criticalAnswer {
inline constexpr uint8_t ignore = 0, retry = 1, abort = 2, fail = 3;
}

// Interrupt vectors.
namespace vector {
inline constexpr uint8_t divideError = 0x00, nmi = 0x02, breakpoint = 0x03, overflow = 0x04,
                         timer = 0x08, keyboard = 0x09, video = 0x10, dos = 0x21,
                         criticalError = 0x24;
}

// Cells of the BIOS data area: offsets in segment 40h.
namespace bda {
inline constexpr uint16_t segment = 0x0040;
inline constexpr uint16_t equipment = 0x10, memoryKB = 0x13, shiftState = 0x17, keyHead = 0x1A,
                          keyTail = 0x1C, videoMode = 0x49, columns = 0x4A, pageSize = 0x4C,
                          pageStart = 0x4E, cursors = 0x50,  // eight pages: column, then row
                          cursorShape = 0x60, activePage = 0x62, crtcPort = 0x63, ticks = 0x6C,
                          breakFlag = 0x71, keyBufferStart = 0x80, keyBufferEnd = 0x82, rows = 0x84,
                          charHeight = 0x85;
inline constexpr uint16_t keyBuffer = 0x1E, keyBufferLimit = 0x3E;  // the usual 16 slots
}

// Bits of the shift state at 0040:0017h.
namespace shift {
inline constexpr uint8_t rightShift = 0x01, leftShift = 0x02, ctrl = 0x04, alt = 0x08;
inline constexpr uint8_t scrollLockOn = 0x10, numLockOn = 0x20, capsLockOn = 0x40, insertOn = 0x80;
}

// Scan codes of the keys the program and the tests name.
namespace scan {
inline constexpr uint8_t esc = 0x01, backspace = 0x0E, tab = 0x0F, enter = 0x1C, ctrl = 0x1D,
                         leftShift = 0x2A, rightShift = 0x36, alt = 0x38, space = 0x39,
                         capsLock = 0x3A, f1 = 0x3B, numLock = 0x45,
                         scrollLock = 0x46,  // with Ctrl: Break
                         home = 0x47, up = 0x48, pageUp = 0x49, left = 0x4B, centre = 0x4C,
                         right = 0x4D, end = 0x4F, down = 0x50, pageDown = 0x51, insert = 0x52,
                         del = 0x53, shiftF1 = 0x54, f11 = 0x85, f12 = 0x86;
inline constexpr uint8_t released = 0x80;  // the bit a release adds to the scan code
}

// Video modes of the BIOS.
namespace videoMode {
inline constexpr uint8_t text40 = 0x01, text80Grey = 0x02, text80 = 0x03, mono = 0x07;
}

// Segments of video memory.
inline constexpr uint16_t colourTextSegment = 0xB800, monoTextSegment = 0xB000;

}  // namespace pc
