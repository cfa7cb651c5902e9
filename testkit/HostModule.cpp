// SPDX-License-Identifier: MIT
#include "HostModule.h"

#include <cstdlib>

namespace clothtest {

std::string HostModule::DefaultPath()
{
    // An empty CLOTH_MODULE counts as unset and falls back to the file beside the executable.
    if (const char *chosen = std::getenv("CLOTH_MODULE"); chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
    return ExecutableDir() + "Cloth.kzm";
}

HostModule &HostModule::Shared()
{
    // A function-local static is built on the first call, once even with several threads; if
    // loading throws, the exception leaves this call and the next call tries to load again.
    static HostModule module(DefaultPath());
    return module;
}

} // namespace clothtest
