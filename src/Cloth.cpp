// The module's exported functions. Each only hands its arguments on; the two
// that compute do so inside the module's own floating-point environment.
#include "FpEnvironment.h"
#include "dynamics/Step.h"
#include "settings/Settings.h"
#include "uPluginDef.h"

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
    // The host's text, up to its first NUL; a null address names no file.
    // The platform layer takes what it needs of it into buffers of fixed size.
    cloth::LoadSettings(*pathVariable, *settings);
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
