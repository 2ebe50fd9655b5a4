// The arithmetic environment: the values the system computes, in both units; the software
// arithmetic against the host's own x87, result and flags, over operands of every class and every
// rounding setting; and the software arithmetic's exceptions.
#include <gtest/gtest.h>

#include <stdint.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/sim/machine.h"
#include "runtime/arith.h"
#include "runtime/interrupts.h"
#include "tests/support/host_arith.h"

namespace {

using namespace rt::arith;

constexpr Double secondsPerTick{0x3FAC1F31BA31008Bull};  // 0.05492549321979919
constexpr uint16_t maskedExceptions = 0x003F;

const char* unitName(bool coprocessor) { return coprocessor ? "coprocessor" : "software"; }

using support::fromHost;

Extended single(uint32_t bits) { return fromSingle(Single{bits}); }

uint32_t singleOf(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// ---- The system's values ----

struct ValueCase {
    const char* what;
    std::function<uint64_t()> compute;
    uint64_t expected;
};

uint64_t secondsOfTick(uint32_t ticks)
{
    return toSingle(multiply(fromUnsigned(ticks), fromDouble(secondsPerTick))).bits;
}

uint64_t byteOfValue(uint32_t v)  // v / 2^31 x 255, rounded to nearest
{
    const Extended r = divide(fromUnsigned(v), fromUnsigned(0x80000000u));
    return static_cast<uint64_t>(toInteger(multiply(r, fromInteger(255))));
}

uint64_t totalAfterBlock(uint32_t totalBits)
{
    return toSingle(add(single(totalBits), fromInteger(512))).bits;
}

uint64_t megabytes(uint32_t totalBits)
{
    return static_cast<uint64_t>(toInteger(truncateToWhole(divide(single(totalBits), fromInteger(1048576)))));
}

uint64_t truncated(long double x) { return static_cast<uint64_t>(toInteger(truncateToWhole(fromHost(x)))); }

TEST(Arithmetic, TheSystemsValuesInBothUnits)
{
    const ValueCase cases[] = {
        {"tick 0 in seconds", [] { return secondsOfTick(0); }, 0},
        {"tick 1 in seconds", [] { return secondsOfTick(1); }, 0x3D60F98E},
        {"tick 1092 in seconds", [] { return secondsOfTick(1092); }, 0x426FEA20},
        {"the last tick of a day in seconds", [] { return secondsOfTick(1573040); }, 0x47A8C000},
        {"value 0 as a byte", [] { return byteOfValue(0); }, 0},
        {"value 1/2 as a byte: 127.5 goes to 128", [] { return byteOfValue(0x40000000); }, 128},
        {"value just below 1/2 as a byte", [] { return byteOfValue(0x3FFFFFFF); }, 127},
        {"the largest value as a byte", [] { return byteOfValue(0x7FFFFFFF); }, 255},
        {"value 0.5/255 as a byte: just past the tie", [] { return byteOfValue(4210753); }, 1},
        {"block counter 512 + 1",
         [] { return uint64_t{toSingle(add(single(0x44000000), single(0x3F800000))).bits}; }, 0x44004000},
        {"512 + 512 bytes", [] { return totalAfterBlock(0x44000000); }, 0x44800000},
        {"2^33 - 512 + 512 bytes", [] { return totalAfterBlock(0x4FFFFFFF); }, 0x50000000},
        {"2^33 + 512 bytes: the tie stays on the even total", [] { return totalAfterBlock(0x50000000); }, 0x50000000},
        {"2047 blocks in megabytes", [] { return megabytes(singleOf(2047.0f * 512)); }, 0},
        {"2048 blocks in megabytes", [] { return megabytes(singleOf(2048.0f * 512)); }, 1},
        {"2^33 bytes in megabytes", [] { return megabytes(0x50000000); }, 8192},
        {"3.7 cut to its whole part", [] { return truncated(3.7L); }, 3},
        {"-3.7 cut to its whole part", [] { return truncated(-3.7L); }, static_cast<uint64_t>(int64_t{-3})},
        {"2.5 rounded to an integer after a cut: the default is back",
         [] {
             truncateToWhole(fromHost(9.9L));
             return static_cast<uint64_t>(toInteger(fromHost(2.5L)));
         },
         2},
        {"3.5 rounded to an integer", [] { return static_cast<uint64_t>(toInteger(fromHost(3.5L))); }, 4},
        {"-2.5 rounded to an integer",
         [] { return static_cast<uint64_t>(toInteger(fromHost(-2.5L))); }, static_cast<uint64_t>(int64_t{-2})},
    };
    sim::Machine pc;
    for (const bool coprocessor : support::arithmeticUnits()) {
        chooseArithmetic(coprocessor, 0);
        EXPECT_EQ(usingCoprocessor(), coprocessor);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(unitName(coprocessor)) + ": " + c.what);
            EXPECT_EQ(c.compute(), c.expected);
        }
        EXPECT_EQ(storeEnvironment().status & (0x0001 | 0x0004 | 0x0008), 0);
    }
}

