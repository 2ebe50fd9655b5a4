// Text values and the text store.
//
// A text value is a counted string of 0 to 32767 CP866 bytes. Values made at run time live in
// the text store (at most 64 KB, the memory pc::textStoreMemory gives). Each value in the store
// has exactly one owner: a variable of the program, or a slot of the list of temporaries. A
// literal's bytes live outside the store and are never released.
//
// Operations take their arguments by reference to the owning descriptor and read the bytes only
// after they have made room for their result, since making room may move values in the store.
// An operation that is handed a temporary releases it once it has used it; assign() hands a
// temporary over to a variable without copying. So a step of the main flow leaves no
// temporaries behind, and the error path releases those of a step that was interrupted.
// Making room slides values down and rewrites their owners, so a variable that holds a value
// must stay where it is until it is released (the main flow's variables are static), and a copy
// of a descriptor is no owner: releasing it raises 242.
#pragma once

#include <stdint.h>

namespace rt {

struct Text {
    const uint8_t* bytes;
    uint16_t length;
};

inline constexpr uint16_t maxTextLength = 32767;

// A literal: bytes that live outside the store.
template <unsigned N>
constexpr Text literal(const uint8_t (&bytes)[N]) { return Text{bytes, static_cast<uint16_t>(N)}; }

// The text store. reset() empties it (program start); every value and temporary is forgotten.
void textStoreReset();

// A new temporary holding a copy of the bytes (the line input's result). Raises 14.
const Text& newText(const uint8_t* bytes, uint16_t length);

// variable := value. A temporary is handed over; any other value is copied (raises 14). The
// variable's old value is released.
void assign(Text& variable, const Text& value);

// Releases a variable's value and leaves it empty.
void release(Text& variable);

// Shared text operations. Positions count from 1; start, length and count are 16-bit signed.
const Text& characterRange(const Text& text, int16_t start, int16_t length);  // 5, 14
const Text& leadingCharacters(const Text& text, int16_t count);                // 5, 14
const Text& join(const Text& a, const Text& b);                                // 15, 14
const Text& oneCharacterText(int16_t code);                                    // 5, 14
int compareTexts(const Text& a, const Text& b);  // < 0, 0 or > 0; releases temporaries handed in
inline bool textsEqual(const Text& a, const Text& b) { return compareTexts(a, b) == 0; }

// The error path: releases every temporary still held.
void releaseTemporaries();

// For tests and checks: bytes in use by values and bookkeeping, and the store's capacity.
uint32_t textStoreBytesInUse();
uint32_t textStoreCapacity();

// The bookkeeping in front of every value in the store: the descriptor that owns it (none for
// released space) and the size of the whole block, header included. Releasing a value whose
// header does not point back at its descriptor, or whose block does not lie inside the used part
// of the store, raises 242.
struct TextBlockHeader {
    Text* owner;
    uint32_t size;
};

// Temporaries a step may hold at once; one more raises 14.
inline constexpr unsigned temporarySlots = 8;

}  // namespace rt
