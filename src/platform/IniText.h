// Value lookup in the text of a private-profile (INI) file, as the Windows
// reader does it, over bytes already in memory. Pure functions: no file, no
// locale, no state; both builds compile them, so one table of cases can check
// them against the real Windows reader.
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
//   or more loses both quotes; the result is cut to ProfileValueMaxLength
//   units. A quoted value whose inner text is exactly ProfileValueMaxLength
//   units long loses its last unit, as the Windows reader's buffer copy does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cloth::platform {

// The value buffer holds 2048 UTF-16 code units, its terminating NUL included.
inline constexpr std::size_t ProfileValueMaxLength = 2047;

// The file's bytes as UTF-16 text (byte-order mark removed).
std::u16string DecodeProfileText(std::string_view fileBytes);

// Value of key in section of the decoded text; empty when the section or the
// key is missing or the value is empty. At most ProfileValueMaxLength units.
std::u16string FindProfileValue(std::u16string_view text, std::u16string_view section, std::u16string_view key);

// The same over the file's bytes.
std::u16string FindProfileValue(std::string_view fileBytes, std::u16string_view section, std::u16string_view key);

} // namespace cloth::platform
