// SPDX-License-Identifier: MIT
// cloth-host's output folder across runs, and modules it must refuse before
// the loader sees them.
#include "HostModule.h"
#include "HostProgramRun.h"
#include "TempFiles.h"

#include <cloth/ClothPlugin.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

using clothtest::TempFolder;
using hosttest::Describe;
using hosttest::FilesIn;
using hosttest::Outcome;
using hosttest::ReadText;
using hosttest::RunHost;

std::string MeshName(const std::string &scene, int step)
{
    std::ostringstream name;
    name << scene << '-' << std::setw(5) << std::setfill('0') << step << ".obj";
    return name.str();
}

std::set<std::string> Meshes(const std::string &scene, int steps, int every)
{
    std::set<std::string> names;
    for (int step = 0; step <= steps; step += every) {
        names.insert(MeshName(scene, step));
    }
    return names;
}

// A shorter run replaces a longer one's meshes of the same scene; another
// scene's files and the user's own stay.
TEST(HostOutput, ARunReplacesItsScenesEarlierOutput)
{
    const TempFolder folder;
    const fs::path out = folder.Path() / "out";
    for (const std::vector<std::string> &run : {std::vector<std::string>{"--scene", "sheet", "--steps", "900"},
                                                std::vector<std::string>{"--scene", "torus", "--steps", "300"}}) {
        std::vector<std::string> args = run;
        args.insert(args.end(), {"--size", "9x7", "--every", "100", "--out", "out"});
        if (run[1] == "torus") {
            args[5] = "25x10";
        }
        const Outcome outcome = RunHost(args, folder.Path());
        ASSERT_EQ(outcome.ExitCode, 0) << Describe(outcome);
    }
    const std::set<std::string> userFiles = {"sheet-notes.obj", "sheet-00700.txt", "sheet-0070.obj", "mine.obj"};
    for (const std::string &name : userFiles) {
        std::ofstream(out / name) << "the user's\n";
    }

    const Outcome outcome = RunHost(
        {"--scene", "sheet", "--size", "9x7", "--steps", "400", "--every", "100", "--out", "out"}, folder.Path());
    ASSERT_EQ(outcome.ExitCode, 0) << Describe(outcome);

    std::set<std::string> expected = userFiles;
    for (const char *scene : {"sheet", "torus"}) {
        for (const char *suffix : {".png", "-frames.png", ".html"}) {
            expected.insert(std::string(scene) + suffix);
        }
    }
    expected.merge(Meshes("sheet", 400, 100));
    expected.merge(Meshes("torus", 300, 100));
    EXPECT_EQ(FilesIn(out), expected);
    EXPECT_EQ(ReadText(out / "sheet-notes.obj"), "the user's\n");
}

// Only regular files of a mesh's name are earlier meshes: a folder or a link
// of such a name is the user's, and stays, as does what a link points to.
TEST(HostOutput, RemovingEarlierMeshesTakesOnlyRegularFiles)
{
    const TempFolder folder;
    const fs::path out = folder.Path() / "out";
    fs::create_directory(out);
    std::ofstream(folder.Path() / "target.obj") << "the user's\n";
    fs::create_directory(folder.Path() / "target");
    const struct {
        const char *Name;
        std::function<void(const fs::path &)> Make;
        bool Removed;
    } cases[] = {
        {"sheet-00700.obj", [](const fs::path &at) { std::ofstream(at) << "an earlier mesh\n"; }, true},
        {"sheet-00800.obj",
         [](const fs::path &at) {
             fs::create_directory(at);
             std::ofstream(at / "inside.txt") << "the user's\n";
         },
         false},
        {"sheet-00900.obj", [&](const fs::path &at) { fs::create_symlink(folder.Path() / "target.obj", at); }, false},
        {"sheet-01000.obj", [&](const fs::path &at) { fs::create_symlink(folder.Path() / "nowhere.obj", at); }, false},
        {"sheet-01100.obj", [&](const fs::path &at) { fs::create_directory_symlink(folder.Path() / "target", at); },
         false},
    };
    for (const auto &c : cases) {
        c.Make(out / c.Name);
    }
    const Outcome outcome = RunHost(
        {"--scene", "sheet", "--size", "5x4", "--steps", "200", "--every", "100", "--out", "out"}, folder.Path());
    ASSERT_EQ(outcome.ExitCode, 0) << Describe(outcome);
    for (const auto &c : cases) {
        EXPECT_EQ(fs::symlink_status(out / c.Name).type() == fs::file_type::not_found, c.Removed) << c.Name;
    }
    EXPECT_EQ(ReadText(out / "sheet-00800.obj" / "inside.txt"), "the user's\n");
    EXPECT_EQ(ReadText(folder.Path() / "target.obj"), "the user's\n");
    EXPECT_TRUE(fs::is_directory(folder.Path() / "target"));
}

