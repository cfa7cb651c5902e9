// Cloth.kzm as a host sees it: a file loaded by path at run time, four
// functions looked up by name, an identity text to check, and records that
// the host owns and lays out by the public header.
#pragma once

#include "OwnedRecords.h"

#include <cloth/ClothPlugin.h>

#include <filesystem>
#include <string>

namespace clothhost {

class PluginModule {
public:
    // Loads the module and checks that it is the Cloth plug-in; throws
    // HostError with a message for the user otherwise.
    explicit PluginModule(const std::filesystem::path &path);
    PluginModule(const PluginModule &) = delete;
    PluginModule &operator=(const PluginModule &) = delete;
    ~PluginModule();

    [[nodiscard]] const std::filesystem::path &Path() const { return path_; }
    // The identity text the module answered, as UTF-8.
    [[nodiscard]] const std::string &Identity() const { return identity_; }

    // PluginExecQX71: fills settings from the file at path; an empty path
    // hands the module a null text, which gives its built-in defaults.
    void LoadSettings(const std::filesystem::path &path, ClothSettings &settings) const;
    // PluginExecQX72: one time step of the whole array.
    void Step(const ParticleArray &particles, const ClothSettings &settings) const;
    // PluginExecQX73: the particles' positions into the grid.
    void WriteGrid(GridRecord &grid, const ParticleArray &particles) const;

private:
    std::filesystem::path path_;
    std::string identity_;
    void *handle_ = nullptr;
    PluginNameQX7Fn name_ = nullptr;
    PluginExecQX71Fn loadSettings_ = nullptr;
    PluginExecQX72Fn step_ = nullptr;
    PluginExecQX73Fn writeGrid_ = nullptr;
};

// UTF-8 to UTF-16, as the module takes its texts; throws HostError for a
// byte sequence that is not UTF-8.
std::u16string ToUtf16(const std::string &utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view utf16);

} // namespace clothhost
