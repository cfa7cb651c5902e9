// SPDX-License-Identifier: MIT
#include "settings/Settings.h"

#include "platform/Platform.h"
#include "settings/SettingsValues.h"
#include "settings/ValueRules.h"

#include <cstddef>

namespace cloth {

namespace {

// The keys of section [Setup], one per field.
enum SettingsKey : std::size_t { KeyC, KeyK0, KeyK1, KeyT0, KeyMethod, KeyCount };
constexpr const char16_t *SettingsKeys[KeyCount] = {u"ClothC", u"ClothK0", u"ClothK1", u"ClothT0", u"ClothMethod"};

// Each key comes at most once, so the field still holds its default, which
// is its fallback.
void StoreValue(void *context, std::size_t key, std::u16string_view text) noexcept
{
    ClothSettings &settings = *static_cast<ClothSettings *>(context);
    switch (key) {
    case KeyC:
        settings.C = ReadRealValue(text, settings.C);
        break;
    case KeyK0:
        settings.K0 = ReadRealValue(text, settings.K0);
        break;
    case KeyK1:
        settings.K1 = ReadRealValue(text, settings.K1);
        break;
    case KeyT0:
        settings.T0 = ReadIntegerValue(text, settings.T0);
        break;
    case KeyMethod:
        settings.Method = ReadIntegerValue(text, settings.Method);
        break;
    default:
        break;
    }
}

} // namespace

void SetDefaultSettings(ClothSettings &settings) noexcept
{
    settings.K0 = 5.0;
    settings.K1 = 5.0;
    settings.C = 1.0;
    settings.T0 = 500;
    settings.Method = IntegrationSemiImplicitEuler;
}

double ReadRealValue(std::u16string_view text, double fallback) noexcept
{
    if (text.empty()) {
        return fallback;
    }
    return ParseRealValue(text, platform::DecimalSeparator()).value_or(fallback);
}

std::int32_t ReadIntegerValue(std::u16string_view text, std::int32_t fallback) noexcept
{
    if (text.empty()) {
        return fallback;
    }
    return ParseIntegerValue(text).value_or(fallback);
}

namespace {

// Defaults, then the values that readValues(lookup) finds.
template <class ReadValues> void Load(ClothSettings &settings, const ReadValues &readValues) noexcept
{
    SetDefaultSettings(settings);
    // The values go into a record of our own first: a file that turns out
    // not to be readable to the end of what matters leaves only defaults.
    ClothSettings read = settings;
    const platform::ProfileLookup lookup{u"Setup", SettingsKeys, StoreValue, &read};
    if (readValues(lookup)) {
        settings = read;
    }
}

} // namespace

void LoadSettings(const char16_t *path, ClothSettings &settings) noexcept
{
    Load(settings,
         [path](const platform::ProfileLookup &lookup) noexcept { return platform::ReadProfileValues(path, lookup); });
}

#if defined(__wasm__)
void LoadSettingsFromText(std::string_view bytes, ClothSettings &settings) noexcept
{
    Load(settings,
         [bytes](const platform::ProfileLookup &lookup) noexcept { return platform::ReadProfileText(bytes, lookup); });
}
#endif

} // namespace cloth
