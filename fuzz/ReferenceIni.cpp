// SPDX-License-Identifier: MIT
#include "ReferenceIni.h"

#include <algorithm>
#include <cstdint>

namespace clothfuzz {

namespace {

constexpr char16_t Replacement = 0xFFFD;

// The well-formed UTF-8 sequences, one row per range of lead bytes: how many
// bytes the sequence has and which values its second byte may take (every
// later byte is 80 to BF). Every other lead byte is no lead byte.
struct SequenceRule {
    unsigned char LeadFrom;
    unsigned char LeadTo;
    std::size_t Bytes;
    unsigned char SecondFrom;
    unsigned char SecondTo;
    char32_t LeadValue; // what the lead byte's own bits start from
};

constexpr SequenceRule SequenceRules[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF, 0xC0}, //
    {0xE0, 0xE0, 3, 0xA0, 0xBF, 0xE0}, // not overlong
    {0xE1, 0xEC, 3, 0x80, 0xBF, 0xE0}, //
    {0xED, 0xED, 3, 0x80, 0x9F, 0xE0}, // no surrogates
    {0xEE, 0xEF, 3, 0x80, 0xBF, 0xE0}, //
    {0xF0, 0xF0, 4, 0x90, 0xBF, 0xF0}, // not overlong
    {0xF1, 0xF3, 4, 0x80, 0xBF, 0xF0}, //
    {0xF4, 0xF4, 4, 0x80, 0x8F, 0xF0}, // not beyond U+10FFFF
};

const SequenceRule *RuleForLead(unsigned char lead)
{
    for (const SequenceRule &rule : SequenceRules) {
        if (lead >= rule.LeadFrom && lead <= rule.LeadTo) {
            return &rule;
        }
    }
    return nullptr;
}

bool InRange(unsigned char byte, unsigned char from, unsigned char to)
{
    return byte >= from && byte <= to;
}

// A code point as UTF-16: itself, or a pair of surrogates that split what
// lies above U+FFFF into its upper and lower ten bits.
void AppendCodePoint(std::u16string &out, char32_t c)
{
    if (c <= 0xFFFF) {
        out.push_back(static_cast<char16_t>(c));
        return;
    }
    const char32_t above = c - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (above / 0x400)));
    out.push_back(static_cast<char16_t>(0xDC00 + (above % 0x400)));
}

// UTF-8 as the Windows decoder reads it, sequence by sequence:
// - ASCII stands for itself; a byte that starts no sequence is one U+FFFD;
// - a sequence with fewer bytes left in the text than it needs is one U+FFFD
//   that takes the rest of the text;
// - a second byte that is no continuation byte (80 to BF) ends the sequence
//   as one U+FFFD and is read again; one that is a continuation byte but
//   outside its row's range (overlong, surrogate, beyond U+10FFFF) is one
//   U+FFFD together with the lead byte;
// - a later byte that is no continuation byte ends the sequence as one
//   U+FFFD and is read again;
// - a complete sequence is its code point: the lead byte's bits above its
//   marker, then six bits from each continuation byte.
void DecodeUtf8(std::string_view bytes, std::u16string &out)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x80) {
            out.push_back(lead);
            at += 1;
            continue;
        }
        const SequenceRule *rule = RuleForLead(lead);
        if (rule == nullptr) {
            out.push_back(Replacement);
            at += 1;
            continue;
        }
        if (bytes.size() - at < rule->Bytes) {
            out.push_back(Replacement);
            return;
        }
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        if (!InRange(second, 0x80, 0xBF)) {
            out.push_back(Replacement);
            at += 1;
            continue;
        }
        if (!InRange(second, rule->SecondFrom, rule->SecondTo)) {
            out.push_back(Replacement);
            at += 2;
            continue;
        }
        char32_t value = (lead - rule->LeadValue) * 64 + (second - 0x80);
        std::size_t taken = 2;
        while (taken < rule->Bytes && InRange(static_cast<unsigned char>(bytes[at + taken]), 0x80, 0xBF)) {
            value = value * 64 + (static_cast<unsigned char>(bytes[at + taken]) - 0x80);
            ++taken;
        }
        if (taken < rule->Bytes) {
            out.push_back(Replacement);
        } else {
            AppendCodePoint(out, value);
        }
        at += taken;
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