TEST(Arithmetic, BothUnitsAgreeOnTheClockAndTheBlockCounter)
{
    sim::Machine pc;
    std::vector<uint64_t> seconds[2], counters[2];
    for (const bool coprocessor : support::arithmeticUnits()) {
        chooseArithmetic(coprocessor, 0);
        for (uint32_t tick = 0; tick <= 1573040; tick += 97) seconds[coprocessor].push_back(secondsOfTick(tick));
        uint32_t counter = 0x3F800000;  // 1
        for (int i = 0; i < 512; ++i) {
            counters[coprocessor].push_back(counter);
            counter = toSingle(add(single(counter), single(0x3F800000))).bits;
        }
        EXPECT_EQ(counter, 0x44004000u) << unitName(coprocessor);  // 513
    }
    if (coprocessorBuilt) {
        EXPECT_EQ(seconds[0], seconds[1]);
        EXPECT_EQ(counters[0], counters[1]);
    }
    // Against the double product rounded to single, the same for every tick of a day.
    for (size_t i = 0; i < seconds[0].size(); ++i) {
        const double product = static_cast<double>(i * 97) * 0.05492549321979919;
        ASSERT_EQ(seconds[0][i], singleOf(static_cast<float>(product))) << "tick " << i * 97;
    }
}

// ---- The software arithmetic against the host's x87 ----

#if RT_ARITH_COPROCESSOR
uint16_t hostStatus()
{
    uint16_t s;
    asm volatile("fnstsw %0" : "=m"(s));
    return s;
}

void hostClear() { asm volatile("fnclex"); }
#else
uint16_t hostStatus() { return 0; }
void hostClear() {}
#endif

// Operands of every class the format holds, the edges of each range and significands that make
// ties and carries.
class Operands {
public:
    explicit Operands(uint32_t seed) : random_(seed) {}

    Extended next()
    {
        const uint16_t sign = bit() ? 0x8000 : 0;
        uint64_t s = significand();
        switch (pick(16)) {
        case 0: return Extended{0, sign};
        case 1: return Extended{s >> (1 + pick(63)), sign};                    // denormal
        case 2: return Extended{s | (1ull << 63), sign};                       // pseudo-denormal
        case 3: return Extended{1ull << 63, static_cast<uint16_t>(sign | 0x7FFF)};  // infinity
        case 4: return Extended{s | (3ull << 62), static_cast<uint16_t>(sign | 0x7FFF)};  // quiet NaN
        case 5: return Extended{(s & ~(1ull << 62)) | (1ull << 63) | 1, static_cast<uint16_t>(sign | 0x7FFF)};
        case 6: return Extended{s & ~(1ull << 63), static_cast<uint16_t>(sign | (1 + pick(0x7FFE)))};  // unnormal
        case 7: return Extended{s | (1ull << 63), static_cast<uint16_t>(sign | (pick(80) + 1))};         // near underflow
        case 8: return Extended{s | (1ull << 63), static_cast<uint16_t>(sign | (0x7FFE - pick(80)))};  // near overflow
        case 9: return Extended{s | (1ull << 63), static_cast<uint16_t>(sign | (1 + pick(0x7FFE)))};
        default:
            return Extended{s | (1ull << 63), static_cast<uint16_t>(sign | (16383 - 70 + pick(140)))};
        }
    }

    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }
    bool bit() { return pick(2) != 0; }

private:
    uint64_t significand()
    {
        const uint64_t r = random_();
        switch (pick(6)) {
        case 0: return ~0ull << pick(64);                          // ones then zeros
        case 1: return (1ull << 63) | (1ull << pick(63));          // two bits
        case 2: return ~0ull >> pick(64);                          // zeros then ones
        case 3: return (r & (~0ull << pick(64))) | (1ull << pick(64));  // a tie somewhere
        default: return r;
        }
    }
    std::mt19937_64 random_;
};

