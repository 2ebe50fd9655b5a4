// The text store under any sequence of operations, checked against a simple model.
//
// The input picks the store's size and then a run of statements like the main flow's: a
// variable := a new text, a join (of variables, of a one-character text, of a join, of a literal),
// a character range, leading characters, a copy; a release; a comparison. Each runs under an
// armed error trap. The model is one string per variable and the sum of their blocks. After
// every statement: each variable holds exactly its model's bytes (no value ever changes but the
// one assigned), the bytes in use are exactly the model's (no space is lost, no temporary is
// left), and the error raised is the model's: 14 exactly when the live blocks and the new one do
// not fit in the store, 15 for a text longer than 32767 bytes, 5 for a bad argument.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "platform/sim/machine.h"
#include "runtime/error.h"
#include "runtime/text.h"

namespace {

using rt::ErrorNumber;
using rt::Text;

constexpr int variables = 8;
Text variable[variables];   // the owners stay in place, as the main flow's do
std::string modelText[variables];

uint32_t capacity;

uint32_t blockBytes(uint32_t length)
{
    if (length == 0) return 0;  // an empty text takes no room
    const uint32_t align = alignof(rt::TextBlockHeader);
    return sizeof(rt::TextBlockHeader) + (length + align - 1) / align * align;
}

uint32_t liveBytes()
{
    uint32_t sum = 0;
    for (const std::string& m : modelText) sum += blockBytes(static_cast<uint32_t>(m.size()));
    return sum;
}

// 14 when a block of this length does not fit beside the live ones and those held meanwhile.
bool full(uint32_t length, uint32_t heldMeanwhile = 0)
{
    return length > 0 && liveBytes() + heldMeanwhile + blockBytes(length) > capacity;
}

std::string str(const Text& t) { return t.length == 0 ? std::string() : std::string(t.bytes, t.bytes + t.length); }

[[noreturn]] void finding(const char* what, long a = 0, long b = 0)
{
    fprintf(stderr, "text store: %s (%ld, %ld)\n", what, a, b);
    abort();
}

sim::Machine& machine()
{
    static sim::Machine pc;
    return pc;
}

// Runs a statement under an armed trap; the error number that reached the trap, 0 for none.
ErrorNumber trapped(const std::function<void()>& statement)
{
    static ErrorNumber caught;
    static const std::function<void()>* running;
    caught = 0;
    running = &statement;
    const sim::Outcome outcome = machine().call([] {
        rt::errorStateReset();
        if (RT_SET_ERROR_TRAP()) {
            caught = rt::currentErrorNumber();
            rt::leaveErrorHandler();
            return;
        }
        // Not the last thing done here: clang would make the call a tail call, which leaves this
        // frame, the one the trap comes back to, before the statement runs.
        (*running)();
        __asm__ volatile("" ::: "memory");
    });
    if (outcome.ended) finding("the program ended instead of taking the trap");
    return caught;
}

uint8_t source[40000];
uint8_t literalBytes[24] = "a literal outside store";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    sim::Machine& pc = machine();
    const uint16_t sizeChoice = in.ConsumeIntegral<uint16_t>();
    pc.textStoreBytes(sizeChoice & 0x8000 ? 65536u - (sizeChoice & 0x7FFF) : sizeChoice % 4096u);
    for (int v = 0; v < variables; ++v) {
        variable[v] = Text{nullptr, 0};
        modelText[v].clear();
    }
    trapped([] { rt::textStoreReset(); });
    capacity = rt::textStoreCapacity();

