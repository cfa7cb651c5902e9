// SPDX-License-Identifier: MIT
// Windows: the system's private-profile reader and the loading thread's locale.
#include "platform/Platform.h"

#include <array>

#include <windows.h>

namespace cloth::platform {

namespace {

char16_t ReadSeparatorAtLoad() noexcept
{
    std::array<wchar_t, 8> text{};
    // The count includes the terminating NUL: one character gives 2. A longer
    // separator, or a failure (0), falls back to the full stop.
    const int length = GetLocaleInfoW(GetThreadLocale(), LOCALE_SDECIMAL, text.data(), static_cast<int>(text.size()));
    return length == 2 ? static_cast<char16_t>(text[0]) : u'.';
}

// Read once, by the runtime's start-up in the thread that loads the module.
const char16_t LoadedSeparator = ReadSeparatorAtLoad();

// UTF-16 text as the system's functions take it; both are 16-bit code units.
const wchar_t *Wide(const char16_t *text) noexcept
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return reinterpret_cast<const wchar_t *>(text);
}

} // namespace

bool ReadProfileValues(const char16_t *path, const ProfileLookup &lookup) noexcept
{
    // The system reads the file anew for every key; the host's text is the
    // path, as it stands (an empty one names no file).
    const wchar_t *file = path != nullptr ? Wide(path) : L"";
    for (std::size_t k = 0; k < lookup.Keys.size(); ++k) {
        constexpr DWORD BufferUnits = 2048;
        std::array<char16_t, BufferUnits> buffer{};
        DWORD length = GetPrivateProfileStringW(Wide(lookup.Section), Wide(lookup.Keys[k]), L"",
                                                reinterpret_cast<wchar_t *>(buffer.data()), BufferUnits, file);
        if (length > BufferUnits - 1) {
            length = BufferUnits - 1;
        }
        if (length > 0) {
            lookup.Sink(lookup.Context, k, std::u16string_view(buffer.data(), length));
        }
    }
    return true;
}

char16_t DecimalSeparator() noexcept
{
    return LoadedSeparator;
}

} // namespace cloth::platform