bool same(Extended a, Extended b) { return a.significand == b.significand && a.signExponent == b.signExponent; }

std::string show(Extended x)
{
    char text[40];
    std::snprintf(text, sizeof text, "%04X:%016llX", x.signExponent, static_cast<unsigned long long>(x.significand));
    return text;
}

// One operation in both units under the same control word: the same bits and the same flags.
struct Run {
    uint64_t result;
    uint16_t flags;
};

template <typename Operation>
void expectSameInBothUnits(uint16_t control, const std::string& what, Operation operation,
                           bool flagsToo = true)
{
    chooseArithmetic(false, 0);
    loadControl(control);
    const uint64_t soft = operation();
    const uint16_t softFlags = storeEnvironment().status & maskedExceptions;

    chooseArithmetic(true, 0);
    loadControl(control);
    hostClear();
    const uint64_t hard = operation();
    const uint16_t hardFlags = hostStatus() & maskedExceptions;
    hostClear();

    ASSERT_EQ(soft, hard) << what << " control " << std::hex << control;
    if (flagsToo) {
        ASSERT_EQ(softFlags, hardFlags) << what << " control " << std::hex << control;
    }
}

uint64_t digest(Extended x) { return x.significand ^ (uint64_t{x.signExponent} << 48) ^ x.signExponent; }

