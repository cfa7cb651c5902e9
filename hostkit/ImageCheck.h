// SPDX-License-Identifier: MIT
// Whether a file holds a whole ELF or PE image before the loader maps it: a
// truncated module would otherwise be mapped past the file's end and fault
// on first use instead of failing to load.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace hostkit {

// What is wrong with the image in bytes (a file's whole content), or empty if
// its headers, tables and segments (ELF) or sections (PE) all lie within
// it. Files that are neither ELF nor PE are left to the loader: empty.
[[nodiscard]] std::string ImageProblem(std::span<const unsigned char> bytes);

// ImageProblem of the file at path (UTF-8); empty as well if the file cannot
// be read, which the loader then reports.
[[nodiscard]] std::string FileImageProblem(const std::string &path);

} // namespace hostkit
