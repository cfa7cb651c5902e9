// SPDX-License-Identifier: MIT
#include "ReferenceRules.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace clothfuzz {

namespace {

// Only the ASCII digits 0 to 9 count, so other Unicode digits make the text fail the grammar.
bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Gives the value 0 to 15 of a hexadecimal digit in either case, or -1 for any other character,
// which the caller takes as a rejection.
int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// strtod in the "C" locale, whatever the process's locale is.
double ConvertC(const std::string &text, bool &overflow)
{
    // The locale is made once, on the first call, and kept, so a process locale with a comma as
    // its decimal point cannot change how the digits are read.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    errno = 0;
    char *end = nullptr;
    const double value = strtod_l(text.c_str(), &end, c);
    // strtod gives an infinity when the number is beyond the largest double, and that is how
    // overflow is detected here.
    overflow = std::isinf(value);
    if (end != text.c_str() + text.size()) {
        std::abort(); // the normalised text is always complete
    }
    return value;
}

} // namespace

// Reads spaces, an optional sign, digits, an optional separator with fraction digits, an optional
// signed exponent and spaces again, and then demands the end of the text. Any deviation gives the
// default outcome, Invalid with 0.
RealOutcome ReferenceReal(std::u16string_view text, char16_t separator)
{
    std::size_t at = 0;
    const std::size_t end = text.size();
    // Only U+0020 is skipped here, not tabs or other blanks.
    while (at < end && text[at] == u' ') {
        ++at;
    }
    bool negative = false;
    if (at < end && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    if (at == end) {
        return {}; // nothing, or a sign alone
    }
    // The fraction's digits are joined to the integer part's, and fractionDigits moves the
    // exponent back to make up for it: "12.5e1" gives digits "125", exponent 1 and effective 0, so
    // strtod reads "125e0".
    std::string digits; // integer part, then fraction
    while (at < end && IsDigit(text[at])) {
        digits.push_back(static_cast<char>(text[at++]));
    }
    std::int64_t fractionDigits = 0;
    if (at < end && text[at] == separator) {
        ++at;
        while (at < end && IsDigit(text[at])) {
            digits.push_back(static_cast<char>(text[at++]));
            ++fractionDigits;
        }
    }
    std::int64_t exponent = 0;
    std::size_t exponentDigits = 0;
    if (at < end && (text[at] == u'e' || text[at] == u'E')) {
        ++at;
        bool exponentNegative = false;
        if (at < end && (text[at] == u'+' || text[at] == u'-')) {
            exponentNegative = text[at] == u'-';
            ++at;
        }
        while (at < end && IsDigit(text[at])) {
            // Saturates far above anything that can still matter.
            exponent = std::min<std::int64_t>((exponent * 10) + (text[at++] - u'0'), 1000000000);
            ++exponentDigits;
        }
        if (exponentNegative) {
            exponent = -exponent;
        }
    }
    while (at < end && text[at] == u' ') {
        ++at;
    }
    if (at != end) {
        return {}; // any other character
    }

    // Leading zeros count here: "1e00001" has five exponent digits, so it comes out Either
    // although it is just 10.
    const bool free = exponentDigits >= 5 || digits.size() >= 100;
    const Verdict accepted = free ? Verdict::Either : Verdict::Valid;
    const double zero = negative ? -0.0 : 0.0;
    const std::int64_t effective = exponent - fractionDigits;
    // With fewer than 100 digits, a first nonzero digit makes the number at least 1e632, far above
    // DBL_MAX, and at most 99 digits times 1e-632 lies below the smallest denormal. Past these two
    // checks effective lies between -631 and 631.
    if (effective >= 632) {
        return {free ? Verdict::Either : Verdict::Invalid, 0.0};
    }
    if (effective <= -632) {
        return {accepted, zero};
    }
    // Leading zeros are dropped before conversion: "007.5" gives digits "0075", first 2, and
    // strtod reads "75e-1".
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        return {accepted, zero}; // no digit, or only zeros
    }
    bool overflow = false;
    const double magnitude = ConvertC(digits.substr(first) + "e" + std::to_string(effective), overflow);
    if (overflow) {
        return {free ? Verdict::Either : Verdict::Invalid, 0.0};
    }
    // Exactly DBL_MAX: the written number may lie a little above it.
    const Verdict verdict = magnitude == DBL_MAX ? Verdict::Either : accepted;
    return {verdict, negative ? -magnitude : magnitude};
}

// Reads spaces and a sign, then either hexadecimal digits after a prefix or decimal digits to the
// very end. Trailing blanks are rejected in both forms.
IntegerOutcome ReferenceInteger(std::u16string_view text)
{
    std::size_t at = 0;
    const std::size_t end = text.size();
    while (at < end && text[at] == u' ') {
        ++at;
    }
    bool negative = false;
    if (at < end && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    std::size_t prefix = 0;
    // "0x" is tried before the one-character prefixes, so "0x1F" reads as hexadecimal 1F and not
    // as a decimal 0 followed by "x1F".
    if (end - at >= 2 && text[at] == u'0' && (text[at + 1] == u'x' || text[at + 1] == u'X')) {
        prefix = 2;
    } else if (at < end && (text[at] == u'$' || text[at] == u'x' || text[at] == u'X')) {
        prefix = 1;
    }

    if (prefix > 0) {
        at += prefix;
        if (at == end) {
            return {};
        }
        std::uint32_t pattern = 0;
        int significant = 0;
        for (; at < end; ++at) {
            const int d = HexDigit(text[at]);
            if (d < 0) {
                return {}; // not a hexadecimal digit, a blank included
            }
            // Leading zeros are skipped and not counted, so "$000000001" is accepted, but a ninth
            // significant digit is rejected.
            if (significant > 0 || d != 0) {
                if (++significant > 8) {
                    return {};
                }
                pattern = (pattern << 4) | static_cast<std::uint32_t>(d);
            }
        }
        // The 32 bits are read as two's complement: "$FFFFFFFF" gives -1, and "-$FFFFFFFF" gives
        // 1.
        const auto value = static_cast<std::int32_t>(pattern);
        if (!negative) {
            return {Verdict::Valid, value};
        }
        if (value == INT32_MIN) {
            return {Verdict::Either, INT32_MIN}; // its negation does not fit
        }
        return {Verdict::Valid, -value};
    }

    if (at == end) {
        return {};
    }
    std::int64_t magnitude = 0;
    for (; at < end; ++at) {
        if (!IsDigit(text[at])) {
            return {};
        }
        // The cap at 2^40 keeps a long run of digits from overflowing int64 and still lands it
        // outside the int32 range. "-2147483648" is Valid, and "2147483648" is Invalid.
        magnitude = std::min<std::int64_t>((magnitude * 10) + (text[at] - u'0'), std::int64_t{1} << 40);
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) {
        return {};
    }
    return {Verdict::Valid, static_cast<std::int32_t>(value)};
}

} // namespace clothfuzz
