// SPDX-License-Identifier: MIT
// The text helper's characters between UTF-8, UTF-16 and code points, as
// tables of cases, and every code point there and back.
#include "Utf.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using cloth::text::Decoded;
using cloth::text::DecodeUtf16;
using cloth::text::DecodeUtf8;
using cloth::text::EncodeUtf16;
using cloth::text::EncodeUtf8;

// Validity and length are always compared, but the character only when the result is valid. So the
// failure tables can pass 0 as the character, and whatever Char an invalid decode holds is never
// checked.
void ExpectDecoded(const Decoded &got, const Decoded &want, const std::string &what)
{
    EXPECT_EQ(got.Valid, want.Valid) << what;
    EXPECT_EQ(got.Length, want.Length) << what;
    if (want.Valid) {
        EXPECT_EQ(static_cast<std::uint32_t>(got.Char), static_cast<std::uint32_t>(want.Char)) << what;
    }
}

// Each case sits at the edge of an encoded length or of the surrogate gap. For example, 0x7FF is
// the last two-byte UTF-8 value and 0x800 the first three-byte one, while 0xD7FF and 0xE000 lie
// just outside the gap.
TEST(Utf, EncodesEachLengthAtItsBounds)
{
    const struct {
        char32_t Char;
        std::string_view Utf8;
        std::u16string_view Utf16;
    } cases[] = {
        {0x00, std::string_view("\0", 1), std::u16string_view(u"\0", 1)},
        {0x7F, "\x7F", u"\x7F"},
        {0x80, "\xC2\x80", u"\x80"},
        {0x7FF, "\xDF\xBF", u"\u07FF"},
        {0x800, "\xE0\xA0\x80", u"\u0800"},
        {0xD7FF, "\xED\x9F\xBF", u"\uD7FF"},
        {0xE000, "\xEE\x80\x80", u"\uE000"},
        {0xFFFF, "\xEF\xBF\xBF", u"\uFFFF"},
        {0x10000, "\xF0\x90\x80\x80", u"\U00010000"},
        {0x1F600, "\xF0\x9F\x98\x80", u"\U0001F600"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    };
    for (const auto &c : cases) {
        const std::string what = "U+" + std::to_string(static_cast<std::uint32_t>(c.Char));
        EXPECT_EQ(EncodeUtf8(c.Char).View(), c.Utf8) << what;
        EXPECT_EQ(EncodeUtf16(c.Char).View(), c.Utf16) << what;
        // The expected length is the whole encoding. Decoding must therefore consume exactly one
        // character's units: for U+1F600 that is 4 bytes, or 2 UTF-16 units.
        ExpectDecoded(DecodeUtf8(c.Utf8), {c.Char, c.Utf8.size(), true}, what + " from UTF-8");
        ExpectDecoded(DecodeUtf16(c.Utf16), {c.Char, c.Utf16.size(), true}, what + " from UTF-16");
    }
}

TEST(Utf, EveryCodePointThereAndBack)
{
    // Surrogates are skipped because they are not encodable characters; the UTF-8 failure table
    // checks that their three-byte forms are rejected. That leaves 1,112,064 values to round-trip.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        const auto utf8 = EncodeUtf8(c);
        const Decoded back8 = DecodeUtf8(utf8.View());
        const auto utf16 = EncodeUtf16(c);
        const Decoded back16 = DecodeUtf16(utf16.View());
        // All six checks go into one condition, and FAIL() is fatal, so the test returns at the
        // first code point that fails. A bad encoder gives one message instead of a million.
        if (!back8.Valid || back8.Char != c || back8.Length != utf8.Count || !back16.Valid || back16.Char != c ||
            back16.Length != utf16.Count) {
            FAIL() << "U+" << static_cast<std::uint32_t>(c) << " does not come back";
        }
    }
}

// Only the first character counts; what follows it is left alone.
TEST(Utf, Utf8ThatIsNotValid)
{
    const struct {
        const char *What;
        std::string_view Bytes;
        std::size_t Length; // what the bad part takes
    } cases[] = {
        {"continuation byte alone", "\x80", 1},
        {"continuation bytes alone", "\xBF\x80", 1},
        {"no lead byte", "\xF8\x88\x80\x80\x80", 1},
        {"0xFF", "\xFF", 1},
        {"overlong two bytes", "\xC0\xAF", 2},
        {"overlong two bytes, highest", "\xC1\xBF", 2},
        {"overlong three bytes", "\xE0\x9F\xBF", 3},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", 4},
        {"high surrogate", "\xED\xA0\x80", 3},
        {"low surrogate", "\xED\xBF\xBF", 3},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", 4},
        {"lead byte F5", "\xF5\x80\x80\x80", 4},
        {"cut short by the end", "\xE2\x82", 2},
        {"cut short by ASCII",
         "\xE2\x82"
         "A",
         2},
        {"lead byte then lead byte", "\xC3\xC3\xA9", 1},
    };
    // Length shows how far a bad sequence is consumed. A lead byte followed by another lead byte
    // consumes 1, while a sequence cut short by ASCII consumes the 2 bytes before the letter.
    for (const auto &c : cases) {
        ExpectDecoded(DecodeUtf8(c.Bytes), {0, c.Length, false}, c.What);
    }
}

TEST(Utf, Utf16ThatIsNotValid)
{
    const struct {
        const char *What;
        std::u16string_view Units;
    } cases[] = {
        {"low surrogate alone", u"\xDC00"},
        {"low surrogate before a high one", u"\xDFFF\xD800"},
        {"high surrogate at the end", u"\xDBFF"},
        {"high surrogate before a letter", u"\xD800"
                                           u"a"},
        {"two high surrogates", u"\xD83D\xD83D\xDE00"},
    };
    for (const auto &c : cases) {
        // Every bad case consumes exactly one unit. With two high surrogates, only the first is
        // rejected, which leaves a valid pair for the next call.
        ExpectDecoded(DecodeUtf16(c.Units), {0, 1, false}, c.What);
    }
}

} // namespace
