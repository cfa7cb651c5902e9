// SPDX-License-Identifier: MIT
#include "OutputFolder.h"

#include "HostError.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace clothhost {

namespace {

// Absolute, without "." or ".." and without a trailing separator, so that
// walking up with parent_path visits each folder once.
std::filesystem::path Normalised(const std::filesystem::path &path)
{
    std::error_code error;
    std::filesystem::path result = std::filesystem::absolute(path, error).lexically_normal();
    if (!result.has_filename() && result.has_parent_path() && result != result.root_path()) {
        result = result.parent_path();
    }
    return result;
}

} // namespace

OutputFolder::OutputFolder(const std::filesystem::path &folder) : folder_(folder)
{
    std::error_code error;
    const std::string shown = folder.string();
    if (std::filesystem::exists(folder_, error)) {
        if (!std::filesystem::is_directory(folder_, error)) {
            throw HostError("output folder " + shown + " is not a folder");
        }
    } else {
        // Remember the outermost folder this run creates, to take it away
        // again if the run fails.
        createdRoot_ = Normalised(folder_);
        while (createdRoot_.has_parent_path() && createdRoot_.parent_path() != createdRoot_ &&
               !std::filesystem::exists(createdRoot_.parent_path(), error)) {
            createdRoot_ = createdRoot_.parent_path();
        }
        std::filesystem::create_directories(folder_, error);
        if (error) {
            throw HostError("cannot create output folder " + shown + ": " + error.message());
        }
    }

    // mkdtemp also proves the folder is writable before any work starts.
    std::string pattern = (folder_ / ".cloth-host-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        const int why = errno;
        RemoveCreatedFolders();
        throw HostError("cannot write to output folder " + shown + ": " + std::strerror(why));
    }
    staging_ = pattern;
}

OutputFolder::~OutputFolder()
{
    if (!done_) {
        Abandon();
    }
}

std::filesystem::path OutputFolder::Stage(const std::string &name)
{
    names_.push_back(name);
    return staging_ / name;
}

void OutputFolder::Commit()
{
    for (const std::string &name : names_) {
        std::error_code error;
        std::filesystem::rename(staging_ / name, folder_ / name, error);
        if (error) {
            throw HostError("cannot move " + name + " into " + folder_.string() + ": " + error.message());
        }
    }
    std::error_code error;
    std::filesystem::remove_all(staging_, error);
    done_ = true;
}

void OutputFolder::Abandon() noexcept
{
    std::error_code error;
    std::filesystem::remove_all(staging_, error);
    RemoveCreatedFolders();
    done_ = true;
}

void OutputFolder::RemoveCreatedFolders() noexcept
{
    if (createdRoot_.empty()) {
        return;
    }
    // Only folders that are still empty, from the innermost out.
    std::error_code error;
    std::filesystem::path folder = Normalised(folder_);
    while (!folder.empty() && folder != folder.root_path()) {
        if (!std::filesystem::is_empty(folder, error) || error || !std::filesystem::remove(folder, error)) {
            return;
        }
        if (folder == createdRoot_) {
            return;
        }
        folder = folder.parent_path();
    }
}

} // namespace clothhost
