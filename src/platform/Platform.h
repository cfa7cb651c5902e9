// SPDX-License-Identifier: MIT
// The platform layer of the settings loader: the private-profile value lookup
// and the decimal separator. Windows calls the system's own functions; other
// platforms get a reader of the same contract (WebAssembly reads bytes in
// memory instead of a file).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace cloth::platform {

// Receives the value text of one key: at most 2047 UTF-16 code units, valid
// only during the call.
using ProfileValueSink = void (*)(void *context, std::size_t key, std::u16string_view value) noexcept;

// What one load looks up: keys of one section, names NUL-terminated.
struct ProfileLookup {
    const char16_t *Section;
    std::span<const char16_t *const> Keys;
    ProfileValueSink Sink;
    void *Context;
};

// Looks the keys up in the settings file at path (NUL-terminated, used
// unchanged; null names no file) and hands the sink each value text that the
// file gives, at most once per key. False when the values must not be used:
// reading the file failed partway, so they may be half a file's.
// Reserves no memory and holds nothing open when it returns.
bool ReadProfileValues(const char16_t *path, const ProfileLookup &lookup) noexcept;

#if defined(__wasm__)
// WebAssembly, which has no files (there ReadProfileValues finds none): the
// same lookup in the bytes of a settings file held in memory.
bool ReadProfileText(std::string_view bytes, const ProfileLookup &lookup) noexcept;
#endif

// Decimal separator of settings values, fixed when the module was loaded.
char16_t DecimalSeparator() noexcept;

} // namespace cloth::platform
