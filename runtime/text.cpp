// The text store: values laid out one after another from the bottom of the store's memory, each
// block a header (owner, size) followed by the value's bytes. Released blocks keep their header
// with no owner, so the store can be walked from the bottom; when a new value does not fit above
// the last block, the live blocks slide down over the released space and their owners are fixed
// through the back-pointers. Only when that still leaves too little room is error 14 raised.
#include "runtime/text.h"

#include <stddef.h>

#include "platform/pc.h"
#include "runtime/error.h"

namespace rt {
namespace {

constexpr uint32_t blockAlignment = alignof(TextBlockHeader);
constexpr uint32_t headerBytes = sizeof(TextBlockHeader);
constexpr uint32_t largestStore = 65536;

constexpr ErrorNumber outOfRoom = 14;
constexpr ErrorNumber tooLong = 15;
constexpr ErrorNumber badArgument = 5;
constexpr ErrorNumber badBookkeeping = 242;

uint8_t* storeBase;
uint32_t storeSize;   // bytes the store may use
uint32_t storeTop;    // end of the last block, from storeBase
uint32_t liveBytes;   // blocks with an owner, headers included

Text temporaries[temporarySlots];
bool temporaryInUse[temporarySlots];

uint32_t roundUp(uint32_t n) { return (n + blockAlignment - 1) / blockAlignment * blockAlignment; }
uint32_t blockSize(uint32_t length) { return headerBytes + roundUp(length); }

TextBlockHeader* headerAt(uint32_t offset)
{
    return reinterpret_cast<TextBlockHeader*>(storeBase + offset);
}

// Byte copies toward lower or equal addresses (the compaction's moves) and between distinct
// places are both safe going upward.
void copyBytes(uint8_t* to, const uint8_t* from, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
}

// True when the bytes lie in the store's memory (a literal's or a buffer's do not).
bool inStore(const uint8_t* bytes)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(bytes);
    uintptr_t base = reinterpret_cast<uintptr_t>(storeBase);
    return storeBase != nullptr && at >= base && at <= base + storeSize;
}

// The slot of a temporary in use, or -1 for any other descriptor.
int temporarySlot(const Text& text)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(&text);
    uintptr_t first = reinterpret_cast<uintptr_t>(&temporaries[0]);
    if (at < first || at >= first + sizeof temporaries) return -1;
    uintptr_t index = (at - first) / sizeof(Text);
    if (at != first + index * sizeof(Text) || !temporaryInUse[index]) return -1;
    return static_cast<int>(index);
}

// The header of the value the owner holds in the store, after checking that the block lies in
// the used part of the store and points back at this owner.
TextBlockHeader* checkedHeader(const Text& owner)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(owner.bytes);
    uintptr_t base = reinterpret_cast<uintptr_t>(storeBase);
    if (at < base + headerBytes || at > base + storeTop) raiseError(badBookkeeping);
    uint32_t start = static_cast<uint32_t>(at - base) - headerBytes;
    if (start % blockAlignment != 0) raiseError(badBookkeeping);
    TextBlockHeader* header = headerAt(start);
    if (header->owner != &owner) raiseError(badBookkeeping);
    uint32_t size = header->size;
    if (size < blockSize(owner.length) || size % blockAlignment != 0 || size > storeTop - start)
        raiseError(badBookkeeping);
    return header;
}

// Gives the owner's block back to the store and leaves the owner empty.
void releaseValue(Text& owner)
{
    if (inStore(owner.bytes)) {
        TextBlockHeader* header = checkedHeader(owner);
        uint32_t start = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(header) - storeBase);
        header->owner = nullptr;
        liveBytes -= header->size;
        if (start + header->size == storeTop) storeTop = start;
    }
    owner = Text{nullptr, 0};
}

// Slides every live block down over the released space, fixing each owner's descriptor.
void compact()
{
    uint32_t from = 0;
    uint32_t to = 0;
    while (from < storeTop) {
        TextBlockHeader* header = headerAt(from);
        Text* owner = header->owner;
        uint32_t size = header->size;
        if (size < headerBytes || size % blockAlignment != 0 || size > storeTop - from)
            raiseError(badBookkeeping);
        if (owner != nullptr) {
            if (owner->bytes != storeBase + from + headerBytes) raiseError(badBookkeeping);
            if (to != from) copyBytes(storeBase + to, storeBase + from, size);
            owner->bytes = storeBase + to + headerBytes;
            to += size;
        }
        from += size;
    }
    storeTop = to;
}

// A block of length bytes for the owner, made room for by compaction when needed. The owner must
// be empty. Other values may have moved when this returns.
uint8_t* allocate(Text& owner, uint32_t length)
{
    uint32_t size = blockSize(length);
    if (size > storeSize - storeTop) {
        compact();
        if (size > storeSize - storeTop) raiseError(outOfRoom);
    }
    TextBlockHeader* header = headerAt(storeTop);
    header->owner = &owner;
    header->size = size;
    uint8_t* bytes = storeBase + storeTop + headerBytes;
    storeTop += size;
    liveBytes += size;
    owner = Text{bytes, static_cast<uint16_t>(length)};
    return bytes;
}

