// SPDX-License-Identifier: MIT
// Loading the settings record from a settings file.
#pragma once

#include "uCSType.h"

#include <string_view>

namespace cloth {

// Defaults first, then every valid value of section [Setup] of the file. The
// path (NUL-terminated UTF-16; null names no file) is used unchanged; a path
// that names no file leaves the defaults. Reserves no memory.
void LoadSettings(const char16_t *path, ClothSettings &settings) noexcept;

#if defined(__wasm__)
// The same from the bytes of a settings file, held in memory: the
// WebAssembly module has no file system, so its host hands over the text.
void LoadSettingsFromText(std::string_view bytes, ClothSettings &settings) noexcept;
#endif

} // namespace cloth
