// The display form of numbers: the progress figures and the report's numbers, fractions, ties at
// the sixteenth digit, the exponent form at both ends of the range, and values with no form.
#include <gtest/gtest.h>

#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "console/number.h"
#include "console/screen.h"
#include "platform/sim/machine.h"
#include "runtime/arith.h"
#include "runtime/error.h"
#include "tests/support/host_arith.h"

namespace {

using rt::arith::Extended;

using support::fromHost;
using support::toHost;

// The text, or "(none)" when the value has no display form.
std::string text(Extended x)
{
    console::NumberText t{};
    // Every expected text with a display form ends in a blank, so "(none)" cannot be mistaken for
    // one.
    if (!console::numberText(x, t)) return "(none)";
    EXPECT_LE(t.length, sizeof t.bytes);
    return std::string(reinterpret_cast<const char*>(t.bytes), t.length);
}

// The whole megabytes of a byte total, as the fill loop works them out: the total a single, the
// quotient cut toward zero.
Extended megabytesOf(uint32_t bytes)
{
    using namespace rt::arith;
    // A single holds 24 significant bits. The totals used here are multiples of 512 below 2^32, so
    // this rounding loses nothing: 2047 blocks stay exactly 1048064 bytes.
    const Single total = toSingle(fromUnsigned(bytes));
    // 1048064 / 1048576 is about 0.9995, which the cut turns into 0 where rounding would give 1.
    return console::truncateToWhole(divide(fromSingle(total), fromInteger(1048576)));
}

struct TextCase {
    const char* what;
    Extended value;
    const char* expected;
};

TEST(NumberText, EveryKindOfValue)
{
    sim::Machine pc;
    for (const bool coprocessor : support::arithmeticUnits()) {
        rt::arith::chooseArithmetic(coprocessor, 0);
        // The table is built inside the loop, after the choice, because megabytesOf divides with
        // the chosen arithmetic. Its rows sit on the edges of the two forms: sixteen whole digits
        // are written out while 10^16 takes an exponent, and .1 is written out while 0.05 becomes
        // 5E-002.
        const TextCase cases[] = {
            {"the first block", megabytesOf(512), " 0 "},
            {"2047 blocks: cut, not rounded", megabytesOf(2047 * 512), " 0 "},
            {"2048 blocks", megabytesOf(2048 * 512), " 1 "},
            {"15 megabytes", megabytesOf(15 * 1048576), " 15 "},
            {"1000 megabytes", megabytesOf(1000u * 1048576), " 1000 "},
            {"error 61", rt::arith::fromInteger(61), " 61 "},
            {"program position 99", rt::arith::fromInteger(99), " 99 "},
            {"program position 65535", rt::arith::fromInteger(65535), " 65535 "},
            {"zero", fromHost(0.0L), " 0 "},
            {"negative zero", fromHost(-0.0L), " 0 "},
            {"a negative whole number", fromHost(-3.0L), "-3 "},
            {"2^53", fromHost(9007199254740992.0L), " 9007199254740992 "},
            {"the largest with 16 digits", fromHost(9999999999999999.0L), " 9999999999999999 "},
            {"a half", fromHost(0.5L), " .5 "},
            {"minus a half", fromHost(-0.5L), "-.5 "},
            {"a tenth, from its binary value", fromHost(0.1L), " .1 "},
            {"a third", fromHost(1.0L / 3), " .3333333333333333 "},
            {"two thirds, rounded up", fromHost(2.0L / 3), " .6666666666666667 "},
            {"a fraction with a whole part", fromHost(123.456L), " 123.456 "},
            {"3.7", fromHost(3.7L), " 3.7 "},
            {"a tie at the 16th digit stays on the even digit", fromHost(1000000000000000.5L),
             " 1000000000000000 "},
            {"a tie at the 16th digit goes up to the even digit", fromHost(1234567890123457.5L),
             " 1234567890123458 "},
            {"a tie with all nines carries into the exponent form", fromHost(9999999999999999.5L),
             " 1E+016 "},
            {"10^16", fromHost(1e16L), " 1E+016 "},
            {"a 17-digit tie stays even", fromHost(10000000000000005.0L), " 1E+016 "},
            {"a 17-digit tie goes up", fromHost(10000000000000015.0L), " 1.000000000000002E+016 "},
            {"just past a tie", fromHost(10000000000000026.0L), " 1.000000000000003E+016 "},
            {"1.5 x 10^20", fromHost(1.5e20L), " 1.5E+020 "},
            {"2^64", fromHost(18446744073709551616.0L), " 1.844674407370955E+019 "},
            {"below a tenth", fromHost(0.05L), " 5E-002 "},
            {"a tenth less a little: rounds to a tenth", fromHost(0.09999999999999999999L), " .1 "},
            {"negative, small", fromHost(-1.25e-7L), "-1.25E-007 "},
            {"the largest value", Extended{~0ull, 0x7FFE}, " 1.189731495357232E+4932 "},
            {"the smallest normal", Extended{1ull << 63, 0x0001}, " 3.362103143112094E-4932 "},
            {"the smallest denormal", Extended{1, 0x0000}, " 3.645199531882475E-4951 "},
            {"infinity", fromHost(__builtin_infl()), "(none)"},
            {"minus infinity", fromHost(-__builtin_infl()), "(none)"},
            {"a NaN", fromHost(__builtin_nanl("")), "(none)"},
            {"a signalling NaN", Extended{0x8000000000000001ull, 0x7FFF}, "(none)"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(coprocessor ? "coprocessor: " : "software: ") + c.what);
            EXPECT_EQ(text(c.value), c.expected);
        }
    }
}

// The layout of 16 rounded digits as the display form has it.
std::string displayed(bool negative, std::string digits, int exponent)
{
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string s = negative ? "-" : " ";
    // The exponent belongs to the first digit. It is 15 for 9007199254740992 and -1 for .1, both
    // written out; 0.05 has -2 and takes the exponent form.
    if (exponent >= -1 && exponent < 16) {
        // Digits "123456" with exponent 2 give "123" here. The loop below puts back zeros stripped
        // above, so "1" with exponent 3 becomes "1000". At exponent -1 the whole part stays empty,
        // which gives ".5" and not "0.5".
        std::string whole = exponent >= 0 ? digits.substr(0, std::min<size_t>(digits.size(), exponent + 1)) : "";
        while (static_cast<int>(whole.size()) < exponent + 1) whole += '0';
        // The size test keeps substr from starting past the end, as it would for "1" with exponent
        // 3.
        const std::string fraction = exponent + 1 < static_cast<int>(digits.size()) ? digits.substr(exponent + 1) : "";
        s += whole + (fraction.empty() ? "" : "." + fraction);
    } else {
        char e[16];
        // At least three exponent digits: 20 gives E+020, -7 gives E-007, and 4932 keeps its four.
        std::snprintf(e, sizeof e, "E%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
        // A lone digit takes no point: "1" gives 1E+016, "15" gives 1.5E+020.
        s += digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "") + e;
    }
    return s + " ";
}

// The fixed seed brings the same values back on each run, so a failure can be repeated.
TEST(NumberText, MatchesTheCorrectlyRoundedDigitsOverTheWholeRange)
{
    // The host's printf gives 16 significant digits of a long double rounded to nearest with ties
    // to even from its exact value; the text must hold the same digits.
    std::mt19937_64 random(77);
    for (int i = 0; i < 5000; ++i) {
        // The set top bit makes a normal number, and the remainder keeps the exponent field at
        // 0x7FFE or below, away from infinities and NaNs.
        Extended x{random() | (1ull << 63), static_cast<uint16_t>(random() % 0x7FFF)};
        // One value in four gets an exponent between 2^-60 and 2^59, since one drawn from the
        // whole range seldom lands where the number is written out.
        if (i % 4 == 0) x.signExponent = static_cast<uint16_t>(16383 - 60 + random() % 120);
        if (i % 8 == 1) x.signExponent = 0;  // denormals
        if (i % 8 == 3) x.significand &= ~0ull << (random() % 64);  // whole numbers among them
        if (random() & 1) x.signExponent |= 0x8000;
        // A denormal needs the top bit clear. The shift spreads these values over many magnitudes,
        // and a shift of 63 leaves zero.
        if ((x.signExponent & 0x7FFF) == 0) x.significand = (x.significand & ~(1ull << 63)) >> random() % 64;
        char printed[64];
        std::snprintf(printed, sizeof printed, "%.15Le", toHost(x));
        // d.ddddddddddddddde±x
        const std::string p = printed;
        const size_t start = p[0] == '-' ? 1 : 0;
        const size_t e = p.find('e');
        // For "-1.250000000000000e-07" start is 1: the "1" comes from index 1, the point is
        // skipped, and the fifteen digits up to the e follow.
        std::string digits = p.substr(start, 1) + p.substr(start + 2, e - start - 2);
        const int exponent = std::atoi(p.c_str() + e + 1);
        // printf keeps the sign of a negative zero and the display form drops it, so zero does not
        // go through displayed, which would give "-0 ".
        const bool zero = x.significand == 0;
        const std::string expected = zero ? " 0 " : displayed(start == 1, digits, exponent);
        ASSERT_EQ(text(x), expected) << printed << " " << std::hex << x.signExponent << ":" << x.significand;
    }
}

TEST(PrintNumber, WritesTheTextAtTheCursor)
{
    sim::Machine pc;
    pc.cursorAt(5, 1);
    const sim::Outcome o = pc.call([] {
        rt::arith::chooseArithmetic(false, 0);
        console::consoleStart();
        console::printNumber(rt::arith::fromInteger(1000));
        console::printNumber(rt::arith::fromInteger(-7));
    });
    EXPECT_FALSE(o.ended);
    // " 1000 " takes six columns and "-7 " three, so the tenth is a blank that was there before.
    EXPECT_EQ(pc.rowRaw(5).substr(0, 10), " 1000 -7  ");
}

TEST(PrintNumber, ANumberWithNoFormIsError6AndWritesNothing)
{
    sim::Machine pc;
    pc.cursorAt(5, 1);
    const sim::Outcome o = pc.call([] {
        rt::errorStateReset();
        rt::arith::chooseArithmetic(false, 0);
        console::consoleStart();
        // An exponent field of all ones with this significand is a NaN, which numberText refuses.
        // No trap is armed, so the error ends the run.
        console::printNumber(Extended{0xC000000000000000ull, 0xFFFF});
    });
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(pc.row(5), "");
    // The cursor stood on row 5, yet the message begins on row 6, leaving the number's row blank.
    EXPECT_EQ(pc.row(6).substr(0, 8), "Error 6 ");
}

}  // namespace