// Every frame is written, the last step's too when the steps are not a
// multiple of --every, and every count agrees: the files, the summary, the
// page's frames and the contact sheet's.
TEST(HostOutput, EveryFrameIsWrittenAndCountedWhenTheStepsAreNotAMultiple)
{
    const struct {
        int Steps;
        int Every;
        std::vector<int> Frames; // their steps
    } cases[] = {
        {250, 100, {0, 100, 200, 250}}, {100, 100, {0, 100}}, {5, 100, {0, 5}}, {7, 3, {0, 3, 6, 7}}, {1, 1, {0, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.Steps) + " steps, every " + std::to_string(c.Every));
        const TempFolder folder;
        const Outcome outcome = RunHost({"--scene", "sheet", "--size", "5x4", "--steps", std::to_string(c.Steps),
                                         "--every", std::to_string(c.Every), "--out", "out"},
                                        folder.Path());
        ASSERT_EQ(outcome.ExitCode, 0) << Describe(outcome);
        const auto count = static_cast<int>(c.Frames.size());
        std::set<std::string> expected = {"sheet.png", "sheet-frames.png", "sheet.html"};
        std::ostringstream steps;
        for (const int step : c.Frames) {
            expected.insert(MeshName("sheet", step));
            steps << R"(class="cloth-frame" data-step=")" << step << '"';
        }
        EXPECT_EQ(FilesIn(folder.Path() / "out"), expected);
        std::ostringstream summary;
        summary << "meshes     " << count << " OBJ files, out/sheet-00000.obj ... out/" << MeshName("sheet", c.Steps);
        EXPECT_NE(outcome.Out.find(summary.str()), std::string::npos) << summary.str() << "\n" << outcome.Out;
        EXPECT_NE(outcome.Out.find("(" + std::to_string(count) + " frames over time)"), std::string::npos)
            << outcome.Out;
        EXPECT_NE(outcome.Out.find("sheet.html (" + std::to_string(count) + " frames, "), std::string::npos)
            << outcome.Out;
        // The page's frames, in order.
        const std::string page = ReadText(folder.Path() / "out" / "sheet.html");
        std::ostringstream found;
        const std::string mark = R"(class="cloth-frame" data-step=")";
        for (std::size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + 1)) {
            found << page.substr(at, page.find('"', at + mark.size()) + 1 - at);
        }
        EXPECT_EQ(found.str(), steps.str());
        const std::optional<hosttest::Image> sheet = hosttest::ReadPng(folder.Path() / "out" / "sheet-frames.png");
        ASSERT_TRUE(sheet.has_value());
        EXPECT_EQ(sheet->Width, 320 * std::min(count, 4));
        EXPECT_EQ(sheet->Height, 36 + (240 * ((count + 3) / 4)));
    }
}

