// Loading the settings record from a settings file.
#pragma once

#include "platform/Platform.h"
#include "uCSType.h"

#include <cstdint>
#include <string_view>

namespace cloth {

// Stores the five built-in defaults, whatever the record held before.
void SetDefaultSettings(ClothSettings &settings) noexcept;

// Defaults first, then every valid value of section [Setup] of the file. The
// path is used unchanged; a path that names no file leaves the defaults.
void LoadSettings(std::u16string_view path, ClothSettings &settings);

// Value of key in section [Setup] by the real-number rule with the separator
// fixed at load; the fallback when it is missing, empty or not valid.
double ReadRealValue(const platform::ProfileReader &reader, std::u16string_view key, double fallback);

// Value of key in section [Setup] by the integer rule; the fallback when it is
// missing, empty or not valid.
std::int32_t ReadIntegerValue(const platform::ProfileReader &reader, std::u16string_view key, std::int32_t fallback);

} // namespace cloth
