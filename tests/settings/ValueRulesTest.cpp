// SPDX-License-Identifier: MIT
// The two value rules as tables: texts that are valid with their values
// (compared bit for bit) and texts that are not valid.
#include "settings/ValueRules.h"

#include "Bits.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <string>

namespace {

using cloth::ParseIntegerValue;
using cloth::ParseRealValue;
using clothtest::Describe;
using clothtest::Printable;
using clothtest::SameBits;

std::u16string Repeat(char16_t unit, std::size_t count)
{
    std::u16string text(count, unit);
    return text;
}

// 2^1000 + 2^947 in decimal: halfway between 2^1000 and the next double.
const std::u16string HalfwayAbove2p1000 =
    u"10715086071862674399097777272826468344064046636975784179445665211219077755866848677684509516480457417410598326"
    u"10061194009085048501130158079965277401062314103659903265673993161179774696303027029602708204959123597117493856"
    u"7148548532413364509448381133440250348756613008577296514194967754645849484719816704";

struct RealCase {
    std::u16string Text;
    double Value;
};

void ExpectReal(const std::u16string &text, char16_t separator, double expected)
{
    const std::optional<double> got = ParseRealValue(text, separator);
    ASSERT_TRUE(got.has_value()) << "\"" << Printable(text) << "\" was rejected";
    EXPECT_TRUE(SameBits(*got, expected))
        << "\"" << Printable(text) << "\": got " << Describe(*got) << ", expected " << Describe(expected);
}

TEST(RealRule, AcceptsWithFullStop)
{
    const std::u16string zeros400 = Repeat(u'0', 400);
    const RealCase cases[] = {
        {u"20", 20.0},
        {u"2.5", 2.5},
        {u"0.5", 0.5},
        {u"12.5", 12.5},
        {u"+2", 2.0},
        {u"-2", -2.0},
        {u"   2.5   ", 2.5}, // blanks on both sides
        {u"1e3", 1000.0},
        {u"1E-2", 0x1.47ae147ae147bp-7},
        {u"1e+3", 1000.0},
        {u"2.5E-3", 0x1.47ae147ae147bp-9},
        {u"0.1", 0x1.999999999999ap-4},
        // Missing digits count as zero.
        {u".", 0.0},
        {u"-.", -0.0},
        {u"+.", 0.0},
        {u"1.", 1.0},
        {u".5", 0.5},
        {u"1e", 1.0},
        {u"E", 0.0},
        {u"-E", -0.0},
        {u"e5", 0.0},
        {u"- ", -0.0}, // a sign followed by anything at all is no longer a sign alone
        // The sign is applied to the rounded value: negative zeros stay negative.
        {u"-0", -0.0},
        {u"-0.000", -0.0},
        {u"-1e-400", -0.0},
        // Effective exponent of -632 or less: zero whatever the digits.
        {u"1e-999", 0.0},
        {u"1e-632", 0.0},
        {u"E-700", 0.0},
        {u"1" + zeros400 + zeros400 + u"e-901", 0.0}, // 1e-101, but the effective exponent is -901
        // The bound with long mantissas: 400 digits, counted in the integer
        // part or as fraction digits; one step inside it the digits decide.
        {u"1" + Repeat(u'0', 399) + u"e-632", 0.0}, // 1e-233
        {u"1" + Repeat(u'0', 399) + u"e-631", 1e-232},
        {u"1." + zeros400 + u"e-232", 0.0}, // effective exponent -632
        {u"1." + zeros400 + u"e-231", 1e-231},
        {u"-1" + Repeat(u'0', 399) + u"e-632", -0.0},
        {u"0e-99999999999999999999999999999", 0.0},
        // Below 632 a zero mantissa is still zero.
        {u"0e631", 0.0},
        {u"0.0e632", 0.0},                  // effective exponent 631
        {u"0." + zeros400 + u"e1031", 0.0}, // 400 fraction digits: effective exponent 631
        // Range ends.
        {u"1.7976931348623157e308", DBL_MAX},
        {u"1.7976931348623158e308", DBL_MAX}, // rounds down to the largest double
        {u"1e308", 0x1.1ccf385ebc8ap+1023},
        {u"2.2250738585072014e-308", DBL_MIN},
        {u"4.9406564584124654e-324", 0x0.0000000000001p-1022},
        {u"2.4703282292062328e-324", 0x0.0000000000001p-1022}, // just above half the smallest subnormal
        {u"2.4703282292062327e-324", 0.0},                     // just below: underflow reads as zero
        {u"1e-400", 0.0},
        {u"1e-631", 0.0},
        // Ties round to even, and digits far beyond the 17th still decide.
        {u"9007199254740993", 0x1p+53},
        {u"9007199254740993." + zeros400 + u"1", 0x1.0000000000001p+53},
        {u"9007199254740993" + zeros400 + u"1e-401", 0x1.0000000000001p+53},
        // The same around 2^1000 + 2^947, halfway between two doubles, with
        // more than 800 significant digits: the conversion keeps the first
        // 800 and one more nonzero digit for all that follow.
        {HalfwayAbove2p1000, 0x1p+1000},
        {HalfwayAbove2p1000 + u"." + Repeat(u'0', 631), 0x1p+1000},
        {HalfwayAbove2p1000 + u"." + Repeat(u'0', 630) + u"1", 0x1.0000000000001p+1000},
        {HalfwayAbove2p1000 + u"." + Repeat(u'0', 500) + u"1" + Repeat(u'0', 130), 0x1.0000000000001p+1000},
        {u"1" + zeros400 + u"e-400", 1.0},
        {u"0." + zeros400 + u"1e401", 1.0},
        {u"0." + zeros400 + zeros400 + u"25e801", 2.5}, // 802 fraction digits, exponent 801
        {Repeat(u'0', 5000) + u"3", 3.0},
        // Exponents with very many digits.
        {u"1e" + Repeat(u'0', 5000) + u"2", 100.0},
        {u"1e-" + Repeat(u'9', 40), 0.0},
        {u"25e-1", 2.5},
    };
    for (const RealCase &c : cases) {
        ExpectReal(c.Text, u'.', c.Value);
    }
}

TEST(RealRule, AcceptsWithComma)
{
    const RealCase cases[] = {
        {u"2,5", 2.5},
        {u"-0,25", -0.25},
        {u",", 0.0},
        {u"12,5e1", 125.0},
    };
    for (const RealCase &c : cases) {
        ExpectReal(c.Text, u',', c.Value);
    }
}

TEST(RealRule, Rejects)
{
    const std::u16string rejected[] = {
        u"",
        u" ",
        u"   ",
        u"-",
        u"+",
        u"  -",
        u"--1",
        u"+-1",
        u"1-",
        u"1+",
        u"INF",
        u"inf",
        u"-Infinity",
        u"NAN",
        u"nan",
        u"0x1p3", // hexadecimal floating point
        u"0x10",
        u"$10",
        u"1,000.5", // a thousands separator
        u"1'000",
        u"1_000",
        u"1.0.0",
        u"1..",
        u"2.5.",
        u"\t1", // a tab is not a blank
        u"1\t",
        u"1 2",
        u"1 e3",
        u"1E 3",
        u"1e1.5",
        u"1e+-1",
        u"1ee1",
        u"e1e",
        u"1d3",
        u"1f",
        u"2,5", // the comma is not the separator here
        u"\u00A02",
        u"2\u00A0",
        u"\u0661", // ARABIC-INDIC DIGIT ONE
        u"\uFF11", // FULLWIDTH DIGIT ONE
        u"1\u0662",
        u"\u0969.5", // DEVANAGARI DIGIT THREE
        std::u16string(u"1\0", 2),
        // Effective exponent of 632 or more, even for zero digits.
        u"1e999",
        u"-1e999",
        u"1e632",
        u"0e632",
        u"0e700",
        u"e700",
        u"0.0e633",
        u"0." + Repeat(u'0', 399) + u"e1031", // 399 fraction digits: effective exponent 632
        u"0" + Repeat(u'0', 399) + u"e632",
        u"1e" + Repeat(u'9', 40),
        // Overflow.
        u"1e631",
        u"1" + Repeat(u'0', 309),
        u"1.7976931348623159e308",
        u"-1.7976931348623159e308",
        u"1e309",
    };
    for (const std::u16string &text : rejected) {
        const std::optional<double> got = ParseRealValue(text, u'.');
        EXPECT_FALSE(got.has_value()) << "\"" << Printable(text) << "\" gave " << Describe(got.value_or(0.0));
    }
}

TEST(RealRule, FullStopIsInvalidWhenTheSeparatorIsAComma)
{
    for (const std::u16string text : {u"2.5", u".", u"1,000.5", u"1.000,5"}) {
        EXPECT_FALSE(ParseRealValue(text, u',').has_value()) << Printable(text);
    }
}

struct IntegerCase {
    std::u16string Text;
    std::int32_t Value;
};

TEST(IntegerRule, Accepts)
{
    const IntegerCase cases[] = {
        {u"2", 2},
        {u"0x2", 2},
        {u"0X2", 2},
        {u"$2", 2},
        {u"x2", 2},
        {u"X2", 2},
        {u"+2", 2},
        {u"   7", 7},
        {u"  -7", -7},
        {u"0", 0},
        {u"-0", 0},
        {u"800", 800},
        {u"2147483647", 2147483647},
        {u"-2147483648", -2147483647 - 1},
        {u"000000000000000000002147483647", 2147483647},
        {u"-000000000000000000002147483648", -2147483647 - 1},
        {u"$FFFFFFFF", -1},
        {u"$ffffffff", -1},
        {u"-$10", -16},
        {u"$7FFFFFFF", 2147483647},
        {u"$80000000", -2147483647 - 1},
        {u"-$80000000", -2147483647 - 1}, // negation in 32-bit two's complement
        {u"-$FFFFFFFF", 1},
        {u"+$FFFFFFFF", -1},
        {u"$0000000000000000FFFFFFFF", -1}, // leading zeros do not count
        {u"0x0", 0},
        {u"$0", 0},
        {u"-x1", -1},
        {u"$abcdef", 0xABCDEF},
        {u"0xABCDEF", 0xABCDEF},
    };
    for (const IntegerCase &c : cases) {
        const std::optional<std::int32_t> got = ParseIntegerValue(c.Text);
        ASSERT_TRUE(got.has_value()) << "\"" << Printable(c.Text) << "\" was rejected";
        EXPECT_EQ(*got, c.Value) << "\"" << Printable(c.Text) << "\"";
    }
}

TEST(IntegerRule, Rejects)
{
    const std::u16string rejected[] = {
        u"",
        u" ",
        u"-",
        u"+",
        u"2.0",
        u"two",
        u"2147483648",
        u"-2147483649",
        u"99999999999",
        Repeat(u'9', 400),
        u"$100000000", // a ninth significant digit
        u"$FFFFFFFFF",
        u"0xFFFFFFFF1",
        u"$",
        u"x",
        u"0x",
        u"-$",
        u"$G",
        u"$ 1",
        u"0x 1",
        u"0x-1",
        u"$-1",
        u"2 ", // nothing may follow the last digit, not even a blank
        u" 2 ",
        u"\t2",
        u"2\t",
        u"2e3",
        u"+-2",
        u"--2",
        u"1,000",
        u"00x1",
        u"0b1",
        u"\u0662",
        u"\uFF12",
        u"$\uFF21",
        std::u16string(u"2\0", 2),
    };
    for (const std::u16string &text : rejected) {
        const std::optional<std::int32_t> got = ParseIntegerValue(text);
        EXPECT_FALSE(got.has_value()) << "\"" << Printable(text) << "\" gave " << got.value_or(0);
    }
}

} // namespace
