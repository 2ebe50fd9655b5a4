// The text store and the text operations, on the simulated PC: a store that fills up only when
// reclaiming released space leaves no room, one that keeps working through many joins, the
// operations' results and errors, the comparison order and the store's bookkeeping checks.
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/sim/machine.h"
#include "runtime/error.h"
#include "runtime/text.h"

namespace {

using rt::ErrorNumber;
using rt::Text;

// Store space one text takes: the header plus the length rounded up to the header's alignment.
// With an alignment of 4, say, 6 bytes of text count as 8 after the header. The tests compare sums
// of this with textStoreBytesInUse, so it has to follow the store's own rounding.
uint32_t blockBytes(uint32_t length)
{
    const uint32_t align = alignof(rt::TextBlockHeader);
    return sizeof(rt::TextBlockHeader) + (length + align - 1) / align * align;
}

// The length is tested first because an empty descriptor may hold a null pointer, as after
// clearVariables. Building from pointer and length keeps zero bytes inside the text.
std::string str(const Text& text)
{
    return text.length == 0 ? std::string() : std::string(reinterpret_cast<const char*>(text.bytes), text.length);
}

// A text whose bytes lie outside the store, as a literal's do.
Text outside(const char* chars)
{
    // The length comes from strlen, so a text with a zero byte inside can't be made this way, nor
    // with temporary().
    return Text{reinterpret_cast<const uint8_t*>(chars), static_cast<uint16_t>(strlen(chars))};
}

// A new temporary in the store.
const Text& temporary(const char* chars)
{
    return rt::newText(reinterpret_cast<const uint8_t*>(chars), static_cast<uint16_t>(strlen(chars)));
}

// The header lies directly before the bytes, so one step back from them, counted in whole headers,
// reaches it. Valid only for texts in the store; what precedes the bytes of an outside() text is
// no header.
rt::TextBlockHeader* headerOf(const Text& text)
{
    return reinterpret_cast<rt::TextBlockHeader*>(const_cast<uint8_t*>(text.bytes)) - 1;
}

// Runs a piece of the core under an armed error trap; the error number that reached the trap,
// or 0 when the piece ran through. The trap leaves the handling again, so the next piece starts
// clean. The store and its variables stay as the piece left them.
ErrorNumber trapped(sim::Machine& pc, const std::function<void()>& piece)
{
    // Static, as are the variables the tests share with their pieces: a lambda can use a static
    // without capturing it.
    static ErrorNumber caught;
    caught = 0;
    sim::Outcome outcome = pc.call([&] {
        rt::errorStateReset();
        // The branch is taken when an error raised in the piece comes back to the trap. The number
        // is read before the handler is left.
        if (RT_SET_ERROR_TRAP()) {
            caught = rt::currentErrorNumber();
            rt::leaveErrorHandler();
            return;
        }
        piece();
    });
    // A piece that ended the program would also leave caught at 0 and pass for a success; this
    // check tells the two apart.
    EXPECT_FALSE(outcome.ended) << "the program ended instead of taking the trap";
    return caught;
}

// At namespace scope the descriptors keep one address for the whole run, which matters because a
// block's header records the address of the descriptor that owns it.
Text held[64];
Text big;
Text result;
Text block;
Text other;

// Overwrites the descriptors instead of releasing them, since what they still name belongs to an
// earlier test's store.
void clearVariables()
{
    for (Text& t : held) t = Text{nullptr, 0};
    big = result = block = other = Text{nullptr, 0};
}

class TextStore : public ::testing::Test {
protected:
    void SetUp() override { clearVariables(); }
    sim::Machine pc;
};

TEST_F(TextStore, FullOnlyWhenNothingFitsAfterReclaiming)
{
    pc.textStoreBytes(1024);
    static uint8_t bytes[1024];
    static unsigned made;
    // Set here and not only by the static's initial value, so that a repeated run of the test in
    // one process starts from 0 too.
    made = 0;

    // Values of 100 bytes, each with its own filling, until the store says no.
    EXPECT_EQ(trapped(pc, [] {
        rt::textStoreReset();
        for (;;) {
            memset(bytes, 'a' + made, 100);
            // The same buffer is refilled for each value, so the later check of the contents also
            // shows that newText took its own copy. The loop ends only when this line raises; made
            // then still counts just the values held.
            rt::assign(held[made], rt::newText(bytes, 100));
            ++made;
        }
    }), 14);
    const uint32_t capacity = rt::textStoreCapacity();
    ASSERT_GT(capacity, 1000u);
    // The upper limit also protects the test: bytes has 1024 places, and the largest text made
    // from it below is the capacity less one header.
    ASSERT_LE(capacity, 1024u);
    const unsigned fits = capacity / blockBytes(100);
    EXPECT_EQ(made, fits);
    EXPECT_EQ(rt::textStoreBytesInUse(), fits * blockBytes(100));

    // Two released values apart from each other: a value that needs both of their places and
    // the rest at the top fits only once the live values are slid together.
    static uint32_t spaceLeft;
    // Everything but the fits - 2 values that stay. Were a header 16 bytes and the alignment 8, a
    // value would take 120: a capacity of 1024 holds 8 and leaves 64 at the top, so spaceLeft is
    // 1024 - 720 = 304 and largest 288. Neither a 120-byte gap nor the top has room for that
    // alone.
    spaceLeft = capacity - (fits - 2) * blockBytes(100);
    static uint16_t largest;
    largest = static_cast<uint16_t>(spaceLeft - sizeof(rt::TextBlockHeader));
    EXPECT_EQ(trapped(pc, [] {
        rt::release(held[0]);
        rt::release(held[2]);
        memset(bytes, 'Z', largest);
        rt::assign(big, rt::newText(bytes, largest));
    }), 0);
    EXPECT_EQ(str(big), std::string(largest, 'Z'));
    // The big value fills the remaining space to the last byte, which makes the next step, with
    // one byte more, a test of the exact limit.
    EXPECT_EQ(rt::textStoreBytesInUse(), capacity);
    for (unsigned i = 0; i < fits; ++i) {
        if (i == 0 || i == 2) continue;
        EXPECT_EQ(str(held[i]), std::string(100, 'a' + i)) << "value " << i << " after the values moved";
    }

    // One byte more than that does not fit, however the store is arranged.
    EXPECT_EQ(trapped(pc, [] {
        rt::release(big);
        // The old value is released first, so the request fails even with its space available
        // again. big stays empty, and only the fits - 2 small values count afterwards.
        rt::assign(big, rt::newText(bytes, largest + 1));
    }), 14);
    EXPECT_EQ(rt::textStoreBytesInUse(), capacity - spaceLeft);

    // Everything released: the whole store is free again.
    EXPECT_EQ(trapped(pc, [] {
        for (Text& t : held) rt::release(t);
        // One block of the full capacity, header included, fits only if no released value still
        // holds space.
        rt::assign(big, rt::newText(bytes, static_cast<uint16_t>(rt::textStoreCapacity() - sizeof(rt::TextBlockHeader))));
    }), 0);
}

TEST_F(TextStore, BlockBuiltByJoinsManyTimesInASmallStore)
{
    pc.textStoreBytes(1536);
    static unsigned round;
    for (round = 0; round < 40; ++round) {
        ASSERT_EQ(trapped(pc, [] {
            // Only the first round resets the store. Later rounds go on with whatever the earlier
            // ones left, so space lost per round would add up.
            if (round == 0) {
                rt::textStoreReset();
                rt::assign(other, temporary("kept below the block while it is rebuilt"));
            }
            // Assigning an empty text lets go of the previous round's block before the new one
            // grows.
            rt::assign(block, Text{nullptr, 0});
            // The joined results of one round come to 1 + 2 + ... + 512 = 131328 bytes of text in
            // a store of 1536, so the space of old results must be used again and again. As 7 is
            // odd, any 256 neighbouring positions take every byte value once, zero included; for
            // example b = 40 in round 0 gives 280 & 255 = 24. The round shifts the pattern, so
            // bytes left from the round before would show.
            for (int b = 0; b < 512; ++b)
                rt::assign(block, rt::join(block, rt::oneCharacterText(static_cast<int16_t>((b * 7 + round) & 255))));
        }), 0) << "round " << round;
        ASSERT_EQ(block.length, 512);
        for (int b = 0; b < 512; ++b) ASSERT_EQ(block.bytes[b], (b * 7 + round) & 255) << "byte " << b;
        // Just the two variables' blocks remain; an intermediate result left behind by any of the
        // 512 joins would raise the sum.
        ASSERT_EQ(rt::textStoreBytesInUse(), blockBytes(512) + blockBytes(other.length));
    }
    EXPECT_EQ(str(other), "kept below the block while it is rebuilt");
}

TEST_F(TextStore, AssignHandsATemporaryOverWithoutCopying)
{
    static const uint8_t* before;
    EXPECT_EQ(trapped(pc, [] {
        rt::textStoreReset();
        const Text& made = temporary("ABCDEF");
        // The address is noted before the assignment; finding it unchanged in result afterwards
        // proves that the block itself was handed over.
        before = made.bytes;
        rt::assign(result, made);
    }), 0);
    EXPECT_EQ(result.bytes, before);
    // The block's back-pointer now names the variable, which is what release checks later.
    EXPECT_EQ(headerOf(result)->owner, &result);
    EXPECT_EQ(rt::textStoreBytesInUse(), blockBytes(6));

    // A variable's value is copied, and each copy has its own owner.
    EXPECT_EQ(trapped(pc, [] { rt::assign(other, result); }), 0);
    EXPECT_NE(other.bytes, result.bytes);
    EXPECT_EQ(str(other), "ABCDEF");
    EXPECT_EQ(rt::textStoreBytesInUse(), 2 * blockBytes(6));
    EXPECT_EQ(trapped(pc, [] { rt::release(result); rt::release(other); }), 0);
    EXPECT_EQ(rt::textStoreBytesInUse(), 0u);
}

struct OperationCase {
    const char* name;
    // Returns a reference, and each lambda spells out that return type, so that assign gets the
    // very descriptor the operation returned and not a copy of it. Copies matter to the store:
    // releasing a copied descriptor raises 242.
    std::function<const Text&()> operation;
    ErrorNumber error;   // 0: the operation gives result
    std::string result;
};

TEST_F(TextStore, OperationsGiveTheirResultOrRaise)
{
    // Two outside texts whose joined length falls on either side of the limit: 16384 + 16383 =
    // 32767 is still allowed, 16384 + 16384 = 32768 raises 15.
    static uint8_t half[16384];
    memset(half, 'x', sizeof half);
    static const Text half16384{half, 16384};
    static const Text half16383{half, 16383};
    // Positions count from 1: start 2 and length 3 of HELLO give ELL. A start or length past the
    // end only shortens the result, while a start below 1 or a negative length raises 5.
    const std::vector<OperationCase> cases = {
        {"range inside", [&]() -> const Text& { return rt::characterRange(temporary("HELLO"), 2, 3); }, 0, "ELL"},
        {"range cut at the end", [&]() -> const Text& { return rt::characterRange(temporary("HELLO"), 4, 10); }, 0, "LO"},
        {"range at the last character", [&]() -> const Text& { return rt::characterRange(temporary("HELLO"), 5, 1); }, 0, "O"},
        {"range beyond the end", [&]() -> const Text& { return rt::characterRange(temporary("HELLO"), 6, 1); }, 0, ""},
        {"range of length 0", [&]() -> const Text& { return rt::characterRange(temporary("HELLO"), 1, 0); }, 0, ""},
        {"range of an empty text", [&]() -> const Text& { return rt::characterRange(outside(""), 1, 1); }, 0, ""},
        {"range starting at 0", [&]() -> const Text& { return rt::characterRange(temporary("HELLO"), 0, 1); }, 5, ""},
        {"range starting below 0", [&]() -> const Text& { return rt::characterRange(temporary("HELLO"), -32768, 1); }, 5, ""},
        {"range of negative length", [&]() -> const Text& { return rt::characterRange(temporary("HELLO"), 1, -1); }, 5, ""},
        {"leading 0", [&]() -> const Text& { return rt::leadingCharacters(temporary("HELLO"), 0); }, 0, ""},
        {"leading 3", [&]() -> const Text& { return rt::leadingCharacters(temporary("HELLO"), 3); }, 0, "HEL"},
        {"leading more than there are", [&]() -> const Text& { return rt::leadingCharacters(temporary("HELLO"), 32767); }, 0, "HELLO"},
        {"leading negative", [&]() -> const Text& { return rt::leadingCharacters(temporary("HELLO"), -1); }, 5, ""},
        {"join", [&]() -> const Text& { return rt::join(temporary("F:"), outside("/file1.rnd")); }, 0, "F:/file1.rnd"},
        {"join of empty texts", [&]() -> const Text& { return rt::join(outside(""), temporary("")); }, 0, ""},
        {"join of a temporary with itself", [&]() -> const Text& { const Text& t = temporary("ab"); return rt::join(t, t); }, 0, "abab"},
        {"join to 32767 bytes", [&]() -> const Text& { return rt::join(half16384, half16383); }, 0, std::string(32767, 'x')},
        {"join to 32768 bytes", [&]() -> const Text& { return rt::join(half16384, half16384); }, 15, ""},
        {"one character 0", [&]() -> const Text& { return rt::oneCharacterText(0); }, 0, std::string(1, '\0')},
        {"one character 255", [&]() -> const Text& { return rt::oneCharacterText(255); }, 0, "\xFF"},
        {"one character 256", [&]() -> const Text& { return rt::oneCharacterText(256); }, 5, ""},
        {"one character -1", [&]() -> const Text& { return rt::oneCharacterText(-1); }, 5, ""},
    };
    pc.textStoreBytes(65536);
    EXPECT_EQ(trapped(pc, [] { rt::textStoreReset(); }), 0);
    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.name);
        static const OperationCase* current;
        current = &c;
        // The operation runs inside the trap, so its error is caught there. When it raises, assign
        // is never reached and result stays empty.
        EXPECT_EQ(trapped(pc, [] { rt::assign(result, current->operation()); }), c.error);
        if (c.error == 0) {
            EXPECT_EQ(str(result), c.result);
        }
        // After a raised error this releases an empty descriptor, which has to pass without an
        // error as well.
        EXPECT_EQ(trapped(pc, [] { rt::release(result); }), 0);
        // Whether it raised or not, no temporary stays behind.
        EXPECT_EQ(rt::textStoreBytesInUse(), 0u);
    }
}

