// SPDX-License-Identifier: MIT
// One character at a time between UTF-8, UTF-16 and code points, strictly by
// the encodings' rules: no overlong forms, no surrogate code points in UTF-8,
// nothing beyond U+10FFFF. Header-only and without heap, exceptions or
// locale, so that the module and the host program both use it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace cloth::text {

// A character read from a text and how much of the text it took. A text that
// is not valid gives Valid false; Length then skips the bad part, at least
// one unit, so that a reader may go on past it.
struct Decoded {
    char32_t Char = 0;
    std::size_t Length = 0;
    bool Valid = false;
};

// The UTF-8 bytes of one code point (at most U+10FFFF, not a surrogate).
struct Utf8Bytes {
    std::array<char, 4> Bytes{};
    std::size_t Count = 0;

    [[nodiscard]] constexpr std::string_view View() const noexcept { return {Bytes.data(), Count}; }
};

constexpr Utf8Bytes EncodeUtf8(char32_t c) noexcept
{
    Utf8Bytes out;
    const auto byte = [](char32_t bits) { return static_cast<char>(static_cast<unsigned char>(bits)); };
    if (c < 0x80) {
        out.Bytes[0] = byte(c);
        out.Count = 1;
    } else if (c < 0x800) {
        out.Bytes[0] = byte(0xC0 | (c >> 6));
        out.Bytes[1] = byte(0x80 | (c & 0x3F));
        out.Count = 2;
    } else if (c < 0x10000) {
        out.Bytes[0] = byte(0xE0 | (c >> 12));
        out.Bytes[1] = byte(0x80 | ((c >> 6) & 0x3F));
        out.Bytes[2] = byte(0x80 | (c & 0x3F));
        out.Count = 3;
    } else {
        out.Bytes[0] = byte(0xF0 | (c >> 18));
        out.Bytes[1] = byte(0x80 | ((c >> 12) & 0x3F));
        out.Bytes[2] = byte(0x80 | ((c >> 6) & 0x3F));
        out.Bytes[3] = byte(0x80 | (c & 0x3F));
        out.Count = 4;
    }
    return out;
}

constexpr bool IsHighSurrogate(char32_t c) noexcept
{
    return c >= 0xD800 && c <= 0xDBFF;
}

constexpr bool IsLowSurrogate(char32_t c) noexcept
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The character that starts text (not empty): a unit of its own, or a
// surrogate pair. An unpaired surrogate is not valid and takes one unit.
constexpr Decoded DecodeUtf16(std::u16string_view text) noexcept
{
    const char32_t unit = text[0];
    if (IsLowSurrogate(unit)) {
        return {unit, 1, false};
    }
    if (!IsHighSurrogate(unit)) {
        return {unit, 1, true};
    }
    if (text.size() < 2 || !IsLowSurrogate(text[1])) {
        return {unit, 1, false};
    }
    return {0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(text[1]) - 0xDC00), 2, true};
}

// The character that starts text (not empty), in UTF-8. A sequence that is
// not valid takes its lead byte and the continuation bytes that follow it.
constexpr Decoded DecodeUtf8(std::string_view text) noexcept
{
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t extra = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        c = lead & 0x1FU;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        c = lead & 0x0FU;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        c = lead & 0x07U;
        least = 0x10000;
    } else {
        return {lead, 1, false}; // a continuation byte, or no lead byte at all
    }
    std::size_t length = 1;
    while (length <= extra && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
        c = (c << 6) | (static_cast<unsigned char>(text[length]) & 0x3FU);
        ++length;
    }
    const bool valid = length == extra + 1 && c >= least && c <= 0x10FFFF && !IsHighSurrogate(c) && !IsLowSurrogate(c);
    return {c, length, valid};
}

// The UTF-16 units of one code point: one, or a surrogate pair.
struct Utf16Units {
    std::array<char16_t, 2> Units{};
    std::size_t Count = 0;

    [[nodiscard]] constexpr std::u16string_view View() const noexcept { return {Units.data(), Count}; }
};

constexpr Utf16Units EncodeUtf16(char32_t c) noexcept
{
    Utf16Units out;
    if (c < 0x10000) {
        out.Units[0] = static_cast<char16_t>(c);
        out.Count = 1;
    } else {
        out.Units[0] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        out.Units[1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        out.Count = 2;
    }
    return out;
}

} // namespace cloth::text
