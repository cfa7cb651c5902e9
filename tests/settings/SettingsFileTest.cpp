// SPDX-License-Identifier: MIT
// PluginExecQX71 as a host calls it: settings files written to a temporary
// folder, loaded through Cloth.kzm into host records.
#include "Bits.h"
#include "GuardedRecords.h"
#include "HostModule.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace std::string_literals;
using clothtest::Describe;
using clothtest::HostModule;
using clothtest::HostPath;
using clothtest::SameBits;
using clothtest::TempFolder;
using clothtest::Utf16File;
using clothtest::Utf8BomFile;

// The separator that the loaded module should use: this run's locale names
// it in CLOTH_EXPECT_SEPARATOR; without it the run is pinned to the C locale.
char16_t ExpectedSeparator()
{
    const char *named = std::getenv("CLOTH_EXPECT_SEPARATOR");
    return named != nullptr && *named != '\0' ? static_cast<char16_t>(named[0]) : u'.';
}

// The module reads the locale from the environment when it is loaded, so a
// run that names no separator pins the full stop before the first load.
HostModule &Module()
{
#ifndef _WIN32
    static const bool pinned = [] {
        if (std::getenv("CLOTH_EXPECT_SEPARATOR") == nullptr) {
            setenv("LC_ALL", "C", 1);
        }
        return true;
    }();
    (void)pinned;
#endif
    return HostModule::Shared();
}

struct Record {
    double K0;
    double K1;
    double C;
    std::int32_t T0;
    std::int32_t Method;
};

constexpr Record Defaults{5.0, 5.0, 1.0, 500, 0};

void ExpectRecord(const ClothSettings &got, const Record &want, const std::string &what)
{
    EXPECT_TRUE(SameBits(got.K0, want.K0)) << what << ": K0 " << Describe(got.K0) << ", expected " << Describe(want.K0);
    EXPECT_TRUE(SameBits(got.K1, want.K1)) << what << ": K1 " << Describe(got.K1) << ", expected " << Describe(want.K1);
    EXPECT_TRUE(SameBits(got.C, want.C)) << what << ": C " << Describe(got.C) << ", expected " << Describe(want.C);
    EXPECT_EQ(got.T0, want.T0) << what << ": T0";
    EXPECT_EQ(got.Method, want.Method) << what << ": Method";
}

// The host's record, filled with a sentinel so that a field left unwritten
// shows, and the path variable pointing at the host's text.
ClothSettings LoadFrom(const std::u16string &path)
{
    ClothSettings settings;
    std::memset(&settings, clothtest::Sentinel, sizeof settings);
    const char16_t *variable = path.c_str();
    Module().LoadSettings(&variable, nullptr, nullptr, &settings);
    return settings;
}

ClothSettings LoadFile(TempFolder &folder, const std::string &bytes)
{
    return LoadFrom(HostPath(folder.Write(bytes)));
}

TEST(SettingsFile, DocumentedExample)
{
    TempFolder folder;
    const ClothSettings got =
        LoadFile(folder, "[Setup]\r\nClothK0=20\r\nClothK1=2.5\r\nClothC=0.5\r\nClothT0=800\r\nClothMethod=2\r\n");
    ExpectRecord(got, {20.0, 2.5, 0.5, 800, 2}, "example");
}

TEST(SettingsFile, OneKeyLeavesTheOthersAtTheirDefaults)
{
    TempFolder folder;
    ExpectRecord(LoadFile(folder, "[Setup]\nClothK0=12.5\n"), {12.5, 5.0, 1.0, 500, 0}, "K0 only");
}

TEST(SettingsFile, KeysInAnotherSectionChangeNothing)
{
    TempFolder folder;
    ExpectRecord(LoadFile(folder, "[Other]\nClothK0=20\nClothK1=2.5\nClothC=0.5\nClothT0=800\nClothMethod=2\n"),
                 Defaults, "section Other");
    ExpectRecord(LoadFile(folder, "ClothK0=20\nClothK1=2.5\nClothC=0.5\nClothT0=800\nClothMethod=2\n[Setup]\n"),
                 Defaults, "before any section");
}

TEST(SettingsFile, NoFileGivesTheDefaults)
{
    TempFolder folder;
    ExpectRecord(LoadFrom(HostPath(folder.Path() / "missing.ini")), Defaults, "missing file");
    ExpectRecord(LoadFrom(HostPath(folder.Path() / "no folder" / "missing.ini")), Defaults, "missing folder");
    ExpectRecord(LoadFrom(HostPath(folder.Path())), Defaults, "a folder");
    ExpectRecord(LoadFrom(u""), Defaults, "empty path");
    ExpectRecord(LoadFile(folder, ""), Defaults, "empty file");
}

