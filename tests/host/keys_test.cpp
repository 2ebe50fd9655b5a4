// Terminal input as BIOS key codes.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "platform/host/keys.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    uint32_t input;
    uint16_t code;
    uint8_t shift;
};

TEST(HostKeys, CharactersBecomeKeysWithTheirScanCodes)
{
    const Case cases[] = {
        {'f', 0x2166, 0},         {'F', 0x2146, host::shiftBit}, {':', 0x273A, host::shiftBit},
        {';', 0x273B, 0},         {' ', 0x3920, 0},              {'1', 0x0231, 0},
        {'!', 0x0221, host::shiftBit}, {'~', 0x297E, host::shiftBit}, {'\r', 0x1C0D, 0},
        {0x7F, 0x0E08, 0},        {8, 0x0E08, 0},                {27, 0x011B, 0},
        {9, 0x0F09, 0},           {3, 0x2E03, host::ctrlBit},    {0x0410, 0x0080, 0},  // А
        {0x044F, 0x00EF, 0},      {0x2588, 0x00DB, 0},           // я, full block
    };
    for (const Case& c : cases) {
        const host::Key key = host::keyFromCharacter(c.input);
        EXPECT_EQ(key.code, c.code) << "character " << c.input;
        EXPECT_EQ(key.shift, c.shift) << "character " << c.input;
    }
    EXPECT_EQ(host::keyFromCharacter(0x1F600).code, 0) << "outside the code page: no key";
}

TEST(HostKeys, TerminalKeysBecomeExtendedCodes)
{
    const Case cases[] = {
        {KEY_LEFT, 0x4B00, 0},  {KEY_RIGHT, 0x4D00, 0}, {KEY_UP, 0x4800, 0},    {KEY_DOWN, 0x5000, 0},
        {KEY_HOME, 0x4700, 0},  {KEY_END, 0x4F00, 0},   {KEY_PPAGE, 0x4900, 0}, {KEY_NPAGE, 0x5100, 0},
        {KEY_IC, 0x5200, 0},    {KEY_DC, 0x5300, 0},    {KEY_F(1), 0x3B00, 0},  {KEY_F(10), 0x4400, 0},
        {KEY_F(11), 0x8500, 0}, {KEY_F(12), 0x8600, 0}, {KEY_BACKSPACE, 0x0E08, 0}, {KEY_ENTER, 0x1C0D, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(host::keyFromTerminalKey(static_cast<int>(c.input)).code, c.code) << c.input;
    EXPECT_EQ(host::keyFromTerminalKey(KEY_RESIZE).code, 0);
}

}  // namespace
