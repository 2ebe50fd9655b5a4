// Key codes of the PC keyboard for what the terminal delivers.
#include "platform/host/keys.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "runtime/cp866.h"

namespace host {
namespace {

// Scan code of the key that carries each ASCII character on a US keyboard, and whether Shift
// gives it. Index: the character 32 to 126.
struct Place {
    uint8_t scan;
    bool shifted;
};

constexpr Place printable[95] = {
    {0x39, false},                                                          // space
    {0x02, true}, {0x28, true}, {0x04, true}, {0x05, true}, {0x06, true},   // ! " # $ %
    {0x08, true}, {0x28, false}, {0x0A, true}, {0x0B, true}, {0x09, true},  // & ' ( ) *
    {0x0D, true}, {0x33, false}, {0x0C, false}, {0x34, false}, {0x35, false},  // + , - . /
    {0x0B, false}, {0x02, false}, {0x03, false}, {0x04, false}, {0x05, false},  // 0 1 2 3 4
    {0x06, false}, {0x07, false}, {0x08, false}, {0x09, false}, {0x0A, false},  // 5 6 7 8 9
    {0x27, true}, {0x27, false}, {0x33, true}, {0x0D, false}, {0x34, true},  // : ; < = >
    {0x35, true}, {0x03, true},                                              // ? @
    {0x1E, true}, {0x30, true}, {0x2E, true}, {0x20, true}, {0x12, true},    // A B C D E
    {0x21, true}, {0x22, true}, {0x23, true}, {0x17, true}, {0x24, true},    // F G H I J
    {0x25, true}, {0x26, true}, {0x32, true}, {0x31, true}, {0x18, true},    // K L M N O
    {0x19, true}, {0x10, true}, {0x13, true}, {0x1F, true}, {0x14, true},    // P Q R S T
    {0x16, true}, {0x2F, true}, {0x11, true}, {0x2D, true}, {0x15, true},    // U V W X Y
    {0x2C, true},                                                            // Z
    {0x1A, false}, {0x2B, false}, {0x1B, false}, {0x07, true}, {0x0C, true}, // [ \ ] ^ _
    {0x29, false},                                                           // `
    {0x1E, false}, {0x30, false}, {0x2E, false}, {0x20, false}, {0x12, false},  // a b c d e
    {0x21, false}, {0x22, false}, {0x23, false}, {0x17, false}, {0x24, false},  // f g h i j
    {0x25, false}, {0x26, false}, {0x32, false}, {0x31, false}, {0x18, false},  // k l m n o
    {0x19, false}, {0x10, false}, {0x13, false}, {0x1F, false}, {0x14, false},  // p q r s t
    {0x16, false}, {0x2F, false}, {0x11, false}, {0x2D, false}, {0x15, false},  // u v w x y
    {0x2C, false},                                                              // z
    {0x1A, true}, {0x2B, true}, {0x1B, true}, {0x29, true},                     // { | } ~
};

constexpr Key key(uint8_t scan, uint8_t character, uint8_t shift = 0)
{
    return Key{static_cast<uint16_t>(scan << 8 | character), shift};
}

}  // namespace

Key keyFromCharacter(uint32_t c)
{
    if (c >= 32 && c <= 126) {
        const Place p = printable[c - 32];
        return key(p.scan, static_cast<uint8_t>(c), p.shifted ? shiftBit : 0);
    }
    switch (c) {
    case 8:
    case 127: return key(0x0E, 8);          // Backspace (terminals send DEL or Ctrl+H)
    case 9: return key(0x0F, 9);            // Tab
    case 10: return key(0x1C, 10, ctrlBit);  // Ctrl+Enter
    case 13: return key(0x1C, 13);          // Enter
    case 27: return key(0x01, 27);          // Esc
    case 0: return key(0x03, 0, ctrlBit);   // Ctrl+2
    case 28: return key(0x2B, 28, ctrlBit);  // Ctrl+backslash
    case 29: return key(0x1B, 29, ctrlBit);  // Ctrl+]
    case 30: return key(0x07, 30, ctrlBit);  // Ctrl+6
    case 31: return key(0x0C, 31, ctrlBit);  // Ctrl+-
    default: break;
    }
    if (c < 32) {  // Ctrl with a letter: the letter's key, the control character
        const Place p = printable['a' + c - 1 - 32];
        return key(p.scan, static_cast<uint8_t>(c), ctrlBit);
    }
    if (c >= 0x80) {
        for (unsigned i = 0; i < 128; ++i)
            if (rt::cp866High[i] == c) return key(0, static_cast<uint8_t>(0x80 + i));
    }
    return Key{0, 0};
}

Key keyFromTerminalKey(int k)
{
    if (k >= KEY_F(1) && k <= KEY_F(10)) return key(static_cast<uint8_t>(0x3B + k - KEY_F(1)), 0);
    if (k == KEY_F(11)) return key(0x85, 0);
    if (k == KEY_F(12)) return key(0x86, 0);
    // Shift with F1 to F10, as terminals number them after F12.
    if (k >= KEY_F(13) && k <= KEY_F(22))
        return key(static_cast<uint8_t>(0x54 + k - KEY_F(13)), 0, shiftBit);
    switch (k) {
    case KEY_UP: return key(0x48, 0);
    case KEY_DOWN: return key(0x50, 0);
    case KEY_LEFT:
    case KEY_SLEFT: return key(0x4B, 0);
    case KEY_RIGHT:
    case KEY_SRIGHT: return key(0x4D, 0);
    case KEY_HOME:
    case KEY_SHOME:
    case KEY_A1: return key(0x47, 0);
    case KEY_END:
    case KEY_SEND:
    case KEY_C1: return key(0x4F, 0);
    case KEY_PPAGE:
    case KEY_SPREVIOUS:
    case KEY_A3: return key(0x49, 0);
    case KEY_NPAGE:
    case KEY_SNEXT:
    case KEY_C3: return key(0x51, 0);
    case KEY_B2: return key(0x4C, 0);
    case KEY_IC:
    case KEY_SIC: return key(0x52, 0);
    case KEY_DC:
    case KEY_SDC: return key(0x53, 0);
    case KEY_BACKSPACE: return key(0x0E, 8);
    case KEY_ENTER: return key(0x1C, 13);
    case KEY_BTAB: return key(0x0F, 0, shiftBit);
    default: return Key{0, 0};
    }
}

}  // namespace host
