// SPDX-License-Identifier: MIT
// The two grammars of settings values: real numbers and 32-bit integers.
//
// Both apply to a whole value text and never allocate, throw or depend on the
// process's C locale; a text that is not valid gives no value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace cloth {

// Blanks (U+0020), an optional sign, decimal digits with an optional fraction
// after `separator` and an optional exponent, blanks. Correctly rounded to
// double; an effective exponent (written exponent minus fraction digits) of
// 632 or more, or a finite overflow, is not valid; one of -632 or less, or an
// underflow, reads as zero. The sign is applied last, so "-0" gives -0.0.
std::optional<double> ParseRealValue(std::u16string_view text, char16_t separator) noexcept;

// Blanks, an optional sign, then decimal digits within the 32-bit range, or
// one of the prefixes "$", "x", "X", "0x", "0X" and at most eight significant
// hexadecimal digits read as a 32-bit two's-complement pattern that the sign
// negates. Nothing may follow the last digit.
std::optional<std::int32_t> ParseIntegerValue(std::u16string_view text) noexcept;

} // namespace cloth
