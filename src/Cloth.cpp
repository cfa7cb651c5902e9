// The module's exported functions. Each only hands its arguments on.
#include "dynamics/Step.h"
#include "settings/Settings.h"
#include "uPluginDef.h"

namespace {

// Stored once in read-only data; the host gets the same address every time.
constexpr char16_t Identity[] = u"Cloth,51";

} // namespace

extern "C" {

const char16_t *PluginNameQX7(void)
{
    return Identity;
}

void PluginExecQX71(const char16_t *const *pathVariable, void * /*unused2*/, void * /*unused3*/,
                    ClothSettings *settings)
{
    // The host's text, up to its first NUL; a null address names no file.
    // The platform layer takes what it needs of it into buffers of fixed size.
    cloth::LoadSettings(*pathVariable, *settings);
}

void PluginExecQX72(void * /*unused1*/, ClothParticle *const *particles, const ClothSettings *settings)
{
    cloth::StepCloth(particles, *settings);
}

void PluginExecQX73(SurfaceGrid *grid, ClothParticle *const *particles)
{
    cloth::WriteBackGrid(grid, particles);
}

} // extern "C"
