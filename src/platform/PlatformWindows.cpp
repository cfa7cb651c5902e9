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

std::wstring Wide(std::u16string_view text)
{
    return std::wstring(text.begin(), text.end());
}

} // namespace

ProfileReader::ProfileReader(std::u16string_view path) : path_(Wide(path)) {}

std::u16string ProfileReader::Value(std::u16string_view section, std::u16string_view key) const
{
    constexpr DWORD BufferUnits = 2048;
    std::array<wchar_t, BufferUnits> buffer{};
    const std::wstring sectionName = Wide(section);
    const std::wstring keyName = Wide(key);
    DWORD length =
        GetPrivateProfileStringW(sectionName.c_str(), keyName.c_str(), L"", buffer.data(), BufferUnits, path_.c_str());
    if (length > BufferUnits - 1) {
        length = BufferUnits - 1;
    }
    return std::u16string(buffer.begin(), buffer.begin() + length);
}

char16_t DecimalSeparator() noexcept
{
    return LoadedSeparator;
}

} // namespace cloth::platform