TEST_F(TextStore, ComparisonOrdersByUnsignedBytesThenLength)
{
    struct Case {
        std::string a, b;
        int sign;
    };
    // The first differing byte decides, so B comes after AZZ; if one text is the start of the
    // other, the shorter comes first. The last pair is built with an explicit length because it
    // differs only behind a zero byte, where a comparison stopping at zero would call it equal.
    const std::vector<Case> cases = {
        {"", "", 0},
        {"abc", "abc", 0},
        {"A", "", 1},
        {"ABC", "ABD", -1},
        {"AB", "ABC", -1},
        {"B", "AZZ", 1},
        {"\x80", "A", 1},              // bytes count as unsigned
        {"\xFF\x01", "\xFF", 1},
        {"\xA0\xE0", "\xA0\xE1", -1},  // CP866 letters
        {std::string("a\0b", 3), std::string("a\0c", 3), -1},
    };
    // Reduces a result to -1, 0 or 1, so the checks rely on its sign alone and not on its size.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    EXPECT_EQ(trapped(pc, [] { rt::textStoreReset(); }), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.a + "\" against \"" + c.b + "\"");
        const Text a{reinterpret_cast<const uint8_t*>(c.a.data()), static_cast<uint16_t>(c.a.size())};
        const Text b{reinterpret_cast<const uint8_t*>(c.b.data()), static_cast<uint16_t>(c.b.size())};
        EXPECT_EQ(sign(rt::compareTexts(a, b)), c.sign);
        // Swapping the sides must turn the sign round, which catches an order that depends on
        // which text is passed first.
        EXPECT_EQ(sign(rt::compareTexts(b, a)), -c.sign);
        EXPECT_EQ(rt::textsEqual(a, b), c.sign == 0);
        // Temporaries handed to the comparison are released by it.
        static int fromTemporaries;
        static const Text *ta, *tb;
        ta = &a;
        tb = &b;
        EXPECT_EQ(trapped(pc, [] {
            fromTemporaries = rt::compareTexts(rt::newText(ta->bytes, ta->length), rt::newText(tb->bytes, tb->length));
        }), 0);
        EXPECT_EQ(sign(fromTemporaries), c.sign);
        EXPECT_EQ(rt::textStoreBytesInUse(), 0u);
    }
}

