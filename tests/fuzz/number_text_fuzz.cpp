// numberText of any double (and, from ten bytes of input on, of any extended value) against a
// reference worked out here: the exact decimal expansion of the binary value with a big integer
// of its own, rounded to 16 significant digits with ties to even on the exact digits, and laid
// out in the display form. The host's printf, which also rounds the exact value, is asked as
// well, for the doubles and the extended values, so that the reference itself is checked.
//
// A double reaches numberText three ways: converted exactly by the host's long double, and by
// the software arithmetic and the coprocessor model loading it (rt::arith::fromDouble).
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "console/number.h"
#include "platform/sim/machine.h"
#include "runtime/arith.h"

namespace {

using rt::arith::Extended;

[[noreturn]] void finding(const char* what, const std::string& got, const std::string& expected)
{
    fprintf(stderr, "number text: %s: \"%s\", expected \"%s\"\n", what, got.c_str(), expected.c_str());
    abort();
}

// ---- A natural number in base 10^9, least significant limb first ----

struct Big {
    std::vector<uint32_t> limb;

    explicit Big(uint64_t v)
    {
        while (v != 0) {
            limb.push_back(static_cast<uint32_t>(v % 1000000000));
            v /= 1000000000;
        }
    }
    void multiply(uint32_t factor)  // factor below 2^31
    {
        uint64_t carry = 0;
        for (uint32_t& l : limb) {
            const uint64_t p = uint64_t{l} * factor + carry;
            l = static_cast<uint32_t>(p % 1000000000);
            carry = p / 1000000000;
        }
        while (carry != 0) {
            limb.push_back(static_cast<uint32_t>(carry % 1000000000));
            carry /= 1000000000;
        }
    }
    void multiplyByPowerOfTwo(int n)
    {
        for (; n >= 30; n -= 30) multiply(1u << 30);
        if (n > 0) multiply(1u << n);
    }
    void multiplyByPowerOfFive(int n)
    {
        for (; n >= 13; n -= 13) multiply(1220703125u);  // 5^13
        for (; n > 0; --n) multiply(5);
    }
    std::string decimal() const
    {
        if (limb.empty()) return "0";
        std::string s = std::to_string(limb.back());
        for (size_t i = limb.size() - 1; i-- > 0;) {
            const std::string part = std::to_string(limb[i]);
            s += std::string(9 - part.size(), '0') + part;
        }
        return s;
    }
};

// The display form of (-1)^negative * m * 2^e.
std::string reference(bool negative, uint64_t m, int e)
{
    if (m == 0) return " 0 ";
    // The exact value as digits D times 10^-k.
    Big n(m);
    int k = 0;
    if (e >= 0) {
        n.multiplyByPowerOfTwo(e);
    } else {
        n.multiplyByPowerOfFive(-e);  // m * 2^e = m * 5^-e / 10^-e
        k = -e;
    }
    std::string digits = n.decimal();
    int exponent = static_cast<int>(digits.size()) - 1 - k;  // of the first digit

    if (digits.size() > 16) {
        const std::string rest = digits.substr(16);
        digits.resize(16);
        bool up;
        if (rest[0] > '5') up = true;
        else if (rest[0] < '5') up = false;
        else if (rest.find_first_not_of('0', 1) != std::string::npos) up = true;
        else up = (digits.back() - '0') % 2 == 1;  // a tie: to the even digit
        if (up) {
            int i = 15;
            while (i >= 0 && digits[static_cast<size_t>(i)] == '9') digits[static_cast<size_t>(i--)] = '0';
            if (i < 0) {
                digits = "1" + digits.substr(0, 15);
                ++exponent;
            } else {
                ++digits[static_cast<size_t>(i)];
            }
        }
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string text = negative ? "-" : " ";
    if (exponent < -1 || exponent >= 16) {
        char tail[16];
        snprintf(tail, sizeof tail, "E%c%03d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
        text += digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "") + tail;
    } else if (exponent == -1) {
        text += "." + digits;
    } else {
        const size_t whole = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= whole) text += digits + std::string(whole - digits.size(), '0');
        else text += digits.substr(0, whole) + "." + digits.substr(whole);
    }
    return text + " ";
}

// The host's printf gives the 16 significant digits of the exact value, rounded to nearest with
// ties to even; laid out by the same rules, they must give the same text.
std::string printfDigits(long double x)
{
    char printed[64];
    snprintf(printed, sizeof printed, "%.15Le", x);
    const std::string p = printed;
    const size_t start = p[0] == '-' ? 1 : 0;
    const size_t e = p.find('e');
    const std::string digits = p.substr(start, 1) + p.substr(start + 2, e - start - 2);
    return digits + "e" + p.substr(e + 1);
}

std::string digitsOfText(const std::string& text)
{
    // From the display form back to 16 digits and an exponent, for the comparison with printf.
    std::string body = text.substr(1, text.size() - 2);
    int exponent;
    std::string digits;
    const size_t e = body.find('E');
    if (e != std::string::npos) {
        exponent = atoi(body.c_str() + e + 1);
        digits = body.substr(0, 1) + (e > 1 ? body.substr(2, e - 2) : "");
    } else {
        const size_t point = body.find('.');
        const std::string whole = body.substr(0, point);
        const std::string fraction = point == std::string::npos ? "" : body.substr(point + 1);
        if (!whole.empty()) {
            exponent = static_cast<int>(whole.size()) - 1;
            digits = whole + fraction;
        } else {
            exponent = -1;
            digits = fraction;
        }
    }
    digits.resize(16, '0');
    char tail[16];
    snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
    return digits + tail;
}

std::string shown(Extended x, bool* has)
{
    console::NumberText t{};
    *has = console::numberText(x, t);
    if (!*has) return "(none)";
    if (t.length > sizeof t.bytes) finding("the text is longer than its buffer", "", "");
    return std::string(reinterpret_cast<const char*>(t.bytes), t.length);
}

Extended fromHost(long double x)
{
    Extended e{};
    memcpy(&e.significand, &x, 8);
    memcpy(&e.signExponent, reinterpret_cast<const char*>(&x) + 8, 2);
    return e;
}

sim::Machine& machine()
{
    static sim::Machine pc;
    return pc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const uint64_t bits = in.ConsumeIntegral<uint64_t>();
    double x;
    memcpy(&x, &bits, sizeof x);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);

