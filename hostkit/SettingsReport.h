// SPDX-License-Identifier: MIT
// What the module took from a settings file, told to the user: each key's
// text in the file's [Setup] section beside the value the module returned,
// and a warning wherever the file had a key but the module kept its default.
// The module alone decides what a value means; this only compares its
// answer with the file's text and guesses a reason from the text's look.
#pragma once

#include <cloth/ClothPlugin.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hostkit {

struct SettingsKeyReport {
    const char *Key = "";
    std::optional<std::string> Text; // the value's text in [Setup], if the key is there
    std::string Used;                // the value the module returned, as shown
    bool Default = true;             // the module's default is in use
};

struct SettingsReport {
    // ClothC, ClothK0, ClothK1, ClothT0, ClothMethod.
    std::array<SettingsKeyReport, 5> Keys;
    std::vector<std::string> Warnings;

    // The line for a key, by its name.
    [[nodiscard]] const SettingsKeyReport &Key(const std::string &name) const;
};

// Compares the record the module filled with the raw text of file, which
// exists when found is true.
SettingsReport ReportSettings(const std::filesystem::path &file, bool found, const ClothSettings &loaded);

} // namespace hostkit
