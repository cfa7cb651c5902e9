// SPDX-License-Identifier: MIT
// What the module took from a settings file, told to the user: each key's
// text in the file's [Setup] section beside the value the module returned,
// and a warning wherever the file says something the module does not read
// as the user may think: a value it did not take, an empty one, a key given
// twice (the module takes the first), a key of ours in another section, an
// unknown key, a line that is no KEY=VALUE.
//
// The module alone decides what a value means. The file's lines are read as
// the module's reader reads them (the same sections, names, quotes and
// first-key rule), only to find each key's text; the values come from the
// record the module filled. Where the record alone cannot tell (a value equal
// to the default: did the file set it, or did the module fall back? which
// decimal separator did it expect?), the report asks the module itself, if
// the host lets it: the question is a small settings text that the module
// reads as it reads any file. Without that, the report guesses from the
// text's look. host/view/ClothViewLogic.js holds the page's port of it;
// tests/hostkit/SettingsReportCases.txt the cases both must meet.
#pragma once

#include <cloth/ClothPlugin.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hostkit {

struct SettingsKeyReport {
    const char *Key = "";
    std::optional<std::string> Text; ///< the value's text as the module read it (the key's first line in [Setup])
    std::string Used;                ///< the value the module returned, as shown
    bool Default = true;             ///< the module's default is in use: the file gave no value it took
};

struct SettingsReport {
    // ClothC, ClothK0, ClothK1, ClothT0, ClothMethod.
    std::array<SettingsKeyReport, 5> Keys;
    std::vector<std::string> Warnings;

    // The line for a key, by its name.
    [[nodiscard]] const SettingsKeyReport &Key(const std::string &name) const;
};

// The record the module fills from a settings file that holds text (UTF-8),
// or nothing when the module cannot be asked.
using SettingsQuestion = std::function<std::optional<ClothSettings>(const std::string &text)>;

// A question the module answers through its settings function, which load
// calls with a path: the text goes into a temporary file of its own, created
// anew for each question and removed after it.
SettingsQuestion AskThroughFile(std::function<void(const std::filesystem::path &, ClothSettings &)> load);
// The same through the module's PluginExecQX71 itself.
SettingsQuestion AskThroughFile(PluginExecQX71Fn load);

// A path as the UTF-16 units that the module's settings function takes.
std::u16string PathUnits(const std::filesystem::path &path);

// Compares the record the module filled with the raw text of file, which
// exists when found is true. ask, if given, answers what the record cannot.
SettingsReport ReportSettings(const std::filesystem::path &file, bool found, const ClothSettings &loaded,
                              const SettingsQuestion &ask = {});

// The same over the file's bytes; name is the file as the user named it.
SettingsReport ReportSettingsText(std::string_view bytes, const std::string &name, const ClothSettings &loaded,
                                  const SettingsQuestion &ask = {});

} // namespace hostkit
