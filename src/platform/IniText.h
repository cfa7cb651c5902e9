// SPDX-License-Identifier: MIT
// Value lookup in the text of a private-profile (INI) file, as the Windows
// reader does it, over the file's bytes fed in pieces: the profile lookup of
// the Linux platform layer, which feeds it the file. A pure parser: no file,
// no locale, no heap, and memory that does not depend on the file: one line
// is seen through a window of fixed size. Both builds compile it, so that one
// table of cases can check it against the real Windows reader.
//
// The format, as the Windows reader applies it:
// - Text: UTF-16 LE or BE after a byte-order mark, UTF-8 after one; without a
//   mark UTF-8 as well (Windows reads the ANSI code page there: the two agree
//   on ASCII). Undecodable UTF-8 becomes U+FFFD; an odd last byte of UTF-16
//   is dropped.
// - Lines end at CR or LF. Blanks are TAB, VT, FF, SUB (U+001A) and space;
//   they are trimmed around section names, key names and values. Lines that
//   hold only blanks are skipped.
// - A line whose first non-blank is "[" and that holds a "]" opens a section
//   named by the text up to the last "]". Keys before the first section line
//   belong to a section with an empty name.
// - Any other line is a key: the text before its first "=" names it, the text
//   after is its value; without "=" the key has an empty value. So a comment
//   line is a key that nobody asks for.
// - Names and values end at a NUL, as C strings do.
// - Section and key names match without regard to ASCII letter case. Only the
//   first section of a name is searched, and the first matching key wins.
// - A value that starts and ends with the same quote (" or ') of length two
//   or more loses both quotes; the result is cut to IniValueMaxLength units. A
//   quoted value whose inner text is exactly IniValueMaxLength units long
//   loses its last unit, as the Windows reader's buffer copy does.
#pragma once

#include "platform/Platform.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cloth::platform {

// The value buffer holds 2048 UTF-16 code units, its terminating NUL included.
inline constexpr std::size_t IniValueMaxLength = 2047;

// Longest section or key name that can be asked for; longer names in a file
// simply match none of them.
inline constexpr std::size_t IniNameMaxLength = 64;

// Most keys looked up in one pass.
inline constexpr std::size_t IniMaxKeys = 8;

// One pass over a file that looks up the keys of one section. For each key
// that the section holds, the lookup's sink gets its value once (at most
// IniValueMaxLength units), when the key's line is complete; a key that is
// missing gets no call.
class IniScanner {
public:
    // Section and key names are cut at a NUL and trimmed of blanks; they must
    // outlive the scanner. Keys beyond IniMaxKeys are not looked up.
    explicit IniScanner(const ProfileLookup &lookup) noexcept;

    // The next piece of the file's bytes. False once the rest of the file can
    // change nothing: the section has ended or every key has been found.
    bool Feed(std::string_view bytes) noexcept;

    // The next `count` bytes of the file, all of them NUL (a hole of a sparse
    // file), without their being there: the same as Feed with them, in time
    // that does not depend on the count. The same result as Feed.
    bool FeedNuls(std::uint64_t count) noexcept;

    // The end of the file: completes its last line.
    void Finish() noexcept;

    [[nodiscard]] bool Done() const noexcept { return done_; }

private:
    // A name or a value as it builds up unit by unit: leading blanks
    // skipped, cut at a NUL, its first Capacity units kept. Trailing blanks
    // are not part of it unless a NUL follows them.
    template <std::size_t Capacity> class Text {
    public:
        void Reset() noexcept
        {
            length_ = 0;
            trimmed_ = 0;
            last_ = 0;
            lastNonBlank_ = 0;
            started_ = false;
            cut_ = false;
        }
        void Add(char16_t c) noexcept;

    protected:
        // Its length, trailing blanks dropped unless a NUL cut it.
        [[nodiscard]] std::uint64_t Length() const noexcept { return cut_ ? length_ : trimmed_; }
        // Its last unit under the same rule.
        [[nodiscard]] char16_t Final() const noexcept { return cut_ ? last_ : lastNonBlank_; }
        // Whether it can no longer become a text of at most `longest` units:
        // a NUL cut it, or its non-blank units already make it longer.
        [[nodiscard]] bool Settled(std::size_t longest) const noexcept { return cut_ || trimmed_ > longest; }

        std::array<char16_t, Capacity> units_{};

    private:
        std::uint64_t length_ = 0;  ///< units before a NUL, leading blanks skipped
        std::uint64_t trimmed_ = 0; ///< the same without trailing blanks
        char16_t last_ = 0;         ///< last unit before a NUL
        char16_t lastNonBlank_ = 0; ///< last unit that is no blank
        bool started_ = false;      ///< past the leading blanks
        bool cut_ = false;          ///< a NUL ended it
    };

    class Name : public Text<IniNameMaxLength> {
    public:
        using Text::Settled;
        // Whether the name so far equals `name` (ASCII letters in any case).
        [[nodiscard]] bool Is(std::u16string_view name) const noexcept;
    };

    // A value keeps its first 2048 units, which is all that the copy into
    // the 2048-unit buffer can use.
    class Value : public Text<IniValueMaxLength + 1> {
    public:
        // The value as the Windows reader copies it: quotes removed, cut.
        [[nodiscard]] std::u16string_view Copied() const noexcept;
    };

    [[nodiscard]] bool RestOfLineIsIdle() const noexcept;
    void Byte(unsigned char byte) noexcept;
    void DrainUtf8(bool atEnd) noexcept;
    void Unit(char16_t c) noexcept;
    void EndLine() noexcept;
    [[nodiscard]] unsigned MatchingKeys(const Name &name) const noexcept;
    void Deliver(unsigned keys, std::u16string_view value) noexcept;

    // What the scanner looks for.
    std::u16string_view section_;
    std::array<std::u16string_view, IniMaxKeys> keys_{};
    std::size_t keyCount_ = 0;
    std::size_t longestKey_ = 0;
    ProfileValueSink sink_;
    void *context_;

    // Decoding: the bytes of a character not yet complete.
    enum class Encoding : std::uint8_t { Undecided, Utf8, Utf16Le, Utf16Be };
    Encoding encoding_ = Encoding::Undecided;
    std::array<unsigned char, 4> pending_{};
    std::size_t pendingCount_ = 0;

    // The file so far.
    bool inSection_ = false;
    unsigned found_ = 0; ///< keys already given to the sink, one bit each
    bool done_ = false;

    // The current line.
    bool lineStarted_ = false; ///< past its leading blanks
    bool bracketLine_ = false; ///< its first non-blank is "["
    bool closed_ = false;      ///< it holds a "]" after the "["
    bool closedNameMatches_ = false;
    bool afterEquals_ = false;
    unsigned valueKeys_ = 0; ///< keys that the name before "=" matched
    Name keyName_;
    Name sectionName_;
    Value value_;
};

} // namespace cloth::platform
