// SPDX-License-Identifier: MIT
#include "platform/IniText.h"

#include <algorithm>
#include <iterator>
#include <span>

namespace cloth::platform {

namespace {

constexpr char16_t Replacement = 0xFFFD;

constexpr bool IsContinuation(unsigned byte) noexcept
{
    return (byte & 0xC0U) == 0x80U;
}

constexpr bool IsBlank(char16_t c) noexcept
{
    return c == u' ' || c == u'\t' || c == 0x0B || c == 0x0C || c == 0x1A;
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

// A name as the caller passes it: NUL-terminated; null is an empty name.
std::u16string_view NameText(const char16_t *name) noexcept
{
    return name != nullptr ? std::u16string_view(name) : std::u16string_view();
}

// One character decoded from the first bytes of a UTF-8 text.
struct DecodedChar {
    std::size_t Used; ///< bytes it takes; 0 while the lead byte waits for more
    char32_t Char;    ///< the code point, or U+FFFD
};

// UTF-8 with the Windows decoder's replacement rules, so that lengths agree:
// a lead byte whose first continuation byte is out of its range (overlong,
// surrogate, beyond U+10FFFF) becomes one U+FFFD together with that byte; a
// sequence broken off by any other byte becomes one U+FFFD, and that byte is
// read anew; a sequence that the end of the text cuts short swallows the rest
// of the text. So a lead byte waits for as many bytes as it needs, or the end.
DecodedChar DecodeUtf8Char(std::span<const unsigned char> bytes, bool atEnd) noexcept
{
    const unsigned lead = bytes[0];
    if (lead < 0x80) {
        return {1, lead};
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
        return {1, Replacement};
    }
    if (bytes.size() - 1 < need) {
        return {atEnd ? bytes.size() : 0, Replacement};
    }
    if (!IsContinuation(bytes[1])) {
        return {1, Replacement};
    }
    if (bytes[1] < low || bytes[1] > high) {
        return {2, Replacement};
    }
    char32_t c = ((lead & (0x3FU >> need)) << 6) | (bytes[1] & 0x3FU);
    for (std::size_t k = 2; k <= need; ++k) {
        if (!IsContinuation(bytes[k])) {
            return {k, Replacement};
        }
        c = (c << 6) | (bytes[k] & 0x3FU);
    }
    return {need + 1, c};
}

} // namespace

// ---- Names and values as they build up ----------------------------------

template <std::size_t Capacity> void IniScanner::Text<Capacity>::Add(char16_t c) noexcept
{
    if (cut_ || (!started_ && IsBlank(c))) {
        return;
    }
    started_ = true;
    if (c == u'\0') {
        cut_ = true;
        return;
    }
    if (length_ < units_.size()) {
        units_[length_] = c;
    }
    ++length_;
    last_ = c;
    if (!IsBlank(c)) {
        trimmed_ = length_;
        lastNonBlank_ = c;
    }
}

bool IniScanner::Name::Is(std::u16string_view name) const noexcept
{
    // Blanks before a NUL belong to the name; at the end of the text they do
    // not, since the trimming comes before the cut.
    const std::uint64_t length = Length();
    return length == name.size() && length <= units_.size() &&
           SameName(std::u16string_view(units_.data(), name.size()), name);
}

std::u16string_view IniScanner::Value::Copied() const noexcept
{
    const std::uint64_t length = Length();
    if (length == 0) {
        return {};
    }
    const char16_t first = units_[0];
    const char16_t final = Final();
    if (length > 1 && (first == u'"' || first == u'\'') && final == first) {
        // The inner text with its closing quote, cut to the buffer; the
        // closing quote (or, at exactly the buffer's length, the last inner
        // unit) is lost to the copy's terminating NUL.
        const std::uint64_t inner = length - 1;
        auto copied = static_cast<std::size_t>(std::min<std::uint64_t>(inner, IniValueMaxLength));
        if (inner <= IniValueMaxLength + 1) {
            copied -= 1;
        }
        return {units_.data() + 1, copied};
    }
    return {units_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(length, IniValueMaxLength))};
}

// ---- The scanner ------------------------------------------------------------

IniScanner::IniScanner(const ProfileLookup &lookup) noexcept
    : section_(TrimBlanks(NameText(lookup.Section))), sink_(lookup.Sink), context_(lookup.Context)
{
    keyCount_ = std::min(lookup.Keys.size(), keys_.size());
    for (std::size_t k = 0; k < keyCount_; ++k) {
        keys_[k] = TrimBlanks(NameText(lookup.Keys[k]));
        longestKey_ = std::max(longestKey_, keys_[k].size());
    }
    // Keys ahead of the first section line form a section with an empty name.
    inSection_ = section_.empty();
    done_ = keyCount_ == 0;
    keyName_.Reset();
    sectionName_.Reset();
    value_.Reset();
}

bool IniScanner::Feed(std::string_view bytes) noexcept
{
    std::size_t at = 0;
    while (at < bytes.size() && !done_) {
        if (RestOfLineIsIdle()) {
            // Straight to the line's end: a CR or LF byte, which in UTF-8 is
            // never part of another character.
            const std::size_t lineFeed = bytes.find('\n', at);
            const std::size_t end = lineFeed == std::string_view::npos ? bytes.size() : lineFeed;
            const std::size_t carriageReturn = std::string_view(bytes.data() + at, end - at).find('\r');
            at = carriageReturn == std::string_view::npos ? end : at + carriageReturn;
            if (at == bytes.size()) {
                break;
            }
        }
        Byte(static_cast<unsigned char>(bytes[at++]));
    }
    return !done_;
}

bool IniScanner::FeedNuls(std::uint64_t count) noexcept
{
    // A NUL ends no line, and a NUL unit cuts whatever text of the line it
    // reaches, so from the second NUL unit of a run on, more of them change
    // nothing. Eight bytes hold two NUL units whatever came before: a UTF-8
    // character that they break off, a UTF-16 unit that they complete, the
    // encoding that the first of them decides. Beyond that, the run's length
    // only decides whether half a UTF-16 unit is left.
    constexpr std::uint64_t Settling = 8;
    const std::uint64_t first = std::min(count, Settling);
    for (std::uint64_t k = 0; k < first && !done_; ++k) {
        Byte(0);
    }
    const bool utf16 = encoding_ == Encoding::Utf16Le || encoding_ == Encoding::Utf16Be;
    if (!done_ && utf16 && (count - first) % 2 == 1) {
        Byte(0);
    }
    return !done_;
}

void IniScanner::Finish() noexcept
{
    switch (encoding_) {
    case Encoding::Undecided: // shorter than any byte-order mark
    case Encoding::Utf8:
        DrainUtf8(true);
        break;
    case Encoding::Utf16Le:
    case Encoding::Utf16Be:
        pendingCount_ = 0; // an odd last byte is no code unit
        break;
    }
    if (!done_) {
        EndLine();
    }
    done_ = true;
}

// Whether the rest of the current line can change nothing, so that its
// bytes need no decoding: a line of another section that opens no section,
// the value of a key nobody asks for, or a name that can no longer match a
// key still wanted. Only UTF-8 between characters qualifies.
bool IniScanner::RestOfLineIsIdle() const noexcept
{
    if (encoding_ != Encoding::Utf8 || pendingCount_ != 0 || !lineStarted_ || bracketLine_) {
        return false;
    }
    if (!inSection_) {
        return true;
    }
    if (afterEquals_) {
        return valueKeys_ == 0;
    }
    return keyName_.Settled(longestKey_) && MatchingKeys(keyName_) == 0;
}

void IniScanner::Byte(unsigned char byte) noexcept
{
    pending_[pendingCount_++] = byte;
    switch (encoding_) {
    case Encoding::Undecided: {
        // The byte-order mark, if any, decides the encoding; while the bytes
        // so far can still grow into one, wait.
        static constexpr unsigned char Utf8Mark[] = {0xEF, 0xBB, 0xBF};
        static constexpr unsigned char LittleMark[] = {0xFF, 0xFE};
        static constexpr unsigned char BigMark[] = {0xFE, 0xFF};
        const auto startsMark = [this](std::span<const unsigned char> mark) {
            return pendingCount_ <= mark.size() &&
                   std::equal(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingCount_),
                              mark.begin());
        };
        if (startsMark(Utf8Mark)) {
            if (pendingCount_ == std::size(Utf8Mark)) {
                encoding_ = Encoding::Utf8;
                pendingCount_ = 0;
            }
        } else if (startsMark(LittleMark) || startsMark(BigMark)) {
            if (pendingCount_ == std::size(LittleMark)) {
                encoding_ = pending_[0] == LittleMark[0] ? Encoding::Utf16Le : Encoding::Utf16Be;
                pendingCount_ = 0;
            }
        } else {
            encoding_ = Encoding::Utf8;
            DrainUtf8(false);
        }
        break;
    }
    case Encoding::Utf8:
        DrainUtf8(false);
        break;
    case Encoding::Utf16Le:
    case Encoding::Utf16Be:
        if (pendingCount_ == 2) {
            const unsigned first = pending_[0];
            const unsigned second = pending_[1];
            pendingCount_ = 0;
            Unit(static_cast<char16_t>(encoding_ == Encoding::Utf16Be ? (first << 8) | second : (second << 8) | first));
        }
        break;
    }
}

