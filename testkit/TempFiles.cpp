// SPDX-License-Identifier: MIT
#include "TempFiles.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace clothtest {

namespace {

unsigned long ProcessId()
{
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

} // namespace

TempFolder::TempFolder()
{
    static std::atomic<unsigned> serial{0};
    const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string name = "cloth-test-" + std::to_string(ProcessId()) + "-" + std::to_string(serial++) + "-" +
                             std::to_string(static_cast<unsigned long long>(tick));
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::Write(std::string_view bytes)
{
    // A new name for every file: the Windows reader caches files by name.
    return Write("settings" + std::to_string(files_++) + ".ini", bytes);
}

std::filesystem::path TempFolder::Write(const std::filesystem::path &name, std::string_view bytes)
{
    std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return file;
}

std::u16string HostPath(const std::filesystem::path &path)
{
    return path.u16string();
}

std::string Utf16File(std::u16string_view text, bool bigEndian)
{
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const auto high = static_cast<char>(unit >> 8);
        const auto low = static_cast<char>(unit & 0xFF);
        bytes.push_back(bigEndian ? high : low);
        bytes.push_back(bigEndian ? low : high);
    }
    return bytes;
}

std::string Utf8BomFile(std::string_view text)
{
    return "\xEF\xBB\xBF" + std::string(text);
}

std::string Printable(std::u16string_view text)
{
    std::string out;
    for (const char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F && unit != u'\\') {
            out.push_back(static_cast<char>(unit));
        } else {
            constexpr char Hex[] = "0123456789ABCDEF";
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) {
                out.push_back(Hex[(unit >> shift) & 0xF]);
            }
        }
    }
    return out;
}

} // namespace clothtest
