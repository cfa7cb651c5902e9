// SPDX-License-Identifier: MIT
// A run replaces all of its scene's earlier output: meshes of frames that
// this run did not write (an earlier, longer run's) are removed once its own
// files are in place. Other scenes' files and the user's own stay.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace clothhost {

// Whether name is one of a run's meshes of scene: "<scene>-<digits>.obj",
// at least five digits.
[[nodiscard]] bool IsSceneMesh(const std::string &scene, const std::string &name);

// Removes from folder the meshes of scene that are not among written, regular
// files only (never a folder or a link of such a name); returns a message per
// file that could not be removed.
std::vector<std::string> RemoveEarlierMeshes(const std::filesystem::path &folder, const std::string &scene,
                                             const std::vector<std::string> &written);

} // namespace clothhost
