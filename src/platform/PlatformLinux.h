// Pieces of the Linux platform layer, open to white-box tests.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cloth::platform {

// Largest settings file read, in bytes. A larger file, or one that grows past
// this while being read, counts as unreadable: its values are never used
// half-read.
inline constexpr std::size_t ProfileFileMaxBytes = std::size_t{16} << 20;

// The path as UTF-8, up to its first NUL; empty when it is empty or not valid
// UTF-16 (an unpaired surrogate), since then it names no file.
std::optional<std::string> PathToUtf8(std::u16string_view path);

// The bytes of a regular file of at most ProfileFileMaxBytes; empty for
// anything else (missing, a directory, a FIFO, a device, unreadable, too large).
// Never blocks on the file and never reads more than the limit plus one byte.
std::optional<std::string> ReadProfileFile(const std::string &path);

// Which locale names the numeric conventions: LC_ALL, else LC_NUMERIC, else
// LANG; an empty variable counts as unset. Null when none is set.
const char *ChooseLocaleName(const char *lcAll, const char *lcNumeric, const char *lang) noexcept;

// The separator for a locale's radix character (UTF-8): it must be exactly
// one UTF-16 code unit, otherwise the full stop.
char16_t SeparatorFromRadix(const char *radix) noexcept;

// The separator of the named locale, read without touching the process's
// locale; the full stop when the name is null or the locale cannot be loaded.
char16_t SeparatorOfLocale(const char *name) noexcept;

} // namespace cloth::platform
