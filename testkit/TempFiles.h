// SPDX-License-Identifier: MIT
// Files for tests: a folder of its own under the system's temporary folder,
// removed with everything in it when the test is done, and the encodings in
// which a host's settings files and paths come.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace clothtest {

class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    ~TempFolder();

    // Writes the bytes to a new file of the folder and returns its path.
    std::filesystem::path Write(std::string_view bytes);
    // The same under a name of the caller's choice.
    std::filesystem::path Write(const std::filesystem::path &name, std::string_view bytes);

    [[nodiscard]] const std::filesystem::path &Path() const { return path_; }

private:
    std::filesystem::path path_;
    std::size_t files_ = 0;
};

// A path as the UTF-16 text that a host hands over.
std::u16string HostPath(const std::filesystem::path &path);

// File bytes: UTF-16 with its byte-order mark, little- or big-endian.
std::string Utf16File(std::u16string_view text, bool bigEndian = false);
// File bytes: UTF-8 with its byte-order mark.
std::string Utf8BomFile(std::string_view text);

// Readable form of a UTF-16 text for failure messages: printable ASCII as is,
// everything else as \uXXXX.
std::string Printable(std::u16string_view text);

} // namespace clothtest
