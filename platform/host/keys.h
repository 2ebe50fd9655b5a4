// Terminal input as the PC keyboard would have produced it: BIOS key codes (scan code in the
// high byte, character in the low byte) with the shift keys held for them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include <string>
#include <utility>
#include <vector>

namespace host {

inline constexpr uint8_t shiftBit = 0x02, ctrlBit = 0x04, altBit = 0x08;  // BIOS shift state

struct Key {
    uint16_t code;  // 0: the terminal's input has no key of the PC keyboard
    uint8_t shift;  // shift-state bits held while the key goes down
    uint8_t scan() const { return static_cast<uint8_t>(code >> 8); }
    bool operator==(const Key&) const = default;
};

// A character the terminal delivered (a Unicode code point): printable ASCII and the control
// characters with the scan codes of a US keyboard; Backspace and DEL as Backspace; other
// characters as their byte in the Cyrillic code page, from 128 up (scan code 0, as for a
// character entered with Alt and the numeric pad); characters outside it give no key.
Key keyFromCharacter(uint32_t codePoint);

// The same character typed with Alt held: the PC gives the key's scan code and no character,
// so the line editor ignores it.
Key altKeyFromCharacter(uint32_t codePoint);

// The terminal's key capabilities (terminfo names such as "kcuu1") and the PC key each stands
// for; the list ends with a null name.
struct NamedKey {
    const char* capability;
    Key key;
};
extern const NamedKey terminalKeyCapabilities[];

// What a terminal sends, as whole keys. A key's escape sequence (the terminal's own strings, as
// its description gives them, and the forms the xterm family sends: CSI and SS3 sequences with
// their modifier parameters, the application keypad) becomes one key, or none when the PC has
// no such key; ESC followed by a character is that character with Alt; ESC is the Esc key only
// when nothing follows it within the escape delay. A cursor position report (CSI row ; column
// R) is taken out of the input wherever it comes and never becomes keys. The bytes may arrive
// split anywhere: what is not complete waits for the next bytes, or for the delay to pass.
class KeyDecoder {
public:
    static constexpr long escapeDelayMs = 100;

    // A key string of the terminal's description; it takes precedence over the built-in forms.
    void addSequence(const std::string& bytes, Key key);

    // Bytes from the terminal, read at nowMs (a monotonic clock in milliseconds).
    void feed(const uint8_t* bytes, size_t count, long nowMs);
    // Time passed without input: an escape that has waited for the delay is decided.
    void idle(long nowMs);
    // How long until idle must be called to decide what waits; -1 when nothing waits.
    long msUntilDecided(long nowMs) const;

    // The keys decoded so far, taken in order.
    std::vector<Key> takeKeys() { return std::exchange(keys, {}); }
    // Cursor position reports seen so far (row and column from 1), taken in order.
    std::vector<std::pair<int, int>> takeReports() { return std::exchange(reports, {}); }
    // No escape sequence or character is half received.
    bool atRest() const { return pending.empty() && !alt && mbsinit(&characterState); }

private:
    void byte(uint8_t b);
    void character(uint8_t b);
    void emit(Key key);
    void dropSequence();
    bool terminalString();
    bool endsControlSequence() const;
    void decideControlSequence();
    void decideSingleShift();

    std::vector<std::pair<std::string, Key>> sequences;
    std::string pending;  // an escape sequence begun, from its ESC
    bool alt = false;     // an ESC came before the key now being received
    long pendingSince = 0;
    mbstate_t characterState{};
    std::vector<Key> keys;
    std::vector<std::pair<int, int>> reports;
};

}  // namespace host
