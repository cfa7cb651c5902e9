// Loads Cloth.kzm the way a host does: by path, at run time, through the
// platform's loader, and resolves the four entry points by name.
#pragma once

#include <cloth/ClothPlugin.h>

#include <string>

namespace clothtest {

class HostModule {
public:
    // Loads the module at path; throws std::runtime_error when it cannot be
    // loaded or an entry point is missing.
    explicit HostModule(const std::string &path);
    HostModule(const HostModule &) = delete;
    HostModule &operator=(const HostModule &) = delete;
    ~HostModule();

    // The module under test: $CLOTH_MODULE if set, else Cloth.kzm beside the
    // running executable.
    static std::string DefaultPath();
    // One module per test process, loaded on first use.
    static HostModule &Shared();

    // Address of any exported symbol, or null.
    [[nodiscard]] void *Symbol(const char *name) const;

    PluginNameQX7Fn Name = nullptr;
    PluginExecQX71Fn LoadSettings = nullptr;
    PluginExecQX72Fn Step = nullptr;
    PluginExecQX73Fn WriteGrid = nullptr;

private:
    void *handle_ = nullptr;
};

// Folder of the running executable, with a trailing separator.
std::string ExecutableDir();

} // namespace clothtest
