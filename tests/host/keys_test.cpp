// Terminal input as BIOS key codes: characters, and the decoder of what a terminal sends.
#include "platform/host/keys.h"

#include <locale.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using host::Key;

// Checks the two ways input becomes BIOS key codes: keyFromCharacter turns one Unicode character
// into a key, and KeyDecoder turns a terminal's bytes into keys and cursor reports. A code holds
// the scan code in its high byte and the character in its low byte, 0 when the key has none. The
// decoder is told the time by its caller, so the tests feed bytes, move a clock of their own, call
// idle to settle a waiting escape and then take the keys.
struct Case {
    uint32_t input;
    uint16_t code;
    uint8_t shift;
};

TEST(HostKeys, CharactersBecomeKeysWithTheirScanCodes)
{
    // The letter f is 0x2166: scan code 0x21, character 0x66. F keeps the scan code and adds the
    // shift bit. Characters outside ASCII get scan code 0 and their code page byte.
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

// The decoder as the terminal tmux describes sets it up: its key strings, SS3 cursor keys.
struct Decoder {
    host::KeyDecoder decoder;
    long now = 1000;
    Decoder()
    {
        // A program starts in the C locale; this makes the C library treat characters as UTF-8
        // whatever the environment says.
        setlocale(LC_CTYPE, "C.UTF-8");
        // Left is given in SS3 form only, so the decoder itself must know the CSI forms the tests
        // send.
        decoder.addSequence("\033OA", Key{0x4800, 0});
        decoder.addSequence("\033OD", Key{0x4B00, 0});
        decoder.addSequence("\033[1~", Key{0x4700, 0});
        decoder.addSequence("\033OP", Key{0x3B00, 0});
    }
    // The bytes as one read, then time enough for an escape to be decided; the key codes.
    std::vector<uint16_t> codes(const std::string& bytes)
    {
        decoder.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
        // Exactly the delay, the earliest time at which a lone escape counts as Esc.
        now += host::KeyDecoder::escapeDelayMs;
        decoder.idle(now);
        std::vector<uint16_t> result;
        for (const Key& k : decoder.takeKeys()) result.push_back(k.code);
        return result;
    }
};

using Codes = std::vector<uint16_t>;

TEST(HostKeyDecoder, SequencesBecomeWholeKeys)
{
    // The modifier in a CSI sequence is 1 plus 1 for Shift, 2 for Alt and 4 for Ctrl, so 27;5;97
    // is Ctrl with character 97, the letter a: 0x1E01. An empty list means the bytes are swallowed
    // whole, with none of them typed as characters.
    const struct {
        const char* what;
        std::string bytes;
        Codes codes;
    } cases[] = {
        {"Esc alone", "\033", {0x011B}},
        {"the terminal's own Left", "\033OD", {0x4B00}},
        {"Left in CSI form", "\033[D", {0x4B00}},
        {"Ctrl+Left is not Left", "\033[1;5D", {0x7300}},
        {"Shift+Left is Left", "\033[1;2D", {0x4B00}},
        {"Alt+Left is not Left", "\033[1;3D", {0x9B00}},
        {"Delete", "\033[3~", {0x5300}},
        {"F5 and F12", "\033[15~\033[24~", {0x3F00, 0x8600}},
        {"Shift+F1 in the older form", "\033O2P", {0x5400}},
        {"the Linux console's F1", "\033[[A", {0x3B00}},
        {"keypad Enter", "\033OM", {0x1C0D}},
        {"keypad digits 0, 4 and 9", "\033Op\033Ot\033Oy", {0x5230, 0x4B34, 0x4939}},
        {"keypad operators", "\033Oj\033Ok\033Om\033Oo\033On", {0x372A, 0x4E2B, 0x4A2D, 0x352F, 0x532E}},
        {"Alt+x has no character", "\033x", {0x2D00}},
        {"Alt+1", "\0331", {0x7800}},
        {"Alt+Esc", "\033\033", {0x0100}},
        {"Alt with a Cyrillic letter", "\033\xd0\x96", {}},
        {"Alt+Up in rxvt's form", "\033\033[A", {0x9800}},
        {"an unknown sequence", "\033[99;7X", {}},
        {"a focus event", "\033[I", {}},
        {"a character in CSI u form", "\033[102u", {0x2166}},
        {"Ctrl+a in modifyOtherKeys form", "\033[27;5;97~", {0x1E01}},
        {"a sequence broken by a character", "\033[1\r", {0x1C0D}},
        {"UTF-8 letters", "\xd0\x90\xd1\x8f", {0x0080, 0x00EF}},
        {"a byte of no character", "\xff" "a", {0x1E61}},
    };
    for (const auto& c : cases) {
        Decoder d;
        EXPECT_EQ(d.codes(c.bytes), c.codes) << c.what;
    }
}

TEST(HostKeyDecoder, EscIsEscOnlyWhenNothingFollowsInTime)
{
    Decoder d;
    d.decoder.feed(reinterpret_cast<const uint8_t*>("\033"), 1, d.now);
    d.decoder.idle(d.now + host::KeyDecoder::escapeDelayMs - 1);
    EXPECT_TRUE(d.decoder.takeKeys().empty()) << "decided too soon";
    // Counted from the escape's arrival: the idle call just before takes nothing off.
    EXPECT_EQ(d.decoder.msUntilDecided(d.now), host::KeyDecoder::escapeDelayMs);
    EXPECT_EQ(d.codes("OM"), Codes{0x1C0D}) << "the rest of keypad Enter, in a read of its own";
    d.decoder.feed(reinterpret_cast<const uint8_t*>("\033"), 1, d.now);
    d.now += host::KeyDecoder::escapeDelayMs;
    // No idle call came in between, so feed itself must see that the delay has passed; otherwise
    // this would be Alt+f.
    EXPECT_EQ(d.codes("f"), (Codes{0x011B, 0x2166})) << "Esc, then f typed later";
    EXPECT_EQ(d.decoder.msUntilDecided(d.now), -1);
}

TEST(HostKeyDecoder, CursorReportsNeverBecomeKeys)
{
    for (const std::string& around : {std::string(), std::string("F:"), std::string("\033OD")}) {
        Decoder d;
        const std::string bytes = around + "\033[5;1R" + around + "\033[?12;80R";
        // The keys of the surrounding text alone; the same text with reports in it must give
        // exactly these.
        const Codes expected = d.codes(around + around);
        EXPECT_EQ(d.codes(bytes), expected) << "around '" << around.substr(1) << "'";
        const auto reports = d.decoder.takeReports();
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0], std::make_pair(5, 1));
        EXPECT_EQ(reports[1], std::make_pair(12, 80));
    }
    // Split anywhere: byte by byte, the report still goes whole.
    Decoder d;
    // The clock stands still between the bytes, so the escape does not time out while its sequence
    // is incomplete.
    for (char c : std::string("F\033[24;1R:\r")) d.decoder.feed(reinterpret_cast<const uint8_t*>(&c), 1, d.now);
    EXPECT_EQ(d.codes(""), (Codes{0x2146, 0x273A, 0x1C0D}));
    EXPECT_EQ(d.decoder.takeReports().size(), 1u);
}

}  // namespace
