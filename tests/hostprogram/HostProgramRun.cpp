// SPDX-License-Identifier: MIT
#include "HostProgramRun.h"

#include <cairo.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace hosttest {

namespace fs = std::filesystem;

// Reads the whole file as bytes; if it cannot be opened, nothing is streamed and the result is an
// empty string.
std::string ReadText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Forks without waiting: the child runs the program in folder with stdout and stderr sent to
// .stdout and .stderr there, and the parent returns the pid. Wait with the same folder must follow
// to collect those files and reap the child.
pid_t Start(const std::string &program, const std::vector<std::string> &args, const fs::path &folder)
{
    const fs::path out = folder / ".stdout";
    const fs::path err = folder / ".stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) {
            // Exit code 126 marks a failure while setting up the child, and 127 marks a failed
            // execv, so either shows up as the run's exit code.
            _exit(126);
        }
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) {
            _exit(126);
        }
        // execv takes non-const char pointers, so the strings' buffers are passed as they are;
        // argv[0] is the program path and the list must end with nullptr.
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &arg : args) {
            argv.push_back(const_cast<char *>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

Outcome Wait(pid_t pid, const fs::path &folder)
{
    Outcome outcome;
    int status = 0;
    // Retries only when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, such as the SIGKILL in the staging test, reports -1.
    outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.Out = ReadText(folder / ".stdout");
    outcome.Err = ReadText(folder / ".stderr");
    // The capture files are removed so that listings of the folder, such as the check that a
    // refused run wrote nothing, do not see them.
    fs::remove(folder / ".stdout");
    fs::remove(folder / ".stderr");
    return outcome;
}

Outcome RunHost(const std::vector<std::string> &args, const fs::path &folder)
{
    return Wait(Start(CLOTH_HOST_PROGRAM, args, folder), folder);
}

std::set<std::string> FilesIn(const fs::path &folder)
{
    std::set<std::string> names;
    std::error_code error;
    // The error_code overload makes a missing folder give an empty set instead of throwing.
    for (const auto &entry : fs::directory_iterator(folder, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Finds opening, then the first '>' after it, and returns the text up to the next '<'. For
// example, opening class="x" in <p class="x">abc</p> gives abc. A missing opening makes both finds
// npos, which the check catches.
std::optional<std::string> ElementText(const std::string &html, const std::string &opening)
{
    const std::size_t at = html.find(opening);
    const std::size_t start = html.find('>', at);
    if (at == std::string::npos || start == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t end = html.find('<', start);
    return html.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// Each group of four characters gives 24 bits, six per character, emitted as 3 bytes from shifts
// 16, 8 and 0, less one per '='. A '=' is accepted only in the last group at position 2 or 3, and
// any character after it is rejected. An empty text gives an empty vector.
std::optional<std::vector<unsigned char>> FromBase64(const std::string &text)
{
    static const std::string Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<unsigned char> bytes;
    for (std::size_t k = 0; k < text.size(); k += 4) {
        std::uint32_t group = 0;
        int padding = 0;
        for (std::size_t n = 0; n < 4; ++n) {
            const char c = text[k + n];
            const std::size_t value = Alphabet.find(c);
            if (c == '=' && k + 4 == text.size() && n >= 2) {
                ++padding;
            } else if (value == std::string::npos || padding > 0) {
                return std::nullopt;
            }
            // A '=' adds six zero bits, which the shortened byte loop then drops.
            group = (group << 6) | (value == std::string::npos ? 0U : static_cast<std::uint32_t>(value));
        }
        for (int n = 0; n < 3 - padding; ++n) {
            bytes.push_back(static_cast<unsigned char>(group >> (16 - (8 * n))));
        }
    }
    return bytes;
}

std::optional<std::string> PrintedHash(const std::string &summary, std::int64_t steps)
{
    const std::string key = "state hash after " + std::to_string(steps) + " steps: ";
    const std::size_t at = summary.find(key);
    // Requires all 16 hash characters to follow the key, and only lowercase hex digits.
    if (at == std::string::npos || at + key.size() + 16 > summary.size()) {
        return std::nullopt;
    }
    const std::string hash = summary.substr(at + key.size(), 16);
    if (hash.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return std::nullopt;
    }
    return hash;
}

std::string Describe(const Outcome &outcome)
{
    return "exit " + std::to_string(outcome.ExitCode) + "\n--- stdout\n" + outcome.Out + "--- stderr\n" + outcome.Err;
}

std::optional<Image> ReadPng(const fs::path &path)
{
    cairo_surface_t *surface = cairo_image_surface_create_from_png(path.c_str());
    std::optional<Image> image;
    // Cairo returns an error surface rather than null on failure, so the status decides, and the
    // surface is destroyed either way.
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        image.emplace();
        image->Width = cairo_image_surface_get_width(surface);
        image->Height = cairo_image_surface_get_height(surface);
        cairo_surface_flush(surface);
        const unsigned char *data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        image->Pixels.reserve(static_cast<std::size_t>(image->Width) * static_cast<std::size_t>(image->Height));
        for (int y = 0; y < image->Height; ++y) {
            // Rows are addressed by stride, which may exceed the width times four. Each pixel
            // keeps the low 24 bits of its native 32-bit value, dropping the top byte.
            const auto *row = reinterpret_cast<const std::uint32_t *>(data + (static_cast<std::ptrdiff_t>(y) * stride));
            for (int x = 0; x < image->Width; ++x) {
                image->Pixels.push_back(row[x] & 0xFFFFFFU);
            }
        }
    }
    cairo_surface_destroy(surface);
    return image;
}

} // namespace hosttest
