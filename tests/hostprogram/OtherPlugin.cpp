// SPDX-License-Identifier: MIT
// A module with the four entry points of the host interface but another
// identity: a different plug-in built for the same host. cloth-host must
// refuse it before calling anything else. OTHER_PLUGIN_IDENTITY gives the
// identity, "Other,7" unless the build names another.
#include <cloth/ClothPlugin.h>

#ifndef OTHER_PLUGIN_IDENTITY
#define OTHER_PLUGIN_IDENTITY "Other,7"
#endif

extern "C" {

__attribute__((visibility("default"))) const char16_t *PluginNameQX7(void) noexcept
{
    return u"" OTHER_PLUGIN_IDENTITY;
}
__attribute__((visibility("default"))) void PluginExecQX71(const char16_t *const * /*path*/, void * /*unused2*/,
                                                           void * /*unused3*/, ClothSettings * /*settings*/) noexcept
{
}
__attribute__((visibility("default"))) void PluginExecQX72(void * /*unused1*/, ClothParticle *const * /*particles*/,
                                                           const ClothSettings * /*settings*/) noexcept
{
}
__attribute__((visibility("default"))) void PluginExecQX73(SurfaceGrid * /*grid*/,
                                                           ClothParticle *const * /*particles*/) noexcept
{
}

} // extern "C"
