// SPDX-License-Identifier: MIT
// The Windows reader with an empty or a null path reads no file. The
// system's reader looks for a bare file name in the Windows folder, and for
// win.ini there when it is given no name at all, so a lookup that made up a
// name ("cloth.ini") or passed the host's null on would find settings
// there. This program puts settings in both places and requires the
// defaults all the same. (Under Wine the Windows folder is the one of the
// build's prefix, which all Windows tests share: this program runs alone,
// and takes away what it put there.)
#include "Bits.h"
#include "HostModule.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include <windows.h>

namespace {

namespace fs = std::filesystem;
using clothtest::Describe;
using clothtest::HostModule;
using clothtest::HostPath;
using clothtest::SameBits;

constexpr ClothSettings Defaults{5.0, 5.0, 1.0, 500, 0};
constexpr ClothSettings FileValues{7.5, 2.5, 0.25, 800, 2};
constexpr const char *Settings =
    "[Setup]\r\nClothK0=7.5\r\nClothK1=2.5\r\nClothC=0.25\r\nClothT0=800\r\nClothMethod=2\r\n";

void ExpectSettings(const ClothSettings &got, const ClothSettings &want)
{
    EXPECT_TRUE(SameBits(got.K0, want.K0)) << "K0 " << Describe(got.K0);
    EXPECT_TRUE(SameBits(got.K1, want.K1)) << "K1 " << Describe(got.K1);
    EXPECT_TRUE(SameBits(got.C, want.C)) << "C " << Describe(got.C);
    EXPECT_EQ(got.T0, want.T0);
    EXPECT_EQ(got.Method, want.Method);
}

// What PluginExecQX71 makes of the host's path variable.
ClothSettings Load(const char16_t *variable)
{
    ClothSettings settings{};
    HostModule::Shared().LoadSettings(&variable, nullptr, nullptr, &settings);
    return settings;
}

fs::path WindowsFolder()
{
    std::array<wchar_t, MAX_PATH> folder{};
    const UINT length = GetWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    return length > 0 && length < folder.size() ? fs::path(std::wstring(folder.data(), length)) : fs::path();
}

// The [Setup] section of win.ini, written with the system's own writer
// where win.ini has none, and deleted again.
class WinIniSection {
public:
    WinIniSection()
    {
        std::array<wchar_t, 64> existing{};
        if (GetPrivateProfileSectionW(L"Setup", existing.data(), static_cast<DWORD>(existing.size()), L"win.ini") !=
            0) {
            return; // someone's own section: left alone
        }
        written_ = WritePrivateProfileStringW(L"Setup", L"ClothK0", L"7.5", L"win.ini") != 0 &&
                   WritePrivateProfileStringW(L"Setup", L"ClothMethod", L"2", L"win.ini") != 0;
    }
    WinIniSection(const WinIniSection &) = delete;
    WinIniSection &operator=(const WinIniSection &) = delete;
    ~WinIniSection()
    {
        if (written_) {
            WritePrivateProfileStringW(L"Setup", nullptr, nullptr, L"win.ini");
        }
    }
    [[nodiscard]] bool Written() const { return written_; }

private:
    bool written_ = false;
};

// A file of the test's, removed when it goes out of scope, failed test or not.
class FileOfTheTest {
public:
    explicit FileOfTheTest(fs::path path) : path_(std::move(path)) {}
    FileOfTheTest(const FileOfTheTest &) = delete;
    FileOfTheTest &operator=(const FileOfTheTest &) = delete;
    ~FileOfTheTest()
    {
        std::error_code error;
        fs::remove(path_, error);
    }

private:
    fs::path path_;
};

TEST(WindowsFolder, EmptyOrNullPathReadsNoFileThere)
{
    const fs::path folder = WindowsFolder();
    ASSERT_FALSE(folder.empty());
    const fs::path clothIni = folder / "cloth.ini";
    ASSERT_FALSE(fs::exists(clothIni)) << clothIni.string() << " is there already (left by an earlier run?)";
    const FileOfTheTest removed(clothIni);
    {
        std::ofstream out(clothIni, std::ios::binary);
        out << Settings;
    }
    if (!fs::exists(clothIni)) {
        GTEST_SKIP() << "this user may not write " << folder.string();
    }
    const WinIniSection winIni;

    // Both are there to be found: by the full path, and by the bare names
    // that the system's reader looks for in the Windows folder.
    const std::u16string fullPath = HostPath(clothIni);
    ExpectSettings(Load(fullPath.c_str()), FileValues);
    std::array<wchar_t, 16> value{};
    EXPECT_EQ(GetPrivateProfileStringW(L"Setup", L"ClothK0", L"", value.data(), static_cast<DWORD>(value.size()),
                                       L"cloth.ini"),
              3U);
    if (winIni.Written()) {
        EXPECT_EQ(GetPrivateProfileStringW(L"Setup", L"ClothMethod", L"", value.data(),
                                           static_cast<DWORD>(value.size()), nullptr),
                  1U);
    } else {
        std::printf("Note: win.ini has a [Setup] section of its own; only cloth.ini is tried.\n");
    }

    ExpectSettings(Load(u""), Defaults);
    ExpectSettings(Load(nullptr), Defaults);
}

} // namespace
