// SPDX-License-Identifier: MIT
// A list of pinned particles that replaces a scene's own (cloth-host
// --pins FILE), as the web view's "Save pins" writes it: one particle index
// per line, blank lines and '#' comments ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace clothhost {

// The particle indices of the text, each once, in the order first given.
// Throws HostError naming the file (name) and the line of the first entry
// that is not a whole number from 0 to particles - 1; scene says whose
// particles they are, for that message.
std::vector<std::int32_t> ParsePins(std::string_view text, std::size_t particles, const std::string &name,
                                    const std::string &scene);

// The same, read from a file; throws HostError when it cannot be read.
std::vector<std::int32_t> ReadPinsFile(const std::filesystem::path &path, std::size_t particles,
                                       const std::string &scene);

} // namespace clothhost