// A free slot of the temporaries' table, holding the empty text.
int takeSlot()
{
    for (unsigned i = 0; i < temporarySlots; ++i) {
        if (!temporaryInUse[i]) {
            temporaryInUse[i] = true;
            temporaries[i] = Text{nullptr, 0};
            return static_cast<int>(i);
        }
    }
    raiseError(outOfRoom);
}

void releaseIfTemporary(const Text& text)
{
    int slot = temporarySlot(text);
    if (slot < 0) return;
    temporaryInUse[slot] = false;
    releaseValue(temporaries[slot]);
}

// A new temporary with count bytes of source from position first (counted from 0). The source
// descriptor is read only after the room is made, so a value that moved is read where it is now.
const Text& partOf(const Text& source, uint32_t first, uint32_t count)
{
    int slot = takeSlot();
    if (count > 0) {
        uint8_t* bytes = allocate(temporaries[slot], count);
        copyBytes(bytes, source.bytes + first, count);
    }
    releaseIfTemporary(source);
    return temporaries[slot];
}

}  // namespace

void textStoreReset()
{
    pc::Arena arena = pc::textStoreMemory();
    uintptr_t at = reinterpret_cast<uintptr_t>(arena.base);
    uint32_t skip = static_cast<uint32_t>((blockAlignment - at % blockAlignment) % blockAlignment);
    uint32_t size = arena.base != nullptr && arena.size > skip ? arena.size - skip : 0;
    if (size > largestStore) size = largestStore;
    storeBase = arena.base != nullptr ? arena.base + skip : nullptr;
    storeSize = size / blockAlignment * blockAlignment;
    storeTop = 0;
    liveBytes = 0;
    for (unsigned i = 0; i < temporarySlots; ++i) {
        temporaryInUse[i] = false;
        temporaries[i] = Text{nullptr, 0};
    }
}

const Text& newText(const uint8_t* bytes, uint16_t length)
{
    if (length > maxTextLength) raiseError(tooLong);
    int slot = takeSlot();
    if (length > 0) copyBytes(allocate(temporaries[slot], length), bytes, length);
    return temporaries[slot];
}

void assign(Text& variable, const Text& value)
{
    if (&variable == &value) return;
    int slot = temporarySlot(value);
    if (slot < 0) {
        // A copy, made into a temporary of its own and then handed over like any other.
        slot = temporarySlot(partOf(value, 0, value.length));
    }
    Text& temporary = temporaries[slot];
    TextBlockHeader* header = inStore(temporary.bytes) ? checkedHeader(temporary) : nullptr;
    releaseValue(variable);
    variable = temporary;
    if (header != nullptr) header->owner = &variable;
    temporaryInUse[slot] = false;
    temporary = Text{nullptr, 0};
}

void release(Text& variable) { releaseValue(variable); }

const Text& characterRange(const Text& text, int16_t start, int16_t length)
{
    if (start < 1 || length < 0) raiseError(badArgument);
    uint32_t first = static_cast<uint32_t>(start - 1);
    uint32_t count = 0;
    if (first < text.length) {
        count = text.length - first;
        if (count > static_cast<uint32_t>(length)) count = static_cast<uint32_t>(length);
    }
    return partOf(text, count > 0 ? first : 0, count);
}

const Text& leadingCharacters(const Text& text, int16_t count)
{
    if (count < 0) raiseError(badArgument);
    uint32_t kept = text.length < static_cast<uint32_t>(count) ? text.length : static_cast<uint32_t>(count);
    return partOf(text, 0, kept);
}

const Text& join(const Text& a, const Text& b)
{
    uint32_t total = static_cast<uint32_t>(a.length) + b.length;
    if (total > maxTextLength) raiseError(tooLong);
    int slot = takeSlot();
    if (total > 0) {
        uint8_t* bytes = allocate(temporaries[slot], total);
        // Both descriptors are read only now: making room may have moved their bytes.
        uint16_t aLength = a.length;
        copyBytes(bytes, a.bytes, aLength);
        copyBytes(bytes + aLength, b.bytes, b.length);
    }
    releaseIfTemporary(a);
    releaseIfTemporary(b);
    return temporaries[slot];
}

const Text& oneCharacterText(int16_t code)
{
    if (code < 0 || code > 255) raiseError(badArgument);
    int slot = takeSlot();
    allocate(temporaries[slot], 1)[0] = static_cast<uint8_t>(code);
    return temporaries[slot];
}

int compareTexts(const Text& a, const Text& b)
{
    uint16_t shorter = a.length < b.length ? a.length : b.length;
    int result = 0;
    for (uint16_t i = 0; i < shorter && result == 0; ++i) result = int{a.bytes[i]} - int{b.bytes[i]};
    if (result == 0) result = int{a.length} - int{b.length};
    releaseIfTemporary(a);
    releaseIfTemporary(b);
    return result;
}

void releaseTemporaries()
{
    for (unsigned i = 0; i < temporarySlots; ++i) {
        if (temporaryInUse[i]) {
            temporaryInUse[i] = false;
            releaseValue(temporaries[i]);
        }
    }
}

uint32_t textStoreBytesInUse() { return liveBytes; }
uint32_t textStoreCapacity() { return storeSize; }

}  // namespace rt
