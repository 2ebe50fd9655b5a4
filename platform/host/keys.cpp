// Key codes of the PC keyboard for what the terminal delivers.
#include "platform/host/keys.h"

#include <stdlib.h>
#include <string.h>

#include "platform/model/characters.h"
#include "platform/model/keyboard.h"

namespace host {
namespace {

constexpr Key key(uint8_t scan, uint8_t character, uint8_t shift = 0)
{
    return Key{static_cast<uint16_t>(scan << 8 | character), shift};
}

}  // namespace

Key keyFromCharacter(uint32_t c)
{
    uint8_t scan;
    bool shifted;
    if (c >= 32 && c <= 126 && model::asciiKey(static_cast<uint8_t>(c), &scan, &shifted))
        return key(scan, static_cast<uint8_t>(c), shifted ? shiftBit : 0);  // the key of a US keyboard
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
    if (c < 32 && model::asciiKey(static_cast<uint8_t>('a' + c - 1), &scan, &shifted))
        return key(scan, static_cast<uint8_t>(c), ctrlBit);  // Ctrl with a letter: the letter's key
    const int byte = model::cp866Of(c);
    if (c >= 0x80 && byte >= 0) return key(0, static_cast<uint8_t>(byte));
    return Key{0, 0};
}

Key altKeyFromCharacter(uint32_t c)
{
    if (c >= '1' && c <= '9') return key(static_cast<uint8_t>(0x78 + c - '1'), 0, altBit);
    switch (c) {
    case '0': return key(0x81, 0, altBit);
    case '-': return key(0x82, 0, altBit);
    case '=': return key(0x83, 0, altBit);
    case 9: return key(0xA5, 0, altBit);
    case 13: return key(0x1C, 0, altBit);
    case 27: return key(0x01, 0, altBit);
    default: break;
    }
    const Key plain = keyFromCharacter(c);
    if (plain.scan() == 0) return Key{0, 0};  // a character no key of the PC carries
    return key(plain.scan(), 0, static_cast<uint8_t>(plain.shift | altBit));
}

namespace {

// The cursor and editing keys (scan codes 47h to 53h) with Ctrl and with Alt; 0: none.
struct Navigation {
    uint8_t scan, ctrl, alt;
};
constexpr Navigation navigation[] = {
    {0x47, 0x77, 0x97}, {0x48, 0x8D, 0x98}, {0x49, 0x84, 0x99}, {0x4B, 0x73, 0x9B},
    {0x4C, 0x8F, 0x00}, {0x4D, 0x74, 0x9D}, {0x4F, 0x75, 0x9F}, {0x50, 0x91, 0xA0},
    {0x51, 0x76, 0xA1}, {0x52, 0x92, 0xA2}, {0x53, 0x93, 0xA3},
};

constexpr Key up = key(0x48, 0), down = key(0x50, 0), left = key(0x4B, 0), right = key(0x4D, 0),
              home = key(0x47, 0), end = key(0x4F, 0), pageUp = key(0x49, 0), pageDown = key(0x51, 0),
              insert = key(0x52, 0), del = key(0x53, 0), centre = key(0x4C, 0), backTab = key(0x0F, 0, shiftBit),
              enter = key(0x1C, 13);

constexpr Key function(int n)  // F1 to F12
{
    return n <= 10 ? key(static_cast<uint8_t>(0x3A + n), 0) : key(static_cast<uint8_t>(0x85 + n - 11), 0);
}

// A key with the modifiers of an xterm-style parameter (1 + Shift 1, Alt 2, Ctrl 4).
Key modified(Key plain, int parameter)
{
    if (plain.code == 0 || parameter <= 1) return plain;
    const int bits = parameter - 1;
    const bool shift = bits & 1, altHeld = bits & 2, ctrl = bits & 4;
    const uint8_t scan = plain.scan(), character = static_cast<uint8_t>(plain.code);
    const uint8_t held = static_cast<uint8_t>(plain.shift | (shift ? shiftBit : 0) | (altHeld ? altBit : 0) |
                                              (ctrl ? ctrlBit : 0));
    if (character != 0) {  // a key with a character: Alt takes the character away
        if (altHeld) return altKeyFromCharacter(character);
        return Key{plain.code, held};
    }
    const bool isFunction = (scan >= 0x3B && scan <= 0x44) || scan == 0x85 || scan == 0x86;
    if (isFunction) {
        const bool low = scan <= 0x44;
        const uint8_t step = altHeld ? (low ? 0x2D : 6) : ctrl ? (low ? 0x23 : 4) : shift ? (low ? 0x19 : 2) : 0;
        return key(static_cast<uint8_t>(scan + step), 0, held);
    }
    for (const Navigation& n : navigation)
        if (n.scan == scan) {
            if (altHeld) return n.alt ? key(n.alt, 0, held) : Key{0, 0};
            if (ctrl) return key(n.ctrl, 0, held);
            return Key{plain.code, held};
        }
    return Key{plain.code, held};
}

// The numeric parameters of a control sequence: fields split by ';', each up to a ':'; -1 for
// an empty field.
std::vector<int> parameters(const std::string& text)
{
    std::vector<int> values;
    long value = -1;
    bool inSubfield = false;
    for (char c : text) {
        if (c == ';') {
            values.push_back(static_cast<int>(value));
            value = -1;
            inSubfield = false;
        } else if (c == ':') {
            inSubfield = true;
        } else if (c >= '0' && c <= '9' && !inSubfield) {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            if (value > 100000) value = 100000;
        }
    }
    values.push_back(static_cast<int>(value));
    return values;
}

int parameterAt(const std::vector<int>& values, size_t i, int fallback)
{
    return i < values.size() && values[i] >= 0 ? values[i] : fallback;
}

// A character typed with the modifiers of an xterm-style parameter (CSI u and the other keys
// that xterm's modifyOtherKeys reports).
Key modifiedCharacter(int codePoint, int parameter)
{
    if (codePoint < 0) return Key{0, 0};
    const int bits = parameter > 1 ? parameter - 1 : 0;
    uint32_t c = static_cast<uint32_t>(codePoint);
    if (bits & 2) return altKeyFromCharacter(c);
    if ((bits & 4) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c &= 0x1F;
    else if ((bits & 1) && c >= 'a' && c <= 'z') c -= 32;
    return keyFromCharacter(c);
}

// The application keypad and the cursor keys in SS3 form: ESC O and one letter.
Key singleShiftKey(char final)
{
    static constexpr char digits[] = "pqrstuvwxy";
    static constexpr uint8_t digitScans[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    if (const char* d = strchr(digits, final); d != nullptr && final != 0)
        return key(digitScans[d - digits], static_cast<uint8_t>('0' + (d - digits)));
    switch (final) {
    case 'A': return up;
    case 'B': return down;
    case 'C': return right;
    case 'D': return left;
    case 'H': return home;
    case 'F': return end;
    case 'E': return centre;
    case 'P': return function(1);
    case 'Q': return function(2);
    case 'R': return function(3);
    case 'S': return function(4);
    case 'M': return enter;
    case 'I': return key(0x0F, 9);
    case ' ': return key(0x39, ' ');
    case 'j': return key(0x37, '*');
    case 'k': return key(0x4E, '+');
    case 'l': return key(0x33, ',');
    case 'm': return key(0x4A, '-');
    case 'n': return key(0x53, '.');
    case 'o': return key(0x35, '/');
    case 'X': return key(0x0D, '=');
    case 'a': return key(0x8D, 0, ctrlBit);  // rxvt's Ctrl with the arrows
    case 'b': return key(0x91, 0, ctrlBit);
    case 'c': return key(0x74, 0, ctrlBit);
    case 'd': return key(0x73, 0, ctrlBit);
    default: return Key{0, 0};
    }
}

// CSI number ~: the editing keys and the function keys as the VT220 numbers them.
Key tildeKey(int number)
{
    switch (number) {
    case 1:
    case 7: return home;
    case 2: return insert;
    case 3: return del;
    case 4:
    case 8: return end;
    case 5: return pageUp;
    case 6: return pageDown;
    case 11: return function(1);
    case 12: return function(2);
    case 13: return function(3);
    case 14: return function(4);
    case 15: return function(5);
    case 17: return function(6);
    case 18: return function(7);
    case 19: return function(8);
    case 20: return function(9);
    case 21: return function(10);
    case 23: return function(11);
    case 24: return function(12);
    default: return Key{0, 0};
    }
}

constexpr char escape = 0x1B;
constexpr size_t longestSequence = 40;  // longer: not a key's; dropped

}  // namespace

const NamedKey terminalKeyCapabilities[] = {
    {"kcuu1", up},         {"kcud1", down},      {"kcub1", left},           {"kcuf1", right},
    {"khome", home},       {"kend", end},        {"kpp", pageUp},           {"knp", pageDown},
    {"kich1", insert},     {"kdch1", del},       {"kcbt", backTab},         {"kent", enter},
    {"ka1", home},         {"ka3", pageUp},      {"kb2", centre},           {"kc1", end},
    {"kc3", pageDown},     {"kf1", function(1)}, {"kf2", function(2)},      {"kf3", function(3)},
    {"kf4", function(4)},  {"kf5", function(5)}, {"kf6", function(6)},      {"kf7", function(7)},
    {"kf8", function(8)},  {"kf9", function(9)}, {"kf10", function(10)},    {"kf11", function(11)},
    {"kf12", function(12)}, {"kLFT", key(0x4B, 0, shiftBit)}, {"kRIT", key(0x4D, 0, shiftBit)},
    {nullptr, Key{0, 0}},
};

void KeyDecoder::addSequence(const std::string& bytes, Key key)
{
    // Only escape sequences: a single character is decoded as that character.
    if (bytes.size() < 2 || bytes[0] != escape) return;
    for (const auto& s : sequences)
        if (s.first == bytes) return;  // the first capability with the string wins
    sequences.emplace_back(bytes, key);
}

void KeyDecoder::emit(Key key)
{
    if (alt) key = modified(key, 3);
    alt = false;
    if (key.code != 0) keys.push_back(key);
}

void KeyDecoder::feed(const uint8_t* bytes, size_t count, long nowMs)
{
    idle(nowMs);  // an escape that waited too long was the Esc key, whatever comes now
    for (size_t i = 0; i < count; ++i) {
        byte(bytes[i]);
        if (!pending.empty() && pending.size() == 1) pendingSince = nowMs;
    }
}

long KeyDecoder::msUntilDecided(long nowMs) const
{
    if (pending.empty()) return -1;
    const long left = pendingSince + escapeDelayMs - nowMs;
    return left > 0 ? left : 0;
}

void KeyDecoder::idle(long nowMs)
{
    if (pending.empty() || nowMs - pendingSince < escapeDelayMs) return;
    // Nothing followed in time: ESC alone is the Esc key, ESC and one character that character
    // with Alt; a sequence cut short is no key.
    if (pending.size() == 1) {
        pending.clear();
        emit(key(0x01, 27));
    } else if (pending.size() == 2) {
        const uint8_t c = static_cast<uint8_t>(pending[1]);
        pending.clear();
        alt = false;
        emit(altKeyFromCharacter(c));
    } else {
        dropSequence();
    }
}

void KeyDecoder::dropSequence()
{
    pending.clear();
    alt = false;
}

// What is pending is one of the terminal's own key strings: its key.
bool KeyDecoder::terminalString()
{
    for (const auto& s : sequences)
        if (s.first == pending) {
            pending.clear();
            emit(s.second);
            return true;
        }
    return false;
}

void KeyDecoder::byte(uint8_t b)
{
    if (pending.empty()) {
        if (b == escape) {
            memset(&characterState, 0, sizeof characterState);  // a character cut short is dropped
            pending.assign(1, escape);
            return;
        }
        character(b);
        return;
    }

    if (pending.size() == 1) {  // ESC and the first byte after it
        if (b == escape) {      // ESC ESC: Alt with whatever the second ESC begins
            if (alt) emit(altKeyFromCharacter(27));
            alt = true;
            return;
        }
        pending += static_cast<char>(b);
        if (terminalString()) return;
        if (b == '[' || b == 'O') return;  // a control sequence or a single shift begins
        pending.clear();
        if (b < 0x80) return emit(altKeyFromCharacter(b));
        alt = true;  // Alt with a character of more than one byte
        character(b);
        return;
    }

    // Inside CSI or SS3: parameters, intermediates and the final byte are 20h to 7Eh.
    if (b < 0x20 || b > 0x7E || pending.size() >= longestSequence) {
        dropSequence();  // not a key's sequence after all: dropped, the byte read anew
        byte(b);
        return;
    }
    pending += static_cast<char>(b);
    if (terminalString()) return;
    if (pending[1] == '[') {
        if (pending.size() == 3 && b == '[') return;  // the Linux console's F1 to F5: ESC [ [ A
        if (pending.size() == 4 && pending[2] == '[') {
            const Key k = b >= 'A' && b <= 'E' ? function(b - 'A' + 1) : Key{0, 0};
            pending.clear();
            return emit(k);
        }
        if (endsControlSequence()) decideControlSequence();
    } else {
        if (b >= 0x40) decideSingleShift();
    }
}

bool KeyDecoder::endsControlSequence() const
{
    const char b = pending.back();
    if (b >= 0x40) return true;
    // rxvt ends its Shift and Ctrl forms of the editing keys with $ and ^ (^ is final anyway).
    return b == '$' && pending.size() > 3 && pending[pending.size() - 2] >= '0' && pending[pending.size() - 2] <= '9';
}

void KeyDecoder::decideControlSequence()
{
    const char final = pending.back();
    const std::string body = pending.substr(2, pending.size() - 3);
    pending.clear();
    const bool privateMark = !body.empty() && (body[0] == '?' || body[0] == '>' || body[0] == '<' || body[0] == '=');
    const bool plain = body.find_first_not_of("0123456789;:") == std::string::npos;
    const std::vector<int> p = parameters(privateMark ? body.substr(1) : body);

    // The cursor position report: CSI row ; column R, or CSI ? row ; column R.
    if (final == 'R' && p.size() >= 2 && p[0] >= 0 && p[1] >= 0 && (plain || body[0] == '?')) {
        alt = false;
        reports.emplace_back(p[0], p[1]);
        return;
    }
    if (privateMark || !plain) return emit(Key{0, 0});
    const int modifiers = parameterAt(p, 1, 1);
    switch (final) {
    case 'A': return emit(modified(up, modifiers));
    case 'B': return emit(modified(down, modifiers));
    case 'C': return emit(modified(right, modifiers));
    case 'D': return emit(modified(left, modifiers));
    case 'H': return emit(modified(home, modifiers));
    case 'F': return emit(modified(end, modifiers));
    case 'E': return emit(modified(centre, modifiers));
    case 'P': return emit(modified(function(1), modifiers));
    case 'Q': return emit(modified(function(2), modifiers));
    case 'R': return emit(modified(function(3), modifiers));
    case 'S': return emit(modified(function(4), modifiers));
    case 'Z': return emit(backTab);
    case 'u': return emit(modifiedCharacter(parameterAt(p, 0, -1), modifiers));
    case '~':
        if (parameterAt(p, 0, 0) == 27) return emit(modifiedCharacter(parameterAt(p, 2, -1), parameterAt(p, 1, 1)));
        return emit(modified(tildeKey(parameterAt(p, 0, 0)), modifiers));
    case '$': return emit(modified(tildeKey(parameterAt(p, 0, 0)), 2));  // rxvt: Shift
    case '^': return emit(modified(tildeKey(parameterAt(p, 0, 0)), 5));  // rxvt: Ctrl
    default: return emit(Key{0, 0});  // focus, mouse and the rest: no key of the PC
    }
}

void KeyDecoder::decideSingleShift()
{
    const char final = pending.back();
    const std::vector<int> p = parameters(pending.substr(2, pending.size() - 3));
    pending.clear();
    // Older xterms put the modifiers before the letter: ESC O 2 P is Shift+F1.
    emit(modified(singleShiftKey(final), parameterAt(p, p.size() - 1, 1)));
}

void KeyDecoder::character(uint8_t b)
{
    wchar_t c = 0;
    const char byteAsChar = static_cast<char>(b);
    const size_t n = mbrtowc(&c, &byteAsChar, 1, &characterState);
    if (n == static_cast<size_t>(-2)) return;  // more bytes to come
    if (n == static_cast<size_t>(-1)) {        // not a character of the terminal's encoding
        memset(&characterState, 0, sizeof characterState);
        alt = false;
        return;
    }
    const uint32_t codePoint = static_cast<uint32_t>(c);
    if (alt) {
        alt = false;
        const Key k = altKeyFromCharacter(codePoint);
        if (k.code != 0) keys.push_back(k);
        return;
    }
    const Key k = keyFromCharacter(codePoint);
    if (k.code != 0) keys.push_back(k);
}
}  // namespace host
