// SPDX-License-Identifier: MIT
// An independent, deliberately plain reading of a private-profile (INI)
// file, kept beside the fuzzers so that they can judge the module's scanner:
// it decodes the whole file into memory and then walks it line by line,
// where the module sees the file in pieces through a window of fixed size.
// The format's rules are those listed in src/platform/IniText.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace clothfuzz {

inline constexpr std::size_t ValueMaxLength = 2047;

// Value of key in section of the file's bytes; empty when the section or the
// key is missing or the value is empty. At most ValueMaxLength units.
std::u16string FindProfileValue(std::string_view fileBytes, std::u16string_view section, std::u16string_view key);

} // namespace clothfuzz