// A relative path: Linux opens it from the current directory, whatever its
// form. Windows does so where the path has a folder in it (".\\name.ini"),
// but looks a bare file name up in the Windows directory, as
// GetPrivateProfileStringW does (docs/Integrating.md).
TEST(SettingsFile, RelativePathsAndBareFileNames)
{
    TempFolder folder;
    const std::string name = folder.Path().filename().string() + ".ini"; // no other test's
    folder.Write(name, "[Setup]\nClothT0=11\n");
    const std::u16string bare(name.begin(), name.end());
#ifdef _WIN32
    std::array<wchar_t, MAX_PATH> windows{};
    const UINT length = GetWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size()));
    ASSERT_GT(length, 0U);
    ASSERT_LT(length, windows.size());
    const std::filesystem::path inWindows = std::filesystem::path(windows.data()) / name;
    std::ofstream(inWindows, std::ios::binary) << "[Setup]\nClothT0=22\n";
    const std::u16string dotted = u".\\" + bare;
#else
    const std::u16string dotted = u"./" + bare;
#endif
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    const ClothSettings fromBare = LoadFrom(bare);
    const ClothSettings fromDotted = LoadFrom(dotted);
    std::filesystem::current_path(previous);
#ifdef _WIN32
    std::filesystem::remove(inWindows);
    ExpectRecord(fromBare, {5.0, 5.0, 1.0, 22, 0}, "a bare name, from the Windows directory");
#else
    ExpectRecord(fromBare, {5.0, 5.0, 1.0, 11, 0}, "a bare name, from the current directory");
#endif
    ExpectRecord(fromDotted, {5.0, 5.0, 1.0, 11, 0}, "./name, from the current directory");
}

TEST(SettingsFile, NullPathAddressIsAnEmptyPath)
{
    ClothSettings settings;
    std::memset(&settings, clothtest::Sentinel, sizeof settings);
    const char16_t *variable = nullptr;
    Module().LoadSettings(&variable, nullptr, nullptr, &settings);
    ExpectRecord(settings, Defaults, "null path");
}

TEST(SettingsFile, EveryFieldIsReplacedAndNothingElseIsWritten)
{
    TempFolder folder;
    const std::u16string withValues = HostPath(folder.Write("[Setup]\nClothK1=2.5\nClothMethod=1\n"));
    const std::u16string none = HostPath(folder.Path() / "missing.ini");
    // The record ends right at an inaccessible page and the bytes before it
    // hold a sentinel: a write outside the 32 bytes crashes or shows.
    constexpr std::size_t Before = 64;
    clothtest::GuardedRegion region(Before + sizeof(ClothSettings));
    auto *settings = reinterpret_cast<ClothSettings *>(region.Data() + Before);
    for (const std::u16string *path : {&withValues, &none, &withValues}) {
        // Values a host may have stored earlier: none of them may survive.
        std::memset(region.Data(), clothtest::Sentinel, region.Size());
        *settings = ClothSettings{-1.0, -2.0, -3.0, 7, 9};
        const char16_t *variable = path->c_str();
        Module().LoadSettings(&variable, nullptr, nullptr, settings);
        ExpectRecord(*settings, path == &none ? Defaults : Record{5.0, 2.5, 1.0, 500, 1}, "replaced");
        for (std::size_t b = 0; b < Before; ++b) {
            ASSERT_EQ(region.Data()[b], clothtest::Sentinel) << "byte " << b << " before the record was written";
        }
    }
}

TEST(SettingsFile, PathEndsAtTheFirstNulAndIsOnlyRead)
{
    TempFolder folder;
    const std::u16string path = HostPath(folder.Write("[Setup]\nClothT0=800\n"));
    std::u16string hostText = path;
    hostText.push_back(u'\0');
    hostText += u"-not-part-of-the-path";
    const std::u16string before = hostText;
    ClothSettings settings;
    const char16_t *variable = hostText.c_str();
    Module().LoadSettings(&variable, nullptr, nullptr, &settings);
    ExpectRecord(settings, {5.0, 5.0, 1.0, 800, 0}, "path with a tail");
    EXPECT_EQ(hostText, before);
    EXPECT_EQ(variable, hostText.c_str());
}

