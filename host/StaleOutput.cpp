// SPDX-License-Identifier: MIT
#include "StaleOutput.h"

#include <algorithm>
#include <system_error>

namespace clothhost {

bool IsSceneMesh(const std::string &scene, const std::string &name)
{
    // With scene "sheet", "sheet-00100.obj" has 15 characters and passes; "sheet-100.obj" has 13,
    // fewer than the 6 + 5 + 4 needed, and is refused.
    constexpr std::size_t MinDigits = 5;
    const std::string prefix = scene + "-";
    const std::string suffix = ".obj";
    // Testing the length first also keeps the prefix and suffix from overlapping, so first never
    // lies past last below.
    if (name.size() < prefix.size() + MinDigits + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return false;
    }
    const auto first = name.begin() + static_cast<std::ptrdiff_t>(prefix.size());
    const auto last = name.end() - static_cast<std::ptrdiff_t>(suffix.size());
    // Any sign, blank or letter between prefix and suffix refuses the name.
    return std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> RemoveEarlierMeshes(const std::filesystem::path &folder, const std::string &scene,
                                             const std::vector<std::string> &written)
{
    std::vector<std::string> problems;
    std::error_code error;
    std::vector<std::filesystem::path> stale;
    // A failed listing ends the loop, but the names found before it are still removed. Removal
    // waits until the listing is done, so the folder does not change under the iterator.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // The entry itself, never what a link points to: a folder or a link
        // that bears a mesh's name is not a mesh this program wrote.
        std::error_code kindError;
        if (IsSceneMesh(scene, name) &&
            entry->symlink_status(kindError).type() == std::filesystem::file_type::regular &&
            std::find(written.begin(), written.end(), name) == written.end()) {
            stale.push_back(entry->path());
        }
    }
    if (error) {
        problems.push_back("cannot list " + folder.string() + ": " + error.message());
    }
    for (const std::filesystem::path &path : stale) {
        std::error_code removeError;
        std::filesystem::remove(path, removeError);
        // A file that cannot be removed is reported, and the others are still tried.
        if (removeError) {
            problems.push_back("cannot remove the earlier " + path.string() + ": " + removeError.message());
        }
    }
    return problems;
}

} // namespace clothhost
