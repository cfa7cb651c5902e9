// SPDX-License-Identifier: MIT
#include "settings/ValueRules.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <system_error>

#include <fast_float/fast_float.h>

namespace cloth {

namespace {

constexpr bool IsDigit(char16_t c) noexcept
{
    return c >= u'0' && c <= u'9';
}

// Effective exponents at or beyond these bounds decide the result without
// looking at the digits.
constexpr std::int64_t InvalidFromExponent = 632;
constexpr std::int64_t ZeroFromExponent = -632;

// Written exponents saturate here. Far beyond both bounds above, and far beyond
// any count of fraction digits that a text held in memory can have, so the
// saturated value decides exactly as the true one would; and small enough that
// subtracting a fraction digit count (below 2^62) cannot overflow 64 bits.
constexpr std::int64_t ExponentLimit = 1'000'000'000'000'000'000;

// Significant digits handed to the conversion. Deciding the rounding of a
// double needs at most 767 of them; whatever lies beyond only matters as
// "zero or not", which one extra nonzero digit stands in for.
constexpr std::size_t KeptDigits = 800;

// A signed exponent in decimal into out (large enough); returns its length.
std::size_t WriteExponent(std::int64_t value, std::span<char> out) noexcept
{
    std::size_t length = 0;
    auto magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        out[length++] = '-';
        magnitude = 0 - magnitude;
    }
    std::array<char, 20> reversed{};
    std::size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) {
        out[length++] = reversed[--count];
    }
    return length;
}

// The significant digits of a mantissa (leading zeros dropped), as ASCII.
class Mantissa {
public:
    void Add(char16_t digit) noexcept
    {
        if (significant_ == 0 && digit == u'0') {
            return;
        }
        if (kept_ < KeptDigits) {
            digits_[kept_++] = static_cast<char>(digit);
        } else if (digit != u'0') {
            droppedNonZero_ = true;
        }
        ++significant_;
    }

    [[nodiscard]] std::uint64_t Significant() const noexcept { return significant_; }

    // Converts digits x 10^exponent, whose leading digit stands for a power of
    // ten between -325 and 308, to the nearest double. Empty when that
    // overflows; +0.0 when it underflows.
    [[nodiscard]] std::optional<double> Convert(std::int64_t exponent, std::int64_t order) const noexcept
    {
        // ASCII text "<digits>e<exponent>", which fast_float reads without
        // regard to any locale and rounds correctly, however many digits.
        std::array<char, KeptDigits + 1 + 1 + 24> text{};
        std::size_t length = 0;
        for (std::size_t k = 0; k < kept_; ++k) {
            text[length++] = digits_[k];
        }
        std::int64_t scale = exponent + static_cast<std::int64_t>(significant_ - kept_);
        if (droppedNonZero_) {
            text[length++] = '1';
            scale -= 1;
        }
        text[length++] = 'e';
        length += WriteExponent(scale, std::span(text).subspan(length));
        double value = 0.0;
        const auto read = fast_float::from_chars(text.data(), text.data() + length, value);
        if (read.ec == std::errc::result_out_of_range || std::isinf(value)) {
            // Either end of the range: the magnitude tells which one was hit.
            if (order >= 0) {
                return std::nullopt;
            }
            return 0.0;
        }
        if (read.ec != std::errc() || read.ptr != text.data() + length) {
            return std::nullopt;
        }
        return value;
    }

private:
    std::array<char, KeptDigits> digits_{};
    std::size_t kept_ = 0;
    std::uint64_t significant_ = 0;
    bool droppedNonZero_ = false;
};

std::size_t SkipBlanks(std::u16string_view text, std::size_t at) noexcept
{
    while (at < text.size() && text[at] == u' ') {
        ++at;
    }
    return at;
}

// Where a value's text starts: leading blanks skipped, then an optional sign.
struct SignedStart {
    std::size_t At; ///< first character after the blanks and the sign
    bool Negative;  ///< a "-" was read
};

SignedStart ReadLeadingSign(std::u16string_view text) noexcept
{
    std::size_t at = SkipBlanks(text, 0);
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    return {at, negative};
}