TEST_F(TextStore, ReleasingAValueWhoseBookkeepingDoesNotHoldRaises242)
{
    // Damage and release are separate steps because the first case releases the copy, while the
    // others release held[1] itself. Lambdas without captures convert to these plain function
    // pointers.
    struct Case {
        const char* name;
        void (*corrupt)();
        void (*release)();
    };
    static Text copy;
    // Each case breaks one thing release can check: owner, size or address. The size 0x20000 is
    // 131072 in a store of 4096, a header-sized block has no room for the 12 bytes of the second
    // value, and 512 bytes further on lies beyond two such short values.
    const std::vector<Case> cases = {
        {"a copy of the descriptor", [] { copy = held[1]; }, [] { rt::release(copy); }},
        {"the back-pointer names another descriptor", [] { headerOf(held[1])->owner = &held[0]; },
         [] { rt::release(held[1]); }},
        {"the back-pointer cleared", [] { headerOf(held[1])->owner = nullptr; }, [] { rt::release(held[1]); }},
        {"the size reaches out of the store", [] { headerOf(held[1])->size = 0x20000; },
         [] { rt::release(held[1]); }},
        {"the size smaller than the value", [] { headerOf(held[1])->size = sizeof(rt::TextBlockHeader); },
         [] { rt::release(held[1]); }},
        {"the address above the used part", [] { held[1].bytes += 512; }, [] { rt::release(held[1]); }},
        {"the address inside another block", [] { held[1].bytes = held[0].bytes + 4; },
         [] { rt::release(held[1]); }},
    };
    static const Case* current;
    pc.textStoreBytes(4096);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        EXPECT_EQ(trapped(pc, [] {
            // Reset for each case, because the damage done by the one before is still in the
            // store.
            rt::textStoreReset();
            rt::assign(held[0], temporary("first value"));
            rt::assign(held[1], temporary("second value"));
            current->corrupt();
            current->release();
        }), 242);
    }

    // Sliding values together walks the same bookkeeping and refuses it too.
    pc.textStoreBytes(256);
    EXPECT_EQ(trapped(pc, [] {
        rt::textStoreReset();
        rt::assign(held[0], temporary("a value that will be released"));
        rt::assign(held[1], temporary("a value that will have to move"));
        rt::release(held[0]);
        // The released value below leaves a gap, so this block would have to move down and its
        // owner's address be updated. With the wrong owner named, that update would go to held[2],
        // so the error has to come first.
        headerOf(held[1])->owner = &held[2];
        static uint8_t bytes[200];
        // The result isn't used; the request alone must raise 242, and not the 14 of a full store.
        rt::newText(bytes, 200);
    }), 242);
}

}  // namespace
