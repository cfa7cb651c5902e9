// The module's exported functions. Each only hands its arguments on; the two
// that compute do so inside the module's own floating-point environment.
#include "FpEnvironment.h"
#include "dynamics/Step.h"
#include "settings/Settings.h"
#include "uPluginDef.h"

#include <string>

namespace {

// Stored once in read-only data; the host gets the same address every time.
constexpr char16_t Identity[] = u"Cloth,51";

} // namespace

extern "C" {

const char16_t *PluginNameQX7(void) noexcept
{
    return Identity;
}

void PluginExecQX71(const char16_t *const *pathVariable, void * /*unused2*/, void * /*unused3*/,
                    ClothSettings *settings) noexcept
{
    const cloth::FpEnvironmentGuard environment;
    // The host's text, up to its first NUL, copied into a string of our own
    // that lives until the load is done; a null address is an empty path.
    const char16_t *text = *pathVariable;
    const std::u16string path = text != nullptr ? std::u16string(text) : std::u16string();
    cloth::LoadSettings(path, *settings);
}

void PluginExecQX72(void * /*unused1*/, ClothParticle *const *particles, const ClothSettings *settings) noexcept
{
    const cloth::FpEnvironmentGuard environment;
    cloth::StepCloth(particles, *settings);
}

// Copies bytes only: no arithmetic, so the host's environment does not matter.
void PluginExecQX73(SurfaceGrid *grid, ClothParticle *const *particles) noexcept
{
    cloth::WriteBackGrid(grid, particles);
}

} // extern "C"
