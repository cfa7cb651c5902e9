// SPDX-License-Identifier: MIT
// The Windows module's decimal separator, from the loading thread's locale,
// for each kind of separator that a user may set: the locale allows one to
// three characters, and the module takes one character as it is and falls
// back to the full stop for anything longer. Each case sets the user
// locale's separator, loads Cloth.kzm afresh (the separator is fixed at
// load), loads one settings file, and unloads the module; the user's own
// separator comes back at the end. (Wine keeps it in the registry of the
// build's prefix, which all Windows tests share: this program must run alone.)
#include "Bits.h"
#include "HostModule.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include <windows.h>

namespace {

using clothtest::Describe;
using clothtest::HostModule;
using clothtest::HostPath;
using clothtest::SameBits;
using clothtest::TempFolder;

// The user locale's separator as it stands.
std::wstring UserSeparator()
{
    std::array<wchar_t, 8> text{};
    const int length = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text.data(), static_cast<int>(text.size()));
    return length > 0 ? std::wstring(text.data()) : std::wstring();
}

// Sets the user locale's separator for the life of the object, then puts the
// one that was set before back.
class SeparatorSetting {
public:
    explicit SeparatorSetting(const wchar_t *separator) : previous_(UserSeparator())
    {
        set_ = SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator) != 0;
    }
    SeparatorSetting(const SeparatorSetting &) = delete;
    SeparatorSetting &operator=(const SeparatorSetting &) = delete;
    ~SeparatorSetting()
    {
        if (!previous_.empty()) {
            SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, previous_.c_str());
        }
    }
    [[nodiscard]] bool Set() const { return set_; }

private:
    std::wstring previous_;
    bool set_ = false;
};

struct Reals {
    double K0;
    double K1;
    double C;
};

// K0 is written with a comma, K1 with a full stop and C with a colon; a
// value written with another separator than the module's is not valid.
constexpr const char *File = "[Setup]\nClothK0=2,5\nClothK1=3.5\nClothC=4:5\n";

TEST(WindowsSeparator, OneCharacterIsUsedAndLongerOnesGiveTheFullStop)
{
    const struct {
        const wchar_t *Separator;
        Reals Want;
    } cases[] = {
        {L",", {2.5, 5.0, 1.0}},  {L":", {5.0, 5.0, 4.5}},
        {L".", {5.0, 3.5, 1.0}},  {L"::", {5.0, 3.5, 1.0}},  // two characters: the full stop, not the first of them
        {L":,", {5.0, 3.5, 1.0}}, {L",,,", {5.0, 3.5, 1.0}}, // three, the most a locale allows
    };
    const std::wstring before = UserSeparator();
    ASSERT_FALSE(before.empty());
    TempFolder folder;
    const std::u16string path = HostPath(folder.Write(File));
    for (const auto &c : cases) {
        const std::string shown(c.Separator, c.Separator + std::wcslen(c.Separator));
        SCOPED_TRACE("separator \"" + shown + "\"");
        const SeparatorSetting setting(c.Separator);
        ASSERT_TRUE(setting.Set()) << "SetLocaleInfoW failed (error " << GetLastError() << ")";
        ASSERT_EQ(UserSeparator(), c.Separator);
        ClothSettings settings{};
        {
            // Loaded on this thread now, and unloaded before the next case.
            const HostModule module(HostModule::DefaultPath());
            const char16_t *variable = path.c_str();
            module.LoadSettings(&variable, nullptr, nullptr, &settings);
        }
        EXPECT_TRUE(SameBits(settings.K0, c.Want.K0)) << "K0 " << Describe(settings.K0);
        EXPECT_TRUE(SameBits(settings.K1, c.Want.K1)) << "K1 " << Describe(settings.K1);
        EXPECT_TRUE(SameBits(settings.C, c.Want.C)) << "C " << Describe(settings.C);
    }
    EXPECT_EQ(UserSeparator(), before) << "the user's separator was not put back";
}

} // namespace
