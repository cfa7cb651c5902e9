// SPDX-License-Identifier: MIT
// Pieces of the Linux platform layer, open to white-box tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace cloth::platform {

// Smallest file in which the reader looks for holes, and only when fewer
// bytes are allocated to it than its size: below that, reading costs little
// whatever the file holds.
inline constexpr std::uint64_t SparseFileMinBytes = std::uint64_t{64} << 20;

// Room for a path as UTF-8 with its terminating NUL: the system's limit
// (PATH_MAX), beyond which no path names a file.
inline constexpr std::size_t PathBufferBytes = 4096;

// Bytes read from the file at a time, into the buffer that held the path
// before the file was open: the stack the two took apart before, in one
// piece twice the size. (Pieces of 16 KiB would scan a huge file a third
// faster, for 8 KiB more of the host's stack.)
inline constexpr std::size_t ReadPieceBytes = 8192;
static_assert(ReadPieceBytes >= PathBufferBytes);

// The path (NUL-terminated UTF-16) as NUL-terminated UTF-8 in out. False when
// it is null, empty, not valid UTF-16 (an unpaired surrogate) or too long for
// out, since then it names no file.
bool PathToUtf8(const char16_t *path, std::span<char, PathBufferBytes> out) noexcept;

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
