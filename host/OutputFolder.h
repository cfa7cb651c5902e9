// SPDX-License-Identifier: MIT
// Output that appears whole or not at all: every file is written into a
// hidden staging folder inside the output folder, and only a run that
// finishes moves them to their real names. A failed or interrupted run
// leaves the output folder as it found it.
//
// A run that is killed outright (SIGKILL, a power cut) cannot clean up, so
// each run holds an flock() lock on its staging folder while it lives; the
// system drops the lock when the process ends, however it ends. The next
// run into the folder removes every staging folder whose lock it can take:
// one still locked belongs to a live run and stays. A pid would not do, as
// pids are reused.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace clothhost {

// What became of the staging folders that earlier runs left in a folder.
struct LeftoverReport {
    std::vector<std::string> Removed;   // "out/.cloth-host-Ab12Cd (12 files, 259 MB)"
    std::vector<std::string> InUse;     // locked by a run that is still going
    std::vector<std::string> LeftAlone; // named like ours but not recognisably ours, with why
};

// Whether name is a staging folder's name: ".cloth-host-" and six letters
// or digits, as mkdtemp makes it.
[[nodiscard]] bool IsStagingName(const std::string &name);

// Removes from folder the staging folders of runs that have ended: real
// folders (never a link) named as IsStagingName says, holding only regular
// files, whose lock no live run holds.
LeftoverReport RemoveLeftoverStaging(const std::filesystem::path &folder);

class OutputFolder {
public:
    // Creates the folder if needed, clears what ended runs left in it and
    // makes a locked staging folder inside it; throws HostError when the
    // folder or the staging folder cannot be made.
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
    // The staging folders of earlier runs found on the way in.
    [[nodiscard]] const LeftoverReport &Leftovers() const { return leftovers_; }

private:
    void MakeStaging();
    void RemoveCreatedFolders() noexcept;
    void Unlock() noexcept;

    std::filesystem::path folder_;
    std::filesystem::path staging_;
    int lock_ = -1; // the staging folder, open and locked while the run lives
    std::vector<std::string> names_;
    std::filesystem::path createdRoot_; // outermost folder this run created, if any
    LeftoverReport leftovers_;
    bool done_ = false;
};

} // namespace clothhost
