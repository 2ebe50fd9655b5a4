// Terminal input as the PC keyboard would have produced it: BIOS key codes (scan code in the
// high byte, character in the low byte) with the shift keys held for them.
#pragma once

#include <stdint.h>

namespace host {

inline constexpr uint8_t shiftBit = 0x02, ctrlBit = 0x04, altBit = 0x08;  // BIOS shift state

struct Key {
    uint16_t code;  // 0: the terminal's input has no key of the PC keyboard
    uint8_t shift;  // shift-state bits held while the key goes down
    uint8_t scan() const { return static_cast<uint8_t>(code >> 8); }
};

// A character the terminal delivered (a Unicode code point): printable ASCII and the control
// characters with the scan codes of a US keyboard; Backspace and DEL as Backspace; other
// characters as their byte in the Cyrillic code page, from 128 up (scan code 0, as for a
// character entered with Alt and the numeric pad); characters outside it give no key.
Key keyFromCharacter(uint32_t codePoint);

// A key the terminal library decoded (its KEY_ code): cursor, editing and function keys.
Key keyFromTerminalKey(int keyCode);

}  // namespace host
