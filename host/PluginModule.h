// SPDX-License-Identifier: MIT
// Cloth.kzm as cloth-host sees it: a file loaded by path at run time with
// hostkit, four functions looked up by name, an identity text to check, and
// the records of hostkit that the program owns. Whatever goes wrong becomes
// a HostError with a message for the user.
#pragma once

#include "HostRecords.h"
#include "ModuleLoader.h"

#include <cloth/ClothPlugin.h>

#include <filesystem>
#include <optional>
#include <string>

namespace clothhost {

class PluginModule {
public:
    // Loads the module and checks that it is the Cloth plug-in; throws
    // HostError with a message for the user otherwise.
    explicit PluginModule(const std::filesystem::path &path);
    PluginModule(const PluginModule &) = delete;
    PluginModule &operator=(const PluginModule &) = delete;
    PluginModule(PluginModule &&) = delete;
    PluginModule &operator=(PluginModule &&) = delete;
    ~PluginModule() = default;

    [[nodiscard]] const std::filesystem::path &Path() const { return path_; }
    // The identity text the module answered, as UTF-8.
    [[nodiscard]] const std::string &Identity() const { return identity_; }

    // PluginExecQX71: fills settings from the file at path; an empty path
    // hands the module a null text, which gives its built-in defaults.
    void LoadSettings(const std::filesystem::path &path, ClothSettings &settings) const;
    // PluginExecQX72: one time step of the whole array.
    void Step(const hostkit::ParticleArray &particles, const ClothSettings &settings) const;
    // PluginExecQX73: the particles' positions into the grid.
    void WriteGrid(hostkit::GridRecord &grid, const hostkit::ParticleArray &particles) const;

private:
    std::filesystem::path path_;
    std::string identity_;
    std::optional<hostkit::Module> module_; // loaded once the file is known to exist
};

// UTF-8 to UTF-16, as the module takes its texts; throws HostError for a
// byte sequence that is not UTF-8.
std::u16string ToUtf16(const std::string &utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view utf16);

} // namespace clothhost
