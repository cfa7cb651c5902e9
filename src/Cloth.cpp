// SPDX-License-Identifier: MIT
// The module's exported functions. Each only hands its arguments on; the two
// that compute do so inside the module's own floating-point environment.
#include "FpEnvironment.h"
#include "dynamics/Step.h"
#include "settings/Settings.h"
#include "uPluginDef.h"

#include <cloth/ClothVersion.h>

namespace {

// Stored once in read-only data; the host gets the same address every time.
constexpr char16_t Identity[] = u"Cloth,51";

// The module's version as plain text in its read-only data, where `strings`
// finds it in the file. Nothing refers to it and nothing exports it, so it is
// marked to stay through compiler and linker alike (the Windows module says
// its version in its version resource too).
#if defined(__ELF__)
[[gnu::used, gnu::retain]]
#else
[[gnu::used]]
#endif
constexpr char VersionText[] = "Cloth " CLOTH_VERSION_TEXT;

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
