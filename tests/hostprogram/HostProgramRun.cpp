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

std::string ReadText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t Start(const std::string &program, const std::vector<std::string> &args, const fs::path &folder)
{
    const fs::path out = folder / ".stdout";
    const fs::path err = folder / ".stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) {
            _exit(126);
        }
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
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.Out = ReadText(folder / ".stdout");
    outcome.Err = ReadText(folder / ".stderr");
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
    for (const auto &entry : fs::directory_iterator(folder, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string Describe(const Outcome &outcome)
{
    return "exit " + std::to_string(outcome.ExitCode) + "\n--- stdout\n" + outcome.Out + "--- stderr\n" + outcome.Err;
}

std::optional<Image> ReadPng(const fs::path &path)
{
    cairo_surface_t *surface = cairo_image_surface_create_from_png(path.c_str());
    std::optional<Image> image;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        image.emplace();
        image->Width = cairo_image_surface_get_width(surface);
        image->Height = cairo_image_surface_get_height(surface);
        cairo_surface_flush(surface);
        const unsigned char *data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        image->Pixels.reserve(static_cast<std::size_t>(image->Width) * static_cast<std::size_t>(image->Height));
        for (int y = 0; y < image->Height; ++y) {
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