// The text from `at` (at most its size) on. Not substr, which would bring in
// the C++ runtime's exception for a bad position.
std::u16string_view Rest(std::u16string_view text, std::size_t at) noexcept
{
    return {text.data() + at, text.size() - at};
}

int HexDigitValue(char16_t c) noexcept
{
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    return -1;
}

// One or more hexadecimal digits, at most eight of them after leading zeros,
// up to the end of the text; 32-bit two's complement throughout.
std::optional<std::int32_t> ParseHexDigits(std::u16string_view digits, bool negative) noexcept
{
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint32_t pattern = 0;
    int significant = 0;
    for (const char16_t c : digits) {
        const int v = HexDigitValue(c);
        if (v < 0) {
            return std::nullopt;
        }
        if (significant == 0 && v == 0) {
            continue;
        }
        if (++significant > 8) {
            return std::nullopt;
        }
        pattern = (pattern << 4) | static_cast<std::uint32_t>(v);
    }
    if (negative) {
        pattern = 0U - pattern;
    }
    return static_cast<std::int32_t>(pattern); // modular since C++20
}

} // namespace

std::optional<double> ParseRealValue(std::u16string_view text, char16_t separator) noexcept
{
    const std::size_t n = text.size();
    const SignedStart start = ReadLeadingSign(text);
    std::size_t i = start.At;
    const bool negative = start.Negative;
    if (i == n) {
        return std::nullopt; // nothing, or a sign alone
    }

    Mantissa mantissa;
    while (i < n && IsDigit(text[i])) {
        mantissa.Add(text[i++]);
    }
    std::uint64_t fractionDigits = 0;
    if (i < n && text[i] == separator) {
        ++i;
        while (i < n && IsDigit(text[i])) {
            mantissa.Add(text[i++]);
            ++fractionDigits;
        }
    }
    std::int64_t written = 0;
    if (i < n && (text[i] == u'E' || text[i] == u'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == u'+' || text[i] == u'-')) {
            negativeExponent = text[i] == u'-';
            ++i;
        }
        while (i < n && IsDigit(text[i])) {
            const int d = text[i++] - u'0';
            written = written < ExponentLimit / 10 ? written * 10 + d : ExponentLimit;
        }
        if (negativeExponent) {
            written = -written;
        }
    }
    i = SkipBlanks(text, i);
    if (i != n) {
        return std::nullopt;
    }

    const double zero = negative ? -0.0 : 0.0;
    const std::int64_t exponent = written - static_cast<std::int64_t>(fractionDigits);
    if (exponent >= InvalidFromExponent) {
        return std::nullopt;
    }
    if (exponent <= ZeroFromExponent || mantissa.Significant() == 0) {
        return zero;
    }
    // Power of ten of the leading digit: beyond 308 the value is at least
    // 1e309; below -325 it is under 1e-324, less than half the smallest
    // subnormal.
    const std::int64_t order = exponent + static_cast<std::int64_t>(mantissa.Significant()) - 1;
    if (order > 308) {
        return std::nullopt;
    }
    if (order < -325) {
        return zero;
    }
    const std::optional<double> magnitude = mantissa.Convert(exponent, order);
    if (!magnitude) {
        return std::nullopt;
    }
    return negative ? -*magnitude : *magnitude;
}

std::optional<std::int32_t> ParseIntegerValue(std::u16string_view text) noexcept
{
    const std::size_t n = text.size();
    const SignedStart start = ReadLeadingSign(text);
    std::size_t i = start.At;
    const bool negative = start.Negative;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        return ParseHexDigits(Rest(text, i + 1), negative);
    }
    if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        return ParseHexDigits(Rest(text, i + 2), negative);
    }

    if (i == n) {
        return std::nullopt;
    }
    // Saturates just past the largest magnitude allowed, so that any number of
    // digits stays within 64 bits.
    constexpr std::uint64_t Saturated = 2147483649U;
    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        if (!IsDigit(text[i])) {
            return std::nullopt;
        }
        const auto d = static_cast<std::uint64_t>(text[i] - u'0');
        magnitude = magnitude * 10 + d;
        if (magnitude > Saturated) {
            magnitude = Saturated;
        }
    }
    if (negative) {
        if (magnitude > 2147483648U) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    }
    if (magnitude > 2147483647U) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(magnitude);
}

} // namespace cloth
