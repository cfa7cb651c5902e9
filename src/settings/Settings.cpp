#include "settings/Settings.h"

namespace cloth {

void SetDefaultSettings(ClothSettings &settings) noexcept
{
    settings.K0 = 5.0;
    settings.K1 = 5.0;
    settings.C = 1.0;
    settings.T0 = 500;
    settings.Method = IntegrationSemiImplicitEuler;
}

void LoadSettings(std::u16string_view /*path*/, ClothSettings &settings)
{
    // Reading the file is not implemented yet: defaults only.
    SetDefaultSettings(settings);
}

} // namespace cloth
