// The settings of the program's DOS environment block.
//
// The block stands at the segment that the program segment prefix names at offset 2Ch: entries
// of the form NAME=value, each ended by a zero byte, the block ended by an empty entry. The
// block is outside the program's control, so every read is bounded: at most 32 KB of it are
// looked at, which also keeps every offset inside its segment.
#include "runtime/environment.h"

#include <stdint.h>

#include "platform/pc.h"

namespace rt {
namespace {

constexpr uint16_t environmentSegmentOffset = 0x2C;
constexpr uint32_t blockLimit = 0x8000;  // 32 KB

bool endsName(uint8_t c) { return c == 0 || c == '=' || c == ' '; }

uint8_t upperCase(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 0x20) : c; }

}  // namespace

Setting readSetting(const char* name)
{
    const uint16_t segment = pc::peekWord(pc::programSegmentPrefix(), environmentSegmentOffset);
    uint32_t at = 0;
    auto byteAt = [segment](uint32_t offset) -> uint8_t {
        return pc::peekByte(segment, static_cast<uint16_t>(offset));
    };

    while (at < blockLimit) {
        if (byteAt(at) == 0) return Setting::absent;  // the empty entry ends the block

        // Compare the entry's name with the one asked for, up to the end of the entry's name.
        uint32_t i = 0;
        bool same = true;
        uint8_t c = byteAt(at);
        while (!endsName(c)) {
            if (same && (name[i] == 0 || static_cast<uint8_t>(name[i]) != c)) same = false;
            if (same) ++i;
            if (++at >= blockLimit) return Setting::absent;
            c = byteAt(at);
        }
        if (same && name[i] == 0) {
            // The value counts by its first character after the "=" or blank.
            if (c == 0 || at + 1 >= blockLimit) return Setting::absent;
            switch (upperCase(byteAt(at + 1))) {
            case 'T':
            case 'Y': return Setting::yes;
            case 'F': return Setting::no;
            default: return Setting::absent;
            }
        }

        // Another entry: pass over it whole, to just after its zero byte.
        while (c != 0) {
            if (++at >= blockLimit) return Setting::absent;
            c = byteAt(at);
        }
        ++at;
    }
    return Setting::absent;
}

}  // namespace rt