void IniScanner::DrainUtf8(bool atEnd) noexcept
{
    while (pendingCount_ > 0 && !done_) {
        const DecodedChar decoded = DecodeUtf8Char(std::span(pending_.data(), pendingCount_), atEnd);
        if (decoded.Used == 0) {
            return; // the lead byte waits for more
        }
        if (decoded.Char < 0x10000) {
            Unit(static_cast<char16_t>(decoded.Char));
        } else {
            const char32_t c = decoded.Char - 0x10000;
            Unit(static_cast<char16_t>(0xD800 + (c >> 10)));
            Unit(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
        std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(decoded.Used),
                  pending_.begin() + static_cast<std::ptrdiff_t>(pendingCount_), pending_.begin());
        pendingCount_ -= decoded.Used;
    }
    if (done_) {
        pendingCount_ = 0;
    }
}

void IniScanner::Unit(char16_t c) noexcept
{
    if (done_) {
        return;
    }
    if (c == u'\r' || c == u'\n') {
        EndLine();
        return;
    }
    if (!lineStarted_) {
        if (IsBlank(c)) {
            return;
        }
        lineStarted_ = true;
        if (c == u'[') {
            bracketLine_ = true;
            keyName_.Add(c); // a key's name if no "]" follows
            return;
        }
    } else if (bracketLine_) {
        // Each "]" may be the last one, which ends the section name.
        if (c == u']') {
            closed_ = true;
            closedNameMatches_ = sectionName_.Is(section_);
        }
        sectionName_.Add(c);
    }
    if (!inSection_) {
        return; // only a section line can matter here
    }
    if (!afterEquals_) {
        if (c == u'=') {
            afterEquals_ = true;
            valueKeys_ = MatchingKeys(keyName_);
        } else {
            keyName_.Add(c);
        }
    } else if (valueKeys_ != 0) {
        value_.Add(c);
    }
}

void IniScanner::EndLine() noexcept
{
    if (lineStarted_) {
        if (bracketLine_ && closed_) {
            if (inSection_) {
                done_ = true; // only the first section of that name counts
            }
            inSection_ = closedNameMatches_;
        } else if (inSection_) {
            if (afterEquals_) {
                Deliver(valueKeys_, value_.Copied());
            } else {
                Deliver(MatchingKeys(keyName_), {});
            }
        }
    }
    lineStarted_ = false;
    bracketLine_ = false;
    closed_ = false;
    closedNameMatches_ = false;
    afterEquals_ = false;
    valueKeys_ = 0;
    keyName_.Reset();
    sectionName_.Reset();
    value_.Reset();
}

unsigned IniScanner::MatchingKeys(const Name &name) const noexcept
{
    unsigned keys = 0;
    for (std::size_t k = 0; k < keyCount_; ++k) {
        if ((found_ & (1U << k)) == 0 && name.Is(keys_[k])) {
            keys |= 1U << k;
        }
    }
    return keys;
}

void IniScanner::Deliver(unsigned keys, std::u16string_view value) noexcept
{
    for (std::size_t k = 0; k < keyCount_; ++k) {
        if ((keys & (1U << k)) != 0) {
            found_ |= 1U << k;
            sink_(context_, k, value);
        }
    }
    if (found_ == (1U << keyCount_) - 1) {
        done_ = true;
    }
}

} // namespace cloth::platform