    std::string expected = "(none)";
    if (biased != 0x7FF) {
        expected = biased == 0 ? reference(negative, fraction, -1074)
                               : reference(negative, fraction | uint64_t{1} << 52, biased - 1075);
        if (x != 0 && digitsOfText(expected) != printfDigits(x))
            finding("the reference disagrees with printf", digitsOfText(expected), printfDigits(x));
    }

    bool has;
    std::string got = shown(fromHost(static_cast<long double>(x)), &has);
    if (got != expected) finding("a double, converted by the host", got, expected);

    static Extended loaded[2];
    static uint64_t loading;
    loading = bits;
    machine().call([] {
        for (const bool coprocessor : {false, true}) {
            rt::arith::chooseArithmetic(coprocessor, 0);
            rt::arith::reset();
            loaded[coprocessor] = rt::arith::fromDouble(rt::arith::Double{loading});
        }
    });
    for (const bool coprocessor : {false, true}) {
        got = shown(loaded[coprocessor], &has);
        if (got != expected)
            finding(coprocessor ? "a double, loaded by the coprocessor" : "a double, loaded by the software arithmetic",
                    got, expected);
    }

    // Ten more bytes: an extended value of any exponent, with its integer bit as a valid
    // encoding has it.
    if (in.remaining_bytes() >= 10) {
        Extended e{in.ConsumeIntegral<uint64_t>(), in.ConsumeIntegral<uint16_t>()};
        const int exponent = e.signExponent & 0x7FFF;
        if (exponent == 0) e.significand &= ~(uint64_t{1} << 63);
        else e.significand |= uint64_t{1} << 63;
        const bool minus = (e.signExponent & 0x8000) != 0;
        expected = exponent == 0x7FFF ? "(none)"
                                      : reference(minus, e.significand, (exponent == 0 ? 1 : exponent) - 16383 - 63);
        long double host;
        memcpy(&host, &e.significand, 8);
        memcpy(reinterpret_cast<char*>(&host) + 8, &e.signExponent, 2);
        if (exponent != 0x7FFF && e.significand != 0 && digitsOfText(expected) != printfDigits(host))
            finding("the reference disagrees with printf", digitsOfText(expected), printfDigits(host));
        got = shown(e, &has);
        if (got != expected) finding("an extended value", got, expected);
    }
    return 0;
}
