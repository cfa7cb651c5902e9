// SPDX-License-Identifier: MIT
// The pieces of the settings load: the defaults and the reading of one value
// text into a field. Internal to the settings subsystem and its tests.
#pragma once

#include "uCSType.h"

#include <cstdint>
#include <string_view>

namespace cloth {

// Stores the five built-in defaults, whatever the record held before.
void SetDefaultSettings(ClothSettings &settings) noexcept;

// A key's value text by the real-number rule with the separator fixed at
// load; the fallback when it is empty or not valid.
double ReadRealValue(std::u16string_view text, double fallback) noexcept;

// A key's value text by the integer rule; the fallback when it is empty or
// not valid.
std::int32_t ReadIntegerValue(std::u16string_view text, std::int32_t fallback) noexcept;

} // namespace cloth