    for (int step = 0; step < 200 && in.remaining_bytes() > 0; ++step) {
        const uint8_t op = in.ConsumeIntegral<uint8_t>();
        const int d = op >> 5;  // the variable assigned
        const uint8_t operands = in.ConsumeIntegral<uint8_t>();
        const int a = operands & 7, b = (operands >> 3) & 7, c = (op >> 2) & 7;
        const std::string before[3] = {modelText[a], modelText[b], modelText[c]};
        const uint32_t la = static_cast<uint32_t>(before[0].size()), lb = static_cast<uint32_t>(before[1].size()),
                       lc = static_cast<uint32_t>(before[2].size());

        ErrorNumber expected = 0;
        std::string result;      // the value assigned to d when no error comes
        bool assigns = true;
        int expectedSign = 2;    // for a comparison
        std::function<void()> statement;

        switch (op % 10) {
        case 0: {  // d := a new text
            const uint16_t length = in.ConsumeIntegralInRange<uint16_t>(0, 1 + (operands & 0x40 ? 39999 : 700));
            const uint8_t seed = in.ConsumeIntegral<uint8_t>();
            for (uint16_t i = 0; i < length; ++i) source[i] = static_cast<uint8_t>(seed + i * 7);
            result.assign(source, source + length);
            expected = length > rt::maxTextLength ? 15 : full(length) ? 14 : 0;
            statement = [d, length] { rt::assign(variable[d], rt::newText(source, length)); };
            break;
        }
        case 1:  // d := a + b
            result = before[0] + before[1];
            expected = la + lb > rt::maxTextLength ? 15 : full(la + lb) ? 14 : 0;
            statement = [d, a, b] { rt::assign(variable[d], rt::join(variable[a], variable[b])); };
            break;
        case 2: {  // d := a + one character
            const int16_t code = in.ConsumeIntegral<int16_t>() % 300;
            if (code < 0 || code > 255) expected = 5;
            else if (full(1)) expected = 14;
            else if (la + 1 > rt::maxTextLength) expected = 15;
            else if (full(la + 1, blockBytes(1))) expected = 14;
            result = before[0] + static_cast<char>(code);
            statement = [d, a, code] { rt::assign(variable[d], rt::join(variable[a], rt::oneCharacterText(code))); };
            break;
        }
        case 3: {  // d := character range of a
            const int16_t start = in.ConsumeIntegral<int16_t>(), length = in.ConsumeIntegral<int16_t>();
            uint32_t count = 0;
            if (start >= 1 && length >= 0 && static_cast<uint32_t>(start - 1) < la)
                count = std::min<uint32_t>(la - static_cast<uint32_t>(start - 1), static_cast<uint32_t>(length));
            expected = start < 1 || length < 0 ? 5 : full(count) ? 14 : 0;
            if (count > 0) result = before[0].substr(static_cast<size_t>(start - 1), count);
            statement = [d, a, start, length] { rt::assign(variable[d], rt::characterRange(variable[a], start, length)); };
            break;
        }
        case 4: {  // d := leading characters of a
            const int16_t count = in.ConsumeIntegral<int16_t>();
            const uint32_t kept = count < 0 ? 0 : std::min<uint32_t>(la, static_cast<uint32_t>(count));
            expected = count < 0 ? 5 : full(kept) ? 14 : 0;
            result = before[0].substr(0, kept);
            statement = [d, a, count] { rt::assign(variable[d], rt::leadingCharacters(variable[a], count)); };
            break;
        }
        case 5:  // d := a, a copy of its own
            result = before[0];
            expected = d != a && full(la) ? 14 : 0;
            statement = [d, a] { rt::assign(variable[d], variable[a]); };
            break;
        case 6:  // release d
            result.clear();
            statement = [d] { rt::release(variable[d]); };
            break;
        case 7: {  // compare the leading characters of a with b
            const int16_t count = static_cast<int16_t>(in.ConsumeIntegral<uint16_t>() & 0x7FFF);
            const std::string left = before[0].substr(0, static_cast<size_t>(count));
            assigns = false;
            expected = full(static_cast<uint32_t>(left.size())) ? 14 : 0;
            const int order = left.compare(before[1]);  // unsigned bytes, then length
            expectedSign = order < 0 ? -1 : order > 0 ? 1 : 0;
            static int sign;
            statement = [a, b, count] {
                const int r = rt::compareTexts(rt::leadingCharacters(variable[a], count), variable[b]);
                sign = r < 0 ? -1 : r > 0 ? 1 : 0;
            };
            ErrorNumber raised = trapped(statement);
            if (raised != expected) finding("a comparison raised another error", raised, expected);
            if (raised == 0 && sign != expectedSign) finding("a comparison gave the wrong order", sign, expectedSign);
            statement = nullptr;
            break;
        }
        case 8:  // d := (a + b) + c
            result = before[0] + before[1] + before[2];
            if (la + lb > rt::maxTextLength) expected = 15;
            else if (full(la + lb)) expected = 14;
            else if (la + lb + lc > rt::maxTextLength) expected = 15;
            else if (full(la + lb + lc, blockBytes(la + lb))) expected = 14;
            statement = [d, a, b, c] {
                rt::assign(variable[d], rt::join(rt::join(variable[a], variable[b]), variable[c]));
            };
            break;
        default: {  // d := a literal + a
            const uint16_t length = in.ConsumeIntegralInRange<uint16_t>(0, sizeof literalBytes);
            result = std::string(literalBytes, literalBytes + length) + before[0];
            expected = length + la > rt::maxTextLength ? 15 : full(length + la) ? 14 : 0;
            statement = [d, a, length] { rt::assign(variable[d], rt::join(Text{literalBytes, length}, variable[a])); };
            break;
        }
        }

        if (statement) {
            const ErrorNumber raised = trapped(statement);
            if (raised != expected) {
                fprintf(stderr, "op %d d %d a %d (%u) b %d (%u) c %d (%u), in use %u of %u\n", op % 10, d, a, la, b,
                        lb, c, lc, liveBytes(), capacity);
                finding("the statement raised another error than the model's", raised, expected);
            }
            if (raised == 0 && assigns) modelText[d] = result;
        }
        for (int v = 0; v < variables; ++v)
            if (variable[v].length != modelText[v].size() || str(variable[v]) != modelText[v])
                finding("a variable does not hold its value", v, variable[v].length);
        if (rt::textStoreBytesInUse() != liveBytes())
            finding("the bytes in use are not those of the values held", rt::textStoreBytesInUse(), liveBytes());
    }
    return 0;
}