TEST(SettingsFile, UnusedArgumentsMayHoldAnything)
{
    TempFolder folder;
    const std::u16string path = HostPath(folder.Write("[Setup]\nClothMethod=2\n"));
    // Arbitrary values, as a host may leave them: the module must not look.
    for (void *unused : {static_cast<void *>(nullptr), std::bit_cast<void *>(std::uintptr_t{1}),
                         std::bit_cast<void *>(~std::uintptr_t{0})}) {
        ClothSettings settings;
        const char16_t *variable = path.c_str();
        Module().LoadSettings(&variable, unused, unused, &settings);
        ExpectRecord(settings, {5.0, 5.0, 1.0, 500, 2}, "unused arguments");
    }
}

TEST(SettingsFile, EachLoadReadsTheFileAfresh)
{
    TempFolder folder;
    const std::filesystem::path file = folder.Write("edited.ini", "[Setup]\nClothT0=1\n");
    ExpectRecord(LoadFrom(HostPath(file)), {5.0, 5.0, 1.0, 1, 0}, "first version");
    folder.Write("edited.ini", "[Setup]\nClothT0=2\n");
    // An edit that a host makes later carries a later time stamp.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
    ExpectRecord(LoadFrom(HostPath(file)), {5.0, 5.0, 1.0, 2, 0}, "edited version");
}

// The size of a file does not matter: the five keys, then comment lines up
// to 16 MiB and one byte (a size that Linux builds once refused).
TEST(SettingsFile, LargeFileIsRead)
{
    const std::size_t size = (std::size_t{16} << 20) + 1;
    std::string file = "[Setup]\nClothK0=20\nClothK1=2.5\nClothC=0.5\nClothT0=800\nClothMethod=2\n";
    const std::string comment = "; a comment line that changes nothing\n";
    file.reserve(size);
    while (file.size() + comment.size() < size) {
        file += comment;
    }
    file.append(size - file.size(), ';');
    ASSERT_EQ(file.size(), size);
    TempFolder folder;
    ExpectRecord(LoadFile(folder, file), {20.0, 2.5, 0.5, 800, 2}, "16 MiB and one byte");
}

// Values through the file, each in its own file as the only key.
TEST(SettingsFile, ValuesFollowTheRules)
{
    struct Case {
        const char *Line;
        Record Want;
    };
    const Case cases[] = {
        {"ClothMethod=2", {5.0, 5.0, 1.0, 500, 2}},
        {"ClothMethod=0x2", {5.0, 5.0, 1.0, 500, 2}},
        {"ClothMethod=$2", {5.0, 5.0, 1.0, 500, 2}},
        {"ClothMethod=x2", {5.0, 5.0, 1.0, 500, 2}},
        {"ClothMethod=+2", {5.0, 5.0, 1.0, 500, 2}},
        {"ClothMethod=7", {5.0, 5.0, 1.0, 500, 7}},
        {"ClothMethod=2.0", Defaults},
        {"ClothMethod=two", Defaults},
        {"ClothT0=2147483647", {5.0, 5.0, 1.0, 2147483647, 0}},
        {"ClothT0=-2147483648", {5.0, 5.0, 1.0, -2147483647 - 1, 0}},
        {"ClothT0=2147483648", Defaults},
        {"ClothT0=99999999999", Defaults},
        {"ClothT0=$FFFFFFFF", {5.0, 5.0, 1.0, -1, 0}},
        {"ClothT0=-$10", {5.0, 5.0, 1.0, -16, 0}},
        {"ClothT0=-$80000000", {5.0, 5.0, 1.0, -2147483647 - 1, 0}},
        {"ClothT0=\"800 \"", Defaults},                // a blank that reaches the integer rule
        {"ClothC=\"0.5  \"", {5.0, 5.0, 0.5, 500, 0}}, // blanks after a real are fine
        {"ClothC=1e3", {5.0, 5.0, 1000.0, 500, 0}},
        {"ClothC=1E-2", {5.0, 5.0, 0.01, 500, 0}},
        {"ClothC=1e999", Defaults},
        {"ClothC=1e-999", {5.0, 5.0, 0.0, 500, 0}},
        {"ClothC=0e700", Defaults},
        {"ClothC=-1e-999", {5.0, 5.0, -0.0, 500, 0}},
        {"ClothK1=.", {5.0, 0.0, 1.0, 500, 0}},
        {"ClothK1=-", Defaults},
        {"ClothK1=1,000.5", Defaults},
        {"ClothK1=INF", Defaults},
        {"ClothK1=NAN", Defaults},
        {"ClothK0=-3.5", {-3.5, 5.0, 1.0, 500, 0}}, // never range-checked
        {"ClothC=0", {5.0, 5.0, 0.0, 500, 0}},
        {"ClothK0=", Defaults},
    };
    TempFolder folder;
    for (const Case &c : cases) {
        ExpectRecord(LoadFile(folder, std::string("[Setup]\n") + c.Line + "\n"), c.Want, c.Line);
    }
    ExpectRecord(LoadFile(folder, Utf8BomFile("[Setup]\nClothK0=\xD9\xA1\n")), Defaults, "digit of another script");
}

