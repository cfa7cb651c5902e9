// The platform layer of the settings loader: the private-profile value lookup
// and the decimal separator. Windows calls the system's own functions; other
// platforms get a reader of the same contract.
#pragma once

#include <string>
#include <string_view>

namespace cloth::platform {

// Value lookup in one settings file, for the duration of one load.
class ProfileReader {
public:
    // The path is used unchanged. Linux reads the file here, once; Windows
    // leaves every read to GetPrivateProfileStringW.
    explicit ProfileReader(std::u16string_view path);

    // Value text of key in section: at most 2047 UTF-16 code units, empty when
    // the file, the section or the key is missing or the value is empty.
    [[nodiscard]] std::u16string Value(std::u16string_view section, std::u16string_view key) const;

private:
#ifdef _WIN32
    std::wstring path_;
#else
    std::u16string text_; ///< the whole file, decoded; empty when it could not be read
#endif
};

// Decimal separator of settings values, fixed when the module was loaded.
char16_t DecimalSeparator() noexcept;

} // namespace cloth::platform
