// SPDX-License-Identifier: MIT
// Running programs as a user does, for the tests of cloth-host: a separate
// process in a folder of its own, its output in files, its exit code; and
// reading back the pictures it leaves.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace hosttest {

struct Outcome {
    int ExitCode = -1; // -1 when the program did not exit normally
    std::string Out;
    std::string Err;
};

std::string ReadText(const std::filesystem::path &path);

// Starts a program (a full path) in folder with its output going to files there.
pid_t Start(const std::string &program, const std::vector<std::string> &args, const std::filesystem::path &folder);
// Waits for a started program and collects what it wrote.
Outcome Wait(pid_t pid, const std::filesystem::path &folder);
// Runs cloth-host in folder and waits for it.
Outcome RunHost(const std::vector<std::string> &args, const std::filesystem::path &folder);

std::set<std::string> FilesIn(const std::filesystem::path &folder);

// The text of the first element of html whose opening tag holds `opening`
// (such as id="cloth-wasm"), up to the next '<'; nothing if there is none.
std::optional<std::string> ElementText(const std::string &html, const std::string &opening);
// The bytes of RFC 4648 base64 text; nothing when it is not base64.
std::optional<std::vector<unsigned char>> FromBase64(const std::string &text);
// The state hash that cloth-host's summary gives after `steps` steps.
std::optional<std::string> PrintedHash(const std::string &summary, std::int64_t steps);
std::string Describe(const Outcome &outcome);

// A decoded PNG file: 0xRRGGBB per pixel, row after row.
struct Image {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels;
};
// Nothing when the file is not a PNG picture that cairo can read.
std::optional<Image> ReadPng(const std::filesystem::path &path);

} // namespace hosttest
