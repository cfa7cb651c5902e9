// SPDX-License-Identifier: MIT
// The module under test, loaded the way a host loads it (hostkit::Module):
// by path, at run time, through the platform's loader, with the four entry
// points resolved by name. Loading fails with hostkit::LoadError, a
// std::runtime_error.
#pragma once

#include "ModuleLoader.h"

#include <string>

namespace clothtest {

class HostModule : public hostkit::Module {
public:
    using hostkit::Module::Module;

    // The module under test: $CLOTH_MODULE if set, else Cloth.kzm beside the
    // running executable.
    static std::string DefaultPath();
    // One module per test process, loaded on first use.
    static HostModule &Shared();
};

// Folder of the running executable, with a trailing separator.
using hostkit::ExecutableDir;

} // namespace clothtest
