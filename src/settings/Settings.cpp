#include "settings/Settings.h"

#include "settings/ValueRules.h"

#include <string>

namespace cloth {

namespace {

constexpr std::u16string_view SettingsSection = u"Setup";

} // namespace

void SetDefaultSettings(ClothSettings &settings) noexcept
{
    settings.K0 = 5.0;
    settings.K1 = 5.0;
    settings.C = 1.0;
    settings.T0 = 500;
    settings.Method = IntegrationSemiImplicitEuler;
}

double ReadRealValue(const platform::ProfileReader &reader, std::u16string_view key, double fallback)
{
    const std::u16string text = reader.Value(SettingsSection, key);
    if (text.empty()) {
        return fallback;
    }
    return ParseRealValue(text, platform::DecimalSeparator()).value_or(fallback);
}

std::int32_t ReadIntegerValue(const platform::ProfileReader &reader, std::u16string_view key, std::int32_t fallback)
{
    const std::u16string text = reader.Value(SettingsSection, key);
    if (text.empty()) {
        return fallback;
    }
    return ParseIntegerValue(text).value_or(fallback);
}

void LoadSettings(std::u16string_view path, ClothSettings &settings)
{
    SetDefaultSettings(settings);
    const platform::ProfileReader reader(path);
    // Each field's default is its fallback; the order is the file's contract.
    settings.C = ReadRealValue(reader, u"ClothC", settings.C);
    settings.K0 = ReadRealValue(reader, u"ClothK0", settings.K0);
    settings.K1 = ReadRealValue(reader, u"ClothK1", settings.K1);
    settings.T0 = ReadIntegerValue(reader, u"ClothT0", settings.T0);
    settings.Method = ReadIntegerValue(reader, u"ClothMethod", settings.Method);
}

} // namespace cloth
