// SPDX-License-Identifier: MIT
// Output that appears whole or not at all: every file is written into a
// hidden staging folder inside the output folder, and only a run that
// finishes moves them to their real names. A failed or interrupted run
// leaves the output folder as it found it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace clothhost {

class OutputFolder {
public:
    // Creates the folder if needed and a staging folder inside it; throws
    // HostError when either cannot be made.
    explicit OutputFolder(const std::filesystem::path &folder);
    OutputFolder(const OutputFolder &) = delete;
    OutputFolder &operator=(const OutputFolder &) = delete;
    // Without Commit, removes what the run wrote (and the folder, if this
    // run created it and it is empty).
    ~OutputFolder();

    // Where to write the file that will be called name.
    [[nodiscard]] std::filesystem::path Stage(const std::string &name);
    // Moves every staged file to its real name; throws HostError on failure.
    void Commit();
    // Drops everything staged.
    void Abandon() noexcept;

    [[nodiscard]] const std::filesystem::path &Folder() const { return folder_; }
    // The staged names, in the order they were staged.
    [[nodiscard]] const std::vector<std::string> &Names() const { return names_; }

private:
    void RemoveCreatedFolders() noexcept;

    std::filesystem::path folder_;
    std::filesystem::path staging_;
    std::vector<std::string> names_;
    std::filesystem::path createdRoot_; // outermost folder this run created, if any
    bool done_ = false;
};

} // namespace clothhost