TEST(Arithmetic, TheSoftwareArithmeticMatchesTheX87ResultAndFlags)
{
    if (!coprocessorBuilt) GTEST_SKIP() << "no x87 here to hold the software arithmetic against";
    sim::Machine pc;
    Operands operands(20240607);
    const uint16_t roundings[] = {0x0000, 0x0400, 0x0800, 0x0C00};
    const uint16_t precisions[] = {0x0300, 0x0200, 0x0000};
    for (int i = 0; i < 20000; ++i) {
        const Extended a = operands.next(), b = operands.next();
        const std::string pair = show(a) + " " + show(b);
        const uint16_t control =
            maskedExceptions | roundings[operands.pick(4)] | precisions[operands.pick(4) % 3];
        // The significand and the sign and exponent compared separately: a digest could hide a
        // difference.
        for (int part = 0; part < 2; ++part) {
            auto take = [part](Extended x) { return part == 0 ? x.significand : uint64_t{x.signExponent}; };
            expectSameInBothUnits(control, "add " + pair, [&] { return take(add(a, b)); });
            expectSameInBothUnits(control, "multiply " + pair, [&] { return take(multiply(a, b)); });
            expectSameInBothUnits(control, "divide " + pair, [&] { return take(divide(a, b)); });
        }
        expectSameInBothUnits(control, "toSingle " + show(a), [&] { return uint64_t{toSingle(a).bits}; });
        expectSameInBothUnits(control, "toDouble " + show(a), [&] { return toDouble(a).bits; });
        expectSameInBothUnits(control, "toInteger " + show(a), [&] { return uint64_t(uint32_t(toInteger(a))); });
        expectSameInBothUnits(control, "compare " + pair, [&] { return uint64_t(compare(a, b) + 1); });
        // The cut runs under the truncating setting with its exceptions unmasked, so only for
        // operands that are no invalid operation; the simulated PC clears the host's flags as it
        // loads the control word back.
        if (!isNotANumber(a) && ((a.signExponent & 0x7FFF) == 0 || (a.significand >> 63) != 0))
            expectSameInBothUnits(defaultControl, "truncateToWhole " + show(a),
                                  [&] { return digest(truncateToWhole(a)); }, false);
        const uint32_t s = static_cast<uint32_t>(a.significand >> 32) ^ (operands.bit() ? 0x7F800000u : 0);
        expectSameInBothUnits(control, "fromSingle", [&] { return digest(fromSingle(Single{s})); });
        const uint64_t d = a.significand ^ (operands.bit() ? 0x7FF0000000000000ull : 0);
        expectSameInBothUnits(control, "fromDouble", [&] { return digest(fromDouble(Double{d})); });
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(Arithmetic, IntegersLoadExactly)
{
    sim::Machine pc;
    for (const bool coprocessor : support::arithmeticUnits()) {
        chooseArithmetic(coprocessor, 0);
        for (const int32_t v : {0, 1, -1, 255, 1048576, INT32_MAX, INT32_MIN}) {
            EXPECT_TRUE(same(fromInteger(v), fromHost(static_cast<long double>(v)))) << v;
            EXPECT_EQ(toInteger(fromInteger(v)), v);
        }
        for (const uint32_t v : {0u, 1u, 3u, 512u, 1048576u, 0x80000000u, 0xFFFFFFFFu}) {
            EXPECT_TRUE(same(fromUnsigned(v), fromHost(static_cast<long double>(v)))) << v;
            EXPECT_TRUE(same(exactly(v), fromUnsigned(v))) << v;
        }
    }
}

// ---- The software arithmetic's exceptions ----

// A store's result held as raw bits in an Extended, so that no further instruction runs.
Extended raw(uint64_t bits) { return Extended{bits, 0}; }

struct ExceptionCase {
    const char* what;
    std::function<Extended()> operation;
    uint16_t flags;    // the exception flags it raises
    uint16_t opcode;   // the instruction, as FNSTENV records it
    uint16_t error;    // the pending error the handler makes of it
    Extended result;   // what the operation gives when the exception is unmasked
};

TEST(SoftwareArithmetic, ExceptionsGiveTheChipsFlagsOpcodeAndError)
{
    const Extended one = fromHost(1.0L), zero = fromHost(0.0L), huge = fromHost(1e4000L);
    const Extended infinity = fromHost(__builtin_infl()), minusInfinity = fromHost(-__builtin_infl());
    const ExceptionCase cases[] = {
        // Invalid operation and division by zero leave the destination as it was.
        {"1 / 0", [&] { return divide(one, zero); }, 0x04, 0x0F1, 11, one},
        {"0 / 0", [&] { return divide(zero, zero); }, 0x01, 0x0F1, 11, zero},
        {"infinity + -infinity", [&] { return add(infinity, minusInfinity); }, 0x01, 0x0C1, 5, infinity},
        {"1e10 to an integer", [&] { return raw(uint32_t(toInteger(fromHost(1e10L)))); }, 0x01, 0x31E, 6,
         raw(0x80000000u)},
        // Overflow gives the masked response and the precision flag with it.
        {"1e4000 x 1e4000", [&] { return multiply(huge, huge); }, 0x28, 0x0C9, 6, infinity},
        {"1e4000 to a single", [&] { return raw(toSingle(huge).bits); }, 0x28, 0x11E, 6, raw(0x7F800000u)},
    };
    sim::Machine pc;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chooseArithmetic(false, 0);
        rt::interruptStateReset();
        // Masked: the flags stay, no interrupt, and the environment tells the instruction.
        loadControl(defaultControl | maskedExceptions);
        c.operation();
        Environment e = storeEnvironment();
        EXPECT_EQ(e.status & maskedExceptions, c.flags);
        EXPECT_EQ(e.status & 0x8080, 0);
        EXPECT_EQ(e.opcode, c.opcode);
        EXPECT_EQ(rt::takePendingError(), 0);

        // Unmasked, the default: the handler runs at once, records the error and resets the unit.
        reset();
        const Extended r = c.operation();
        EXPECT_EQ(rt::takePendingError(), c.error);
        e = storeEnvironment();
        EXPECT_EQ(e.control, defaultControl);
        EXPECT_EQ(e.status & (maskedExceptions | 0x8080), 0);
        EXPECT_TRUE(same(r, c.result)) << show(r);
    }
}

}  // namespace

// The fill loop's statements on a double give what the operations composed give, in both units.
TEST(Arithmetic, StatementsOnADoubleMatchTheComposedOperations)
{
    sim::Machine pc;
    const double totals[] = {0.0, 512.0, 8589934592.0, 9007199254740992.0, 1.0, -3.5, 1e300};
    const long double others[] = {512.0L, 1048576.0L, 0x1p-60L, 3.0L, -0.1L, 1e308L};
    for (const bool coprocessor : support::arithmeticUnits()) {
        chooseArithmetic(coprocessor, 0);
        for (const double a : totals) {
            const Double da{std::bit_cast<uint64_t>(a)};
            for (const long double b : others) {
                const Extended eb = fromHost(b);
                EXPECT_EQ(addToDouble(da, eb).bits, toDouble(add(fromDouble(da), eb)).bits) << a << " + " << b;
                EXPECT_TRUE(same(divideDouble(da, eb), divide(fromDouble(da), eb))) << a << " / " << b;
            }
        }
    }
}
