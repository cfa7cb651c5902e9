// SPDX-License-Identifier: MIT
// The Windows module's version resource as Windows itself reads it, with
// GetFileVersionInfoW and VerQueryValueW on the loaded Cloth.kzm: the fixed
// file and product versions and the strings that the file's properties show.
#include "HostModule.h"

#include <cloth/ClothVersion.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

std::wstring Widen(const std::string &ascii)
{
    return {ascii.begin(), ascii.end()};
}

// The version resource of the module that this process loaded.
std::vector<std::byte> LoadedModuleVersionInfo()
{
    (void)clothtest::HostModule::Shared();
    const HMODULE handle = GetModuleHandleW(L"Cloth.kzm");
    if (handle == nullptr) {
        return {};
    }
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(handle, path.data(), static_cast<DWORD>(path.size())));
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<std::byte> data(size);
    if (size == 0 || GetFileVersionInfoW(path.c_str(), 0, size, data.data()) == 0) {
        return {};
    }
    return data;
}

TEST(VersionResource, FixedVersionsAreTheProjectVersion)
{
    std::vector<std::byte> data = LoadedModuleVersionInfo();
    ASSERT_FALSE(data.empty());
    void *value = nullptr;
    UINT length = 0;
    ASSERT_NE(VerQueryValueW(data.data(), L"\\", &value, &length), 0);
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const auto *fixed = static_cast<const VS_FIXEDFILEINFO *>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDU);
    for (const DWORD most : {fixed->dwFileVersionMS, fixed->dwProductVersionMS}) {
        EXPECT_EQ(HIWORD(most), CLOTH_VERSION_MAJOR);
        EXPECT_EQ(LOWORD(most), CLOTH_VERSION_MINOR);
    }
    for (const DWORD least : {fixed->dwFileVersionLS, fixed->dwProductVersionLS}) {
        EXPECT_EQ(HIWORD(least), CLOTH_VERSION_PATCH);
        EXPECT_EQ(LOWORD(least), 0);
    }
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

struct StringCase {
    const wchar_t *Name;
    std::string Expected; // empty: any text that is not empty
};

TEST(VersionResource, StringsNameTheModuleAndTheProjectVersion)
{
    std::vector<std::byte> data = LoadedModuleVersionInfo();
    ASSERT_FALSE(data.empty());
    const StringCase cases[] = {
        {L"FileVersion", CLOTH_VERSION_TEXT},
        {L"ProductVersion", CLOTH_VERSION_TEXT},
        {L"ProductName", "Cloth"},
        {L"InternalName", "Cloth"},
        {L"OriginalFilename", "Cloth.kzm"},
        {L"FileDescription", ""},
        {L"LegalCopyright", ""},
    };
    for (const StringCase &item : cases) {
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + item.Name;
        void *value = nullptr;
        UINT length = 0;
        ASSERT_NE(VerQueryValueW(data.data(), key.c_str(), &value, &length), 0);
        const std::wstring text(static_cast<const wchar_t *>(value));
        if (item.Expected.empty()) {
            EXPECT_FALSE(text.empty());
        } else {
            EXPECT_EQ(text, Widen(item.Expected));
        }
    }
}

} // namespace
