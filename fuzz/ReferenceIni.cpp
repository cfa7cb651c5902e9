#include "ReferenceIni.h"

#include <algorithm>
#include <cstdint>

namespace clothfuzz {

namespace {

constexpr char16_t Replacement = 0xFFFD;

bool IsContinuation(unsigned byte) noexcept
{
    return (byte & 0xC0U) == 0x80U;
}

void AppendCodePoint(std::u16string &out, char32_t c)
{
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
        return;
    }
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

// UTF-8 with the Windows decoder's replacement rules, so that lengths agree:
// a lead byte whose first continuation byte is out of its range (overlong,
// surrogate, beyond U+10FFFF) becomes one U+FFFD together with that byte; a
// sequence broken off by any other byte becomes one U+FFFD; a sequence that the
// end of the text cuts short swallows the rest of the text.
void DecodeUtf8(std::string_view bytes, std::u16string &out)
{
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned lead = static_cast<unsigned char>(bytes[i++]);
        if (lead < 0x80) {
            out.push_back(static_cast<char16_t>(lead));
            continue;
        }
        std::size_t need = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            low = lead == 0xE0 ? 0xA0 : low;
            high = lead == 0xED ? 0x9F : high;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            low = lead == 0xF0 ? 0x90 : low;
            high = lead == 0xF4 ? 0x8F : high;
        } else {
            out.push_back(Replacement);
            continue;
        }
        if (n - i < need) {
            out.push_back(Replacement);
            break;
        }
        unsigned next = static_cast<unsigned char>(bytes[i]);
        if (!IsContinuation(next)) {
            out.push_back(Replacement);
            continue;
        }
        ++i;
        if (next < low || next > high) {
            out.push_back(Replacement);
            continue;
        }
        char32_t c = ((lead & (0x3FU >> need)) << 6) | (next & 0x3FU);
        bool complete = true;
        for (std::size_t k = 1; k < need; ++k) {
            next = static_cast<unsigned char>(bytes[i]);
            if (!IsContinuation(next)) {
                complete = false;
                break;
            }
            ++i;
            c = (c << 6) | (next & 0x3FU);
        }
        if (complete) {
            AppendCodePoint(out, c);
        } else {
            out.push_back(Replacement);
        }
    }
}

void DecodeUtf16(std::string_view bytes, bool bigEndian, std::u16string &out)
{
    out.reserve(bytes.size() / 2);
    for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) {
        const auto first = static_cast<unsigned char>(bytes[k]);
        const auto second = static_cast<unsigned char>(bytes[k + 1]);
        out.push_back(static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first));
    }
}

bool StartsWith(std::string_view bytes, std::string_view prefix) noexcept
{
    return bytes.substr(0, prefix.size()) == prefix;
}

constexpr bool IsBlank(char16_t c) noexcept
{
    return c == u' ' || c == u'\t' || c == 0x0B || c == 0x0C || c == 0x1A;
}

std::u16string_view TrimBlanks(std::u16string_view s) noexcept
{
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

std::u16string_view CutAtNul(std::u16string_view s) noexcept
{
    return s.substr(0, std::min(s.find(u'\0'), s.size()));
}

constexpr char16_t FoldAscii(char16_t c) noexcept
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool SameName(std::u16string_view a, std::u16string_view b) noexcept
{
    const auto same = [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

// The returned value: quotes removed and cut to the buffer, the way the
// Windows reader copies it.
std::u16string CopyValue(std::u16string_view value)
{
    if (value.size() > 1 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
        const std::u16string_view inner = value.substr(1); // closing quote included
        std::u16string_view copied = inner.substr(0, ValueMaxLength);
        if (inner.size() <= ValueMaxLength + 1) {
            copied.remove_suffix(1);
        }
        return std::u16string(copied);
    }
    return std::u16string(value.substr(0, ValueMaxLength));
}

std::u16string DecodeProfileText(std::string_view fileBytes)
{
    std::u16string text;
    // UTF-8 never gives more code units than it has bytes: reserving them
    // once keeps the peak at the final size instead of twice it and more.
    text.reserve(fileBytes.size());
    if (StartsWith(fileBytes, "\xEF\xBB\xBF")) {
        DecodeUtf8(fileBytes.substr(3), text);
    } else if (StartsWith(fileBytes, "\xFF\xFE")) {
        DecodeUtf16(fileBytes.substr(2), false, text);
    } else if (StartsWith(fileBytes, "\xFE\xFF")) {
        DecodeUtf16(fileBytes.substr(2), true, text);
    } else {
        DecodeUtf8(fileBytes, text);
    }
    return text;
}

std::u16string FindInText(std::u16string_view text, std::u16string_view section, std::u16string_view key)
{
    section = TrimBlanks(CutAtNul(section));
    key = TrimBlanks(CutAtNul(key));
    // Keys ahead of the first section line form a section with an empty name.
    bool inSection = section.empty();
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find_first_of(u"\r\n", start), text.size());
        const std::u16string_view line = TrimBlanks(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) {
            continue;
        }
        if (line.front() == u'[') {
            const std::size_t close = line.rfind(u']');
            if (close != std::u16string_view::npos) {
                if (inSection) {
                    return {}; // only the first section of that name counts
                }
                inSection = SameName(CutAtNul(TrimBlanks(line.substr(1, close - 1))), section);
                continue;
            }
        }
        if (!inSection) {
            continue;
        }
        const std::size_t equals = line.find(u'=');
        const std::u16string_view name = CutAtNul(TrimBlanks(line.substr(0, equals)));
        if (SameName(name, key)) {
            if (equals == std::u16string_view::npos) {
                return {};
            }
            return CopyValue(CutAtNul(TrimBlanks(line.substr(equals + 1))));
        }
    }
    return {};
}

} // namespace

std::u16string FindProfileValue(std::string_view fileBytes, std::u16string_view section, std::u16string_view key)
{
    return FindInText(DecodeProfileText(fileBytes), section, key);
}

} // namespace clothfuzz
