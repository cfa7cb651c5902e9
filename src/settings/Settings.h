// Loading the settings record from a settings file.
#pragma once

#include "uCSType.h"

#include <string_view>

namespace cloth {

// Stores the five built-in defaults, whatever the record held before.
void SetDefaultSettings(ClothSettings &settings) noexcept;

// Defaults first, then every valid value of section [Setup] of the file.
void LoadSettings(std::u16string_view path, ClothSettings &settings);

} // namespace cloth
