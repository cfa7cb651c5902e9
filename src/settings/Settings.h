// SPDX-License-Identifier: MIT
// Loading the settings record from a settings file.
#pragma once

#include "uCSType.h"

namespace cloth {

// Defaults first, then every valid value of section [Setup] of the file. The
// path (NUL-terminated UTF-16; null names no file) is used unchanged; a path
// that names no file leaves the defaults. Reserves no memory.
void LoadSettings(const char16_t *path, ClothSettings &settings) noexcept;

} // namespace cloth
