// SPDX-License-Identifier: MIT
// The WebAssembly module's exports (Cloth.wasm), in place of Cloth.cpp: the
// identity, the step and the grid write-back as in Cloth.kzm, and the
// settings load from a settings file's bytes, since the module sees no file
// system. Each only hands its arguments on. Addresses are 32 bits wide; the
// records keep the layouts of the public header (docs/Integrating.md).
#include "FpEnvironment.h"
#include "dynamics/Step.h"
#include "settings/Settings.h"
#include "uPluginDef.h"

#include <cloth/ClothVersion.h>

#include <cstddef>
#include <string_view>

// The module's version, "Cloth " and the project's version, in a custom
// section named cloth.version: outside the module's memory, kept by
// wasm-ld --strip-all, and read by a host with
// WebAssembly.Module.customSections(module, 'cloth.version'). A custom
// section is written in assembly, since clang 14 has no attribute for one.
asm(".section .custom_section.cloth.version,\"\",@\n"
    ".ascii \"Cloth " CLOTH_VERSION_TEXT "\"\n"
    ".text\n");

namespace {

// Stored once in the module's data; the host gets the same address every time.
constexpr char16_t Identity[] = u"" CLOTH_PLUGIN_IDENTITY;

} // namespace

extern "C" {

[[clang::export_name("PluginNameQX7")]] const char16_t *PluginNameQX7(void) noexcept
{
    return Identity;
}

[[clang::export_name("PluginExecQX72")]] void PluginExecQX72(void * /*unused1*/, ClothParticle *const *particles,
                                                             const ClothSettings *settings) noexcept
{
    [[maybe_unused]] const cloth::FpEnvironmentGuard environment; // nothing to set on WebAssembly
    cloth::StepCloth(particles, *settings);
}

[[clang::export_name("PluginExecQX73")]] void PluginExecQX73(SurfaceGrid *grid,
                                                             ClothParticle *const *particles) noexcept
{
    cloth::WriteBackGrid(grid, particles);
}

// What PluginExecQX71 does with a settings file whose bytes are
// [bytes, bytes + size): defaults, then the valid values of [Setup].
[[clang::export_name("ClothSettingsFromText")]] void ClothSettingsFromText(const char *bytes, std::size_t size,
                                                                           ClothSettings *settings) noexcept
{
    [[maybe_unused]] const cloth::FpEnvironmentGuard environment; // nothing to set on WebAssembly
    cloth::LoadSettingsFromText(std::string_view(bytes, size), *settings);
}

} // extern "C"