TEST(SettingsFile, LongValuesAreCutBeforeTheyAreRead)
{
    TempFolder folder;
    const std::string blanks2045(2045, ' ');
    // 2048 units: the "x" is cut off and "2" followed by blanks is valid.
    // 2047 units: nothing is cut, and the "x" makes the value not valid.
    // Quoted 2047 units: the reader drops the last unit, the "x".
    const std::string file =
        "[Setup]\nClothC=2 " + blanks2045 + "x\nClothK0=3" + blanks2045 + "x\nClothK1=\"4" + blanks2045 + "x\"\n";
    ExpectRecord(LoadFile(folder, file), {5.0, 4.0, 2.0, 500, 0}, "long values");
}

// Whole records from files with awkward layouts: the same in every build.
TEST(SettingsFile, AwkwardLayouts)
{
    struct Case {
        const char *What;
        std::string File;
        Record Want;
    };
    const std::u16string plain =
        u"[Setup]\r\nClothK0=20\r\nClothK1=2.5\r\nClothC=0.5\r\nClothT0=800\r\nClothMethod=2\r\n";
    const Record example{20.0, 2.5, 0.5, 800, 2};
    const Case cases[] = {
        {"UTF-8 with BOM, blanks, case",
         Utf8BomFile("\t[ setup ]  \r\n  clothk0 = 20 \r\nCLOTHK1\t=\t2.5\r\nClothC='0.5'\r\nClothT0 = \"800\"\r\n"
                     "ClothMethod=2\r\nClothMethod=1\r\n"),
         example},
        {"UTF-16 LE", Utf16File(plain), example},
        {"UTF-16 BE", Utf16File(plain, true), example},
        {"CR line ends, no final line end", "[Setup]\rClothK0=20\rClothK1=2.5\rClothC=0.5\rClothT0=800\rClothMethod=2",
         example},
        {"comments and other sections",
         "; settings\n[Before]\nClothK0=1\n[Setup]\n;ClothK0=3\n# note\nClothK0=20\n[After]\nClothK1=2.5\n",
         {20.0, 5.0, 1.0, 500, 0}},
        {"a second Setup section is never read",
         "[Setup]\nClothK0=20\n[Other]\n[Setup]\nClothK1=2.5\n",
         {20.0, 5.0, 1.0, 500, 0}},
        {"a key without = hides a later value", "[Setup]\nClothC\nClothC=0.5\nClothT0=\nClothT0=800\n", Defaults},
        {"quoted blanks", "[Setup]\nClothK0=\" 20 \"\nClothT0=' 800'\nClothMethod=\" 2 \"\n", {20.0, 5.0, 1.0, 800, 0}},
        {"NUL ends a value",
         "[Setup]\nClothT0=80\0"
         "0\nClothK0=2\0"
         ".5\n"s,
         {2.0, 5.0, 1.0, 80, 0}},
    };
    TempFolder folder;
    for (const Case &c : cases) {
        ExpectRecord(LoadFile(folder, c.File), c.Want, c.What);
    }
}

// Run once in the default locale and once in a comma locale (see CMakeLists).
TEST(Separator, RealValuesUseTheSeparatorOfTheLoadingLocale)
{
    TempFolder folder;
    const ClothSettings got = LoadFile(folder, "[Setup]\nClothK0=2,5\nClothK1=2.5\nClothC=1,000.5\nClothT0=2,5\n");
    if (ExpectedSeparator() == u',') {
        ExpectRecord(got, {2.5, 5.0, 1.0, 500, 0}, "comma");
    } else {
        ExpectRecord(got, {5.0, 2.5, 1.0, 500, 0}, "full stop");
    }
}

TEST(Separator, ValuesWrittenWithThatSeparatorAreRead)
{
    const char16_t separator = ExpectedSeparator();
    TempFolder folder;
    std::string file = "[Setup]\nClothK0=12?5\nClothK1=?25\nClothC=1?e1\n";
    for (char &c : file) {
        c = c == '?' ? static_cast<char>(separator) : c;
    }
    ExpectRecord(LoadFile(folder, file), {12.5, 0.25, 10.0, 500, 0}, "written with the separator");
}

} // namespace