// A staging folder that a killed run left behind is removed by the next run
// into the folder, which says so. A live run's stays: its lock shows it is
// in use. So does everything that is not recognisably a staging folder: a
// link, a file, a folder of another name, or one holding what no run
// stages; nothing a link points to is touched.
TEST(HostOutput, TheNextRunRemovesStagingFoldersOfRunsThatEnded)
{
    const TempFolder folder;
    const fs::path out = folder.Path() / "out";
    fs::create_directory(out);
    std::ofstream(folder.Path() / "outside.txt") << "the user's\n";
    fs::create_directory(folder.Path() / "elsewhere");
    std::ofstream(folder.Path() / "elsewhere" / "kept.obj") << "the user's\n";

    // A run killed outright while it steps, its page already staged.
    const pid_t killed =
        hosttest::Start(CLOTH_HOST_PROGRAM,
                        {"--size", "9x7", "--steps", "100000000", "--every", "1000000", "--out", "out"}, folder.Path());
    fs::path left;
    for (int tries = 0; tries < 20000 && left.empty(); ++tries) {
        for (const fs::directory_entry &entry : fs::directory_iterator(out)) {
            if (entry.path().filename().string().starts_with(".cloth-host-") &&
                fs::exists(entry.path() / "sheet.html")) {
                left = entry.path();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(killed, SIGKILL);
    hosttest::Wait(killed, folder.Path());
    ASSERT_FALSE(left.empty()) << "the run staged nothing";
    ASSERT_TRUE(fs::exists(left / "sheet.html"));

    // A staging folder in use: its lock held here, as a live run holds it.
    fs::create_directory(out / ".cloth-host-live01");
    std::ofstream(out / ".cloth-host-live01" / "sheet.html") << "being written\n";
    const int held = open((out / ".cloth-host-live01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

    const struct {
        const char *Name;
        std::function<void(const fs::path &)> Make;
        bool Removed;
        const char *Said; // on standard error, after "cloth-host: "; nullptr: nothing
    } cases[] = {
        // What an earlier version left: no run locks it.
        {".cloth-host-old123",
         [](const fs::path &at) {
             fs::create_directory(at);
             std::ofstream(at / "sheet-00000.obj") << "v 0 0 0\n";
             std::ofstream(at / "sheet.html") << "<html>\n";
         },
         true, "removed out/.cloth-host-old123 (2 files, "},
        {".cloth-host-live01", [](const fs::path &) {}, false,
         "note: out/.cloth-host-live01 belongs to another cloth-host run that is writing into the same folder now"},
        {".cloth-host-link01",
         [&](const fs::path &at) { fs::create_directory_symlink(folder.Path() / "elsewhere", at); }, false, nullptr},
        {".cloth-host-file01", [](const fs::path &at) { std::ofstream(at) << "the user's\n"; }, false, nullptr},
        {".cloth-host-keep", [](const fs::path &at) { fs::create_directory(at); }, false, nullptr},
        {".cloth-host-toolong", [](const fs::path &at) { fs::create_directory(at); }, false, nullptr},
        {".cloth-host-sub001",
         [](const fs::path &at) {
             fs::create_directories(at / "sub");
             std::ofstream(at / "sheet.html") << "<html>\n";
         },
         false, "note: left alone out/.cloth-host-sub001: it holds sub, which is not a file cloth-host writes"},
        {".cloth-host-lnk002",
         [&](const fs::path &at) {
             fs::create_directory(at);
             fs::create_symlink(folder.Path() / "outside.txt", at / "sheet.png");
         },
         false, "note: left alone out/.cloth-host-lnk002: it holds sheet.png, which is not a file"},
    };
    for (const auto &c : cases) {
        c.Make(out / c.Name);
    }

    const Outcome outcome = RunHost({"--size", "5x4", "--steps", "10", "--out", "out"}, folder.Path());
    close(held);
    ASSERT_EQ(outcome.ExitCode, 0) << Describe(outcome);
    const std::string leftName = left.filename().string();
    EXPECT_NE(outcome.Err.find("cloth-host: removed out/" + leftName + " ("), std::string::npos) << outcome.Err;
    EXPECT_NE(outcome.Err.find("the staging folder of an earlier run that ended before it finished"), std::string::npos)
        << outcome.Err;
    EXPECT_FALSE(fs::exists(left));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(fs::symlink_status(out / c.Name).type() == fs::file_type::not_found, c.Removed);
        if (c.Said != nullptr) {
            EXPECT_NE(outcome.Err.find(std::string("cloth-host: ") + c.Said), std::string::npos) << outcome.Err;
        } else {
            EXPECT_EQ(outcome.Err.find(c.Name), std::string::npos) << outcome.Err;
        }
    }
    // Nothing a link points to, nor anything inside what stays, was touched.
    EXPECT_EQ(ReadText(folder.Path() / "outside.txt"), "the user's\n");
    EXPECT_EQ(ReadText(folder.Path() / "elsewhere" / "kept.obj"), "the user's\n");
    EXPECT_EQ(ReadText(out / ".cloth-host-live01" / "sheet.html"), "being written\n");
    EXPECT_TRUE(fs::is_directory(out / ".cloth-host-sub001" / "sub"));
    // The run's own staging folder is gone too.
    for (const std::string &name : FilesIn(out)) {
        if (name.starts_with(".cloth-host-")) {
            EXPECT_TRUE(std::ranges::any_of(cases, [&](const auto &c) { return name == c.Name && !c.Removed; }))
                << name;
        }
    }
}

// The "v", "vt", "vn" and "f" lines of an OBJ file, as three numbers each
// (vt: two), and the faces' vertices.
struct Attributes {
    std::vector<std::array<double, 3>> Points;
    std::vector<std::array<double, 3>> TexCoords;
    std::vector<std::array<double, 3>> Normals;
    std::vector<std::string> NormalLines;
    std::vector<std::array<std::size_t, 4>> Faces; // 0-based vertices
    std::string Header;                            // the comment lines
    std::size_t Vertices = 0;
};

Attributes ReadAttributes(const fs::path &path)
{
    Attributes read;
    std::istringstream text(ReadText(path));
    std::string line;
    while (std::getline(text, line)) {
        std::istringstream words(line);
        std::string key;
        std::array<double, 3> values{};
        if (line.starts_with("f ")) {
            std::array<std::size_t, 4> face{};
            words >> key;
            for (std::size_t &corner : face) {
                std::string text;
                words >> text;
                corner = std::stoul(text) - 1;
            }
            read.Faces.push_back(face);
            continue;
        }
        if (line.starts_with("#")) {
            read.Header += line + "\n";
            continue;
        }
        words >> key >> values[0] >> values[1];
        if (key == "v") {
            ++read.Vertices;
            words >> values[2];
            read.Points.push_back(values);
        } else if (key == "vt") {
            read.TexCoords.push_back(values);
        } else if (key == "vn") {
            words >> values[2];
            read.Normals.push_back(values);
            read.NormalLines.push_back(line);
        }
    }
    return read;
}

// Every vertex has its texture coordinate (i, j over the grid) and a unit
// normal: straight up or down on the level sheet at the start, the same on
// both sides of the cylinder's seam (column 12 repeats column 0: vertex 84 + j).
TEST(HostOutput, MeshesCarryTextureCoordinatesAndNormals)
{
    const TempFolder folder;
    for (const char *scene : {"sheet", "cylinder"}) {
        const Outcome outcome = RunHost(
            {"--scene", scene, "--size", "13x7", "--steps", "200", "--every", "200", "--out", "out"}, folder.Path());
        ASSERT_EQ(outcome.ExitCode, 0) << Describe(outcome);
    }
    for (const char *scene : {"sheet", "cylinder"}) {
        for (const char *step : {"00000", "00200"}) {
            const fs::path file = folder.Path() / "out" / (std::string(scene) + "-" + step + ".obj");
            const Attributes read = ReadAttributes(file);
            ASSERT_EQ(read.Vertices, 13U * 7U) << file;
            ASSERT_EQ(read.TexCoords.size(), read.Vertices) << file;
            ASSERT_EQ(read.Normals.size(), read.Vertices) << file;
            for (std::size_t v = 0; v < read.Vertices; ++v) {
                const std::size_t i = v / 7;
                const std::size_t j = v % 7;
                EXPECT_NEAR(read.TexCoords[v][0], static_cast<double>(i) / 12.0, 1e-6) << file << " vt " << v;
                EXPECT_NEAR(read.TexCoords[v][1], static_cast<double>(j) / 6.0, 1e-6) << file << " vt " << v;
                const auto &n = read.Normals[v];
                EXPECT_NEAR((n[0] * n[0]) + (n[1] * n[1]) + (n[2] * n[2]), 1.0, 1e-5) << file << " vn " << v;
                if (std::string(scene) == "sheet" && std::string(step) == "00000") {
                    EXPECT_NEAR(std::abs(n[2]), 1.0, 1e-6) << file << " vn " << v;
                }
            }
            if (std::string(scene) == "cylinder") {
                for (std::size_t j = 0; j < 7; ++j) {
                    EXPECT_EQ(read.NormalLines[j], read.NormalLines[std::size_t{84} + j]) << file << " seam, j " << j;
                }
            }
        }
    }
}

// Each vertex normal points to the side from which the faces around it run
// counter-clockwise, as an importer takes the faces' winding: upwards on
// the level sheet at the start; points a seam or pole repeats share one.
// --up y turns points and normals alike.
TEST(HostOutput, NormalsPointToTheSideTheFacesWindingGives)
{
    const struct {
        const char *Scene;
        const char *Size;
        const char *Up;
    } cases[] = {
        {"sheet", "9x7", "z"},   {"sheet", "9x7", "y"},  {"cylinder", "13x6", "z"},
        {"sphere", "13x9", "z"}, {"torus", "17x8", "y"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.Scene) + ", up " + c.Up);
        const TempFolder folder;
        const Outcome outcome = RunHost(
            {"--scene", c.Scene, "--size", c.Size, "--steps", "300", "--every", "300", "--up", c.Up, "--out", "out"},
            folder.Path());
        ASSERT_EQ(outcome.ExitCode, 0) << Describe(outcome);
        for (const char *step : {"00000", "00300"}) {
            const Attributes read =
                ReadAttributes(folder.Path() / "out" / (std::string(c.Scene) + "-" + step + ".obj"));
            ASSERT_EQ(read.Normals.size(), read.Vertices);
            EXPECT_NE(read.Header.find(std::string(c.Up) == "y" ? "Y is up: (x, y, z) of the simulation is (x, z, -y)"
                                                                : "Z is up."),
                      std::string::npos)
                << read.Header;
            // The face's own normal by Newell's method, against each corner's.
            std::size_t agree = 0;
            std::size_t pairs = 0;
            for (const auto &face : read.Faces) {
                std::array<double, 3> n{};
                for (std::size_t k = 0; k < 4; ++k) {
                    const auto &p = read.Points[face[k]];
                    const auto &q = read.Points[face[(k + 1) % 4]];
                    n[0] += (p[1] - q[1]) * (p[2] + q[2]);
                    n[1] += (p[2] - q[2]) * (p[0] + q[0]);
                    n[2] += (p[0] - q[0]) * (p[1] + q[1]);
                }
                for (const std::size_t corner : face) {
                    const auto &vn = read.Normals[corner];
                    agree += (vn[0] * n[0]) + (vn[1] * n[1]) + (vn[2] * n[2]) > 0.0 ? 1 : 0;
                    ++pairs;
                }
            }
            // At the start every corner agrees; a folding cloth may turn a
            // few vertices against a face beside a crease.
            if (std::string(step) == "00000") {
                EXPECT_EQ(agree, pairs);
            } else {
                EXPECT_GE(static_cast<double>(agree), 0.95 * static_cast<double>(pairs));
            }
            // Points that a seam or a pole repeats share one normal, so
            // the surface shades smoothly across them, in the pictures too.
            std::map<std::array<double, 3>, std::string> normalAt;
            std::size_t repeated = 0;
            for (std::size_t v = 0; v < read.Vertices; ++v) {
                const auto [at, fresh] = normalAt.try_emplace(read.Points[v], read.NormalLines[v]);
                repeated += fresh ? 0 : 1;
                EXPECT_EQ(read.NormalLines[v], at->second) << "vertex " << v;
            }
            EXPECT_EQ(repeated > 0, std::string(c.Scene) != "sheet");
            if (std::string(c.Scene) == "sheet" && std::string(step) == "00000") {
                const std::string up = std::string(c.Up) == "y" ? "vn 0 1 -0" : "vn 0 0 1";
                for (const std::string &line : read.NormalLines) {
                    EXPECT_EQ(line, up);
                }
                // The level sheet lies at height 0 and reaches from its
                // pinned edge along -y: along +z once Y is up.
                const bool yUp = std::string(c.Up) == "y";
                for (const auto &p : read.Points) {
                    EXPECT_EQ(p[yUp ? 1 : 2], 0.0);
                    EXPECT_LE(yUp ? -p[2] : p[1], 0.0);
                }
            }
        }
    }
}

// A run whose files would pass the output budget is refused before it
// starts, at once and with nothing written, unless --max-output raises it.
TEST(HostOutput, ARunPastTheOutputBudgetIsRefusedUnlessRaised)
{
    const TempFolder folder;
    const Outcome huge =
        RunHost({"--size", "1025x257", "--steps", "100000000", "--every", "1", "--out", "huge"}, folder.Path());
    EXPECT_EQ(huge.ExitCode, 1) << Describe(huge);
    // Refused before the first step: no progress was reported.
    EXPECT_EQ(huge.Err.find(" of 100000000 steps"), std::string::npos) << Describe(huge);
    EXPECT_NE(huge.Err.find("more than the 2.0 GB allowed"), std::string::npos) << Describe(huge);
    EXPECT_NE(huge.Err.find("--max-output"), std::string::npos) << Describe(huge);

    // The default sheet writes about 3 MB.
    const Outcome small = RunHost({"--max-output", "1", "--out", "small"}, folder.Path());
    EXPECT_EQ(small.ExitCode, 1) << Describe(small);
    EXPECT_NE(small.Err.find("more than the 1 MB allowed"), std::string::npos) << Describe(small);
    EXPECT_TRUE(FilesIn(folder.Path()).empty());

    const Outcome raised = RunHost({"--max-output", "10", "--out", "raised"}, folder.Path());
    ASSERT_EQ(raised.ExitCode, 0) << Describe(raised);
    std::uintmax_t written = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder.Path() / "raised")) {
        written += entry.file_size();
    }
    EXPECT_GT(written, 1'000'000U);
    EXPECT_LT(written, 10'000'000U);
}

// The summary's state hash is FNV-1a 64 over Pos then Vel of every particle
// after the last step: here computed anew from the exact state the page
// keeps of its last frame. The page also holds the scene's exact start and
// the settings record as used, --method included. Without a WebAssembly
// module cloth-host says so once and writes a page without live mode.
TEST(HostOutput, StateHashAndThePagesLiveData)
{
    TempFolder folder;
    // The page embeds the module without running it: a stand-in will do.
    const fs::path standIn = folder.Write("StandIn.wasm", std::string("\0asm\1\0\0\0", 8));
    const struct {
        const char *Method;
        std::int32_t Value;
    } methods[] = {{"rk4", 2}, {"euler", 0}};
    for (const auto &method : methods) {
        SCOPED_TRACE(method.Method);
        const Outcome run = RunHost(
            {"--steps", "60", "--every", "30", "--method", method.Method, "--wasm", standIn.string(), "--out", "live"},
            folder.Path());
        ASSERT_EQ(run.ExitCode, 0) << Describe(run);
        EXPECT_EQ(run.Err.find("live mode"), std::string::npos) << run.Err;
        const std::optional<std::string> printed = hosttest::PrintedHash(run.Out, 60);
        ASSERT_TRUE(printed.has_value()) << run.Out;
        const std::string page = ReadText(folder.Path() / "live" / "sheet.html");
        const auto state =
            hosttest::FromBase64(hosttest::ElementText(page, R"(class="cloth-state" data-step="60")").value_or("?"));
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->size(), std::size_t{825} * 48);
        std::uint64_t hash = 0xcbf29ce484222325U;
        for (const unsigned char byte : *state) {
            hash = (hash ^ byte) * 0x100000001b3U;
        }
        std::ostringstream text;
        text << std::hex << std::setw(16) << std::setfill('0') << hash;
        EXPECT_EQ(*printed, text.str());

        // The start is the frame of step 0, at rest; the settings as used.
        const auto start = hosttest::FromBase64(hosttest::ElementText(page, R"(id="cloth-start-state")").value_or("?"));
        EXPECT_EQ(start, hosttest::FromBase64(
                             hosttest::ElementText(page, R"(class="cloth-state" data-step="0")").value_or("?")));
        const auto settings = hosttest::FromBase64(hosttest::ElementText(page, R"(id="cloth-settings")").value_or("?"));
        ASSERT_TRUE(settings.has_value() && settings->size() == 32);
        ClothSettings record{};
        std::memcpy(&record, settings->data(), sizeof record);
        EXPECT_EQ(record.K0, 5.0);
        EXPECT_EQ(record.K1, 0.05);
        EXPECT_EQ(record.C, 0.5);
        EXPECT_EQ(record.T0, 500);
        EXPECT_EQ(record.Method, method.Value);
        EXPECT_EQ(hosttest::FromBase64(hosttest::ElementText(page, R"(id="cloth-wasm")").value_or("?")),
                  std::vector<unsigned char>({0, 'a', 's', 'm', 1, 0, 0, 0}));
    }

    const fs::path notWasm = folder.Write("Text.wasm", "not a module");
    for (const auto &[path, why] :
         {std::pair<std::string, std::string>{"Missing.wasm", "does not exist"},
          std::pair<std::string, std::string>{folder.Path().string(), "is a folder, not the module's file"},
          std::pair<std::string, std::string>{notWasm.string(), "is not a WebAssembly module"}}) {
        const Outcome run = RunHost({"--steps", "5", "--wasm", path, "--out", "plain"}, folder.Path());
        ASSERT_EQ(run.ExitCode, 0) << Describe(run);
        const std::string note = "cloth-host: note: ";
        const std::size_t at = run.Err.find(note);
        std::string expected = note;
        expected.append(path).append(" ").append(why).append(", so the page has no live mode");
        EXPECT_NE(run.Err.find(expected), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find(note, at + 1), std::string::npos) << "said more than once\n" << run.Err;
        EXPECT_NE(run.Out.find("no live mode"), std::string::npos) << run.Out;
        EXPECT_TRUE(hosttest::PrintedHash(run.Out, 5).has_value()) << run.Out;
        const std::string page = ReadText(folder.Path() / "plain" / "sheet.html");
        EXPECT_EQ(page.find(R"(id="cloth-wasm")"), std::string::npos);
        EXPECT_EQ(page.find(R"(class="cloth-state")"), std::string::npos);
        EXPECT_NE(page.find(R"(class="cloth-frame")"), std::string::npos);
        EXPECT_NE(page.find(R"("live":false)"), std::string::npos);
    }
}

// Copies of the real module cut short: a message and exit code 1, never a
// crash, and no output folder.
TEST(HostOutput, ATruncatedModuleIsNamedIncomplete)
{
    std::ifstream in(clothtest::HostModule::DefaultPath(), std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 4096U);
    TempFolder folder;
    for (const std::size_t length : {std::size_t{10}, std::size_t{2000}, whole.size() / 2, whole.size() - 1}) {
        const fs::path module = folder.Write("Cut.kzm", whole.substr(0, length));
        const Outcome outcome = RunHost({"--module", module.string(), "--steps", "5", "--out", "out"}, folder.Path());
        EXPECT_EQ(outcome.ExitCode, 1) << length << " bytes\n" << Describe(outcome);
        EXPECT_NE(outcome.Err.find("is incomplete"), std::string::npos) << Describe(outcome);
        EXPECT_FALSE(fs::exists(folder.Path() / "out"));
        fs::remove(module);
    }
}

} // namespace
