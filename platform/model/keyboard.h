// The US keyboard as the BIOS reads it: the character of each scan code, without and with Shift,
// and the key codes the BIOS makes of them. Header only, for the simulated PC, the host and the
// host's pieces alike.
#pragma once

#include <stdint.h>

#include "platform/numbers.h"

namespace model {
namespace keyboard {

// US keyboard: the character of each scan code, without and with Shift.
struct KeyCharacters {
    uint8_t plain;
    uint8_t shifted;
};
inline constexpr KeyCharacters keyTable[0x3A] = {
    {0, 0},       {27, 27},     {'1', '!'}, {'2', '@'}, {'3', '#'},  {'4', '$'},  {'5', '%'},  {'6', '^'},
    {'7', '&'},   {'8', '*'},   {'9', '('}, {'0', ')'}, {'-', '_'},  {'=', '+'},  {8, 8},      {9, 0},
    {'q', 'Q'},   {'w', 'W'},   {'e', 'E'}, {'r', 'R'}, {'t', 'T'},  {'y', 'Y'},  {'u', 'U'},  {'i', 'I'},
    {'o', 'O'},   {'p', 'P'},   {'[', '{'}, {']', '}'}, {13, 13},    {0, 0},      {'a', 'A'},  {'s', 'S'},
    {'d', 'D'},   {'f', 'F'},   {'g', 'G'}, {'h', 'H'}, {'j', 'J'},  {'k', 'K'},  {'l', 'L'},  {';', ':'},
    {'\'', '"'},  {'`', '~'},   {0, 0},     {'\\', '|'}, {'z', 'Z'}, {'x', 'X'},  {'c', 'C'},  {'v', 'V'},
    {'b', 'B'},   {'n', 'N'},   {'m', 'M'}, {',', '<'}, {'.', '>'},  {'/', '?'},  {0, 0},      {'*', '*'},
    {0, 0},       {' ', ' '},
};

}  // namespace keyboard

// The key code of a scan code with the shift state, as the BIOS makes it with a US keyboard.
inline uint16_t biosKeyCode(uint8_t scan, uint8_t shift)
{
    if (scan >= pc::scan::capsLock) return static_cast<uint16_t>(scan << 8);  // function, cursor and keypad keys
    const keyboard::KeyCharacters k = keyboard::keyTable[scan];
    uint8_t c = (shift & (pc::shift::leftShift | pc::shift::rightShift)) ? k.shifted : k.plain;
    if (shift & pc::shift::alt) c = 0;
    else if (shift & pc::shift::ctrl) {
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 1);
        else if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 1);
        else if (c == 13) c = 10;
        else if (c == 8) c = 127;
        else if (c == '[' || c == '{') c = 27;
        else if (c != 27) c = 0;
    }
    return static_cast<uint16_t>(scan << 8 | c);
}

// The key that carries an ASCII character, and whether Shift gives it; false for none.
inline bool asciiKey(uint8_t c, uint8_t* scan, bool* shifted)
{
    for (uint8_t s = 1; s < pc::scan::capsLock; ++s) {
        if (keyboard::keyTable[s].plain == c || keyboard::keyTable[s].shifted == c) {
            *scan = s;
            *shifted = keyboard::keyTable[s].plain != c;
            return true;
        }
    }
    return false;
}

// The key code (with its scan code) that types an ASCII character.
inline uint16_t keyCodeForAscii(uint8_t c)
{
    if (c >= 0x80 || c == 0) return c;
    for (uint8_t scan = 1; scan < pc::scan::capsLock; ++scan) {
        if (keyboard::keyTable[scan].plain == c) return static_cast<uint16_t>(scan << 8 | c);
        if (keyboard::keyTable[scan].shifted == c) return static_cast<uint16_t>(scan << 8 | c);
    }
    if (c == 10) return 0x1C0A;                                     // Ctrl+Enter
    if (c >= 1 && c <= 26) return biosKeyCode(static_cast<uint8_t>(  // Ctrl+letter
        keyCodeForAscii(static_cast<uint8_t>('a' + c - 1)) >> 8), pc::shift::ctrl);
    if (c == 127) return 0x0E7F;
    return c;
}

}  // namespace model
