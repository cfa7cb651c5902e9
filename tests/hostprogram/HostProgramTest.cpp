// SPDX-License-Identifier: MIT
// cloth-host as a user runs it: a separate process with arguments, files in
// a folder, messages and an exit code. Its OBJ files are read back by assimp
// and by a plain parser, its PNG files by cairo's PNG reader.
#include "HostProgramRun.h"
#include "TempFiles.h"

#include <cloth/ClothPlugin.h>
#include <cloth/ClothVersion.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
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
using hosttest::Start;
using hosttest::Wait;

// ---- Reading the output back -----------------------------------------------

struct ObjMesh {
    std::vector<std::string> VertexLines; // "x y z" as written, one per vertex
    std::vector<std::array<double, 3>> Vertices;
    std::size_t Quads = 0;
    std::vector<std::uint32_t> QuadCorners; // four 0-based vertices per quad
    bool FacesInRange = true;
    bool CornersSameIndex = true;
};

ObjMesh ParseObj(const fs::path &path)
{
    ObjMesh mesh;
    std::istringstream text(ReadText(path));
    std::string line;
    while (std::getline(text, line)) {
        if (line.rfind("v ", 0) == 0) {
            mesh.VertexLines.push_back(line.substr(2));
            std::istringstream values(line.substr(2));
            std::array<double, 3> v{};
            values >> v[0] >> v[1] >> v[2];
            mesh.Vertices.push_back(v);
        } else if (line.rfind("f ", 0) == 0) {
            // Each corner is v/vt/vn, all three the grid point's number.
            std::istringstream indices(line.substr(2));
            std::vector<long long> corners;
            std::string corner;
            while (indices >> corner) {
                const long long index = std::stoll(corner);
                std::string same = std::to_string(index);
                same += '/';
                same += std::to_string(index);
                same += '/';
                same += std::to_string(index);
                mesh.CornersSameIndex = mesh.CornersSameIndex && corner == same;
                corners.push_back(index);
            }
            mesh.Quads += corners.size() == 4 ? 1 : 0;
            for (const long long corner : corners) {
                mesh.QuadCorners.push_back(static_cast<std::uint32_t>(corner - 1));
            }
            for (const long long corner : corners) {
                mesh.FacesInRange =
                    mesh.FacesInRange && corner >= 1 && corner <= static_cast<long long>(mesh.Vertices.size());
            }
        }
    }
    return mesh;
}

// assimp's own counts for a file, from a raw import (no post-processing):
// it keeps every face and gives each face corner its own vertex.
struct AssimpCounts {
    bool Loaded = false;
    long long Vertices = -1;
    long long Faces = -1;
    std::string Report;
};

AssimpCounts AssimpInfo(const fs::path &file, const fs::path &folder)
{
    AssimpCounts counts;
    const Outcome outcome = Wait(Start(CLOTH_ASSIMP_PROGRAM, {"info", file.string(), "-r"}, folder), folder);
    counts.Report = outcome.Out + outcome.Err;
    counts.Loaded = outcome.ExitCode == 0;
    std::istringstream text(outcome.Out);
    std::string line;
    while (std::getline(text, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "Vertices:" && counts.Vertices < 0) {
            words >> counts.Vertices;
        } else if (key == "Faces:" && counts.Faces < 0) {
            words >> counts.Faces;
        }
    }
    return counts;
}

// Share of the pixels in a box of the picture that show the cloth's front
// or back colour, shaded: clearly blue, or clearly orange.
double ClothShare(const hosttest::Image &image, int left, int top, int width, int height)
{
    long long cloth = 0;
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < left + width; ++x) {
            const std::uint32_t pixel = image.Pixels[(static_cast<std::size_t>(y) * image.Width) + x];
            const int r = static_cast<int>((pixel >> 16) & 0xFF);
            const int b = static_cast<int>(pixel & 0xFF);
            cloth += std::abs(b - r) > 60 ? 1 : 0;
        }
    }
    return static_cast<double>(cloth) / (static_cast<double>(width) * height);
}

struct Picture {
    bool Decoded = false;
    int Width = 0;
    int Height = 0;
    double ColouredShare = 0.0; // share of clearly coloured (not grey) pixels
};

Picture ReadPng(const fs::path &path)
{
    Picture picture;
    const std::optional<hosttest::Image> image = hosttest::ReadPng(path);
    if (image) {
        picture.Decoded = true;
        picture.Width = image->Width;
        picture.Height = image->Height;
        long long coloured = 0;
        for (const std::uint32_t pixel : image->Pixels) {
            const int r = static_cast<int>((pixel >> 16) & 0xFF);
            const int g = static_cast<int>((pixel >> 8) & 0xFF);
            const int b = static_cast<int>(pixel & 0xFF);
            coloured += (std::max({r, g, b}) - std::min({r, g, b})) > 60 ? 1 : 0;
        }
        picture.ColouredShare = static_cast<double>(coloured) / static_cast<double>(image->Pixels.size());
    }
    return picture;
}

// ---- The web view, read back ---------------------------------------------

std::vector<unsigned char> FromBase64(std::string_view text)
{
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> bytes;
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        const std::size_t value = alphabet.find(c);
        if (value == std::string_view::npos) {
            continue; // padding
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<unsigned char>(bits >> held));
        }
    }
    return bytes;
}

std::vector<std::uint32_t> LittleEndianWords(const std::vector<unsigned char> &bytes)
{
    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t k = 0; k < words.size(); ++k) {
        for (int b = 3; b >= 0; --b) {
            words[k] = (words[k] << 8) | bytes[(4 * k) + static_cast<std::size_t>(b)];
        }
    }
    return words;
}

struct WebPage {
    std::string Text;
    std::vector<std::uint32_t> Quads;               // four vertices per quad
    std::vector<long long> FrameSteps;              // in the order of the frames
    std::vector<std::vector<std::uint32_t>> Frames; // float32 bits, x y z per point
};

// The text of the element that starts right after opening, up to its end tag.
std::string_view ElementText(std::string_view page, std::size_t opening)
{
    const std::size_t begin = page.find('>', opening) + 1;
    return page.substr(begin, page.find("</script>", begin) - begin);
}

WebPage ReadWebPage(const fs::path &path)
{
    WebPage page;
    page.Text = ReadText(path);
    const std::string_view text = page.Text;
    if (const std::size_t quads = text.find("id=\"cloth-quads\""); quads != std::string_view::npos) {
        page.Quads = LittleEndianWords(FromBase64(ElementText(text, quads)));
    }
    const std::string_view frameMark = R"(class="cloth-frame" data-step=")";
    for (std::size_t at = text.find(frameMark); at != std::string_view::npos; at = text.find(frameMark, at + 1)) {
        page.FrameSteps.push_back(std::stoll(std::string(text.substr(at + frameMark.size(), 20))));
        page.Frames.push_back(LittleEndianWords(FromBase64(ElementText(text, at))));
    }
    return page;
}

// The OBJ file's vertices as the page should hold them: each coordinate
// rounded to float32.
std::vector<std::uint32_t> AsFloat32(const ObjMesh &mesh)
{
    std::vector<std::uint32_t> bits;
    for (const auto &v : mesh.Vertices) {
        for (const double value : v) {
            bits.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(value)));
        }
    }
    return bits;
}

// ---- Scenes end to end -----------------------------------------------------

// Grid points that show pinned particles, as each scene pins them.
std::vector<std::pair<int, int>> PinnedPoints(const std::string &scene, int countI, int countJ)
{
    std::vector<std::pair<int, int>> points;
    if (scene == "sheet") {
        points = {{0, 0}, {countI - 1, 0}};
    } else if (scene == "cylinder" || scene == "sphere") { // the top ring, or the pole row
        for (int i = 0; i < countI; ++i) {
            points.emplace_back(i, 0);
        }
    } else if (scene == "torus") { // three points round the top of the tube
        for (int k = 0; k < 3; ++k) {
            points.emplace_back((k * (countI - 1)) / 3, 0);
        }
        points.emplace_back(countI - 1, 0); // the seam repeats point (0, 0)
        (void)countJ;
    }
    return points;
}

struct SceneCase {
    const char *Scene;
    int CountI;
    int CountJ;
    const char *Method; // "" keeps the settings file's method
    int Particles;      // what the grid of this kind and size needs
    int Pinned;
};

std::ostream &operator<<(std::ostream &out, const SceneCase &c)
{
    return out << c.Scene << " " << c.CountI << "x" << c.CountJ << " " << c.Method;
}

class SceneRun : public ::testing::TestWithParam<SceneCase> {};

constexpr int Steps = 400;
constexpr int Every = 100;
constexpr int Frames = (Steps / Every) + 1;

std::string FrameFile(const std::string &scene, int step)
{
    const std::string number = std::to_string(step);
    return scene + "-" + std::string(5 - std::min<std::size_t>(5, number.size()), '0') + number + ".obj";
}

double MeanZ(const ObjMesh &mesh)
{
    double sum = 0.0;
    for (const auto &v : mesh.Vertices) {
        sum += v[2];
    }
    return mesh.Vertices.empty() ? 0.0 : sum / static_cast<double>(mesh.Vertices.size());
}

TEST_P(SceneRun, WritesReadableMeshesAndPicturesOfAHangingCloth)
{
    const SceneCase &c = GetParam();
    const TempFolder folder;
    std::vector<std::string> args = {"--scene", c.Scene,
                                     "--size",  std::to_string(c.CountI) + "x" + std::to_string(c.CountJ),
                                     "--steps", std::to_string(Steps),
                                     "--every", std::to_string(Every),
                                     "--out",   "result"};
    if (*c.Method != '\0') {
        args.insert(args.end(), {"--method", c.Method});
    }
    const Outcome outcome = RunHost(args, folder.Path());
    ASSERT_EQ(outcome.ExitCode, 0) << Describe(outcome);

    // The closing summary names the counts; progress went to standard error
    // as plain lines, since that is not a terminal here.
    EXPECT_NE(
        outcome.Out.find("particles  " + std::to_string(c.Particles) + ", " + std::to_string(c.Pinned) + " pinned"),
        std::string::npos)
        << outcome.Out;
    EXPECT_NE(outcome.Out.find("links"), std::string::npos) << outcome.Out;
    EXPECT_NE(outcome.Out.find("steps per second"), std::string::npos) << outcome.Out;
    EXPECT_NE(outcome.Err.find("400 of 400 steps (100%)"), std::string::npos) << outcome.Err;
    EXPECT_EQ(outcome.Err.find('\r'), std::string::npos) << "a progress bar went to a file";
    // Progress goes on through the pictures, the large one and the
    // contact sheet's, and each line before the last says how long the
    // rest will take.
    const std::size_t pictures = outcome.Err.find(" of " + std::to_string(Frames + 1) + " pictures drawn (");
    EXPECT_GT(pictures, outcome.Err.find("400 of 400 steps (100%)")) << outcome.Err;
    EXPECT_NE(
        outcome.Err.find(std::to_string(Frames + 1) + " of " + std::to_string(Frames + 1) + " pictures drawn (100%)\n"),
        std::string::npos)
        << outcome.Err;
    std::istringstream progressLines(outcome.Err);
    for (std::string line; std::getline(progressLines, line);) {
        if (line.starts_with("cloth-host: ") && line.find("%)") != std::string::npos &&
            line.find("(100%)") == std::string::npos) {
            EXPECT_TRUE(line.ends_with(" left")) << line;
        }
    }

    // Exactly the promised files, nothing left over from staging.
    const fs::path result = folder.Path() / "result";
    std::set<std::string> expected = {std::string(c.Scene) + ".png", std::string(c.Scene) + "-frames.png",
                                      std::string(c.Scene) + ".html"};
    for (int step = 0; step <= Steps; step += Every) {
        expected.insert(FrameFile(c.Scene, step));
    }
    ASSERT_EQ(FilesIn(result), expected);

    const long long quads = static_cast<long long>(c.CountI - 1) * (c.CountJ - 1);
    std::vector<ObjMesh> meshes;
    for (int step = 0; step <= Steps; step += Every) {
        const fs::path file = result / FrameFile(c.Scene, step);
        meshes.push_back(ParseObj(file));
        const ObjMesh &mesh = meshes.back();
        EXPECT_EQ(mesh.Vertices.size(), static_cast<std::size_t>(c.CountI) * static_cast<std::size_t>(c.CountJ))
            << file;
        EXPECT_EQ(static_cast<long long>(mesh.Quads), quads) << file;
        EXPECT_TRUE(mesh.FacesInRange) << file;
        EXPECT_TRUE(mesh.CornersSameIndex) << file;
        if (std::string(CLOTH_ASSIMP_PROGRAM).empty()) {
            continue;
        }
        const AssimpCounts counts = AssimpInfo(file, folder.Path());
        EXPECT_TRUE(counts.Loaded) << counts.Report;
        EXPECT_EQ(counts.Faces, quads) << counts.Report;
        EXPECT_EQ(counts.Vertices, 4 * quads) << counts.Report;
    }
    if (std::string(CLOTH_ASSIMP_PROGRAM).empty()) {
        std::cout << "assimp not installed: OBJ files checked by the plain parser only\n";
    }

    // The pictures decode to their documented sizes and show coloured cloth.
    const Picture last = ReadPng(result / (std::string(c.Scene) + ".png"));
    ASSERT_TRUE(last.Decoded);
    EXPECT_EQ(last.Width, 960);
    EXPECT_EQ(last.Height, 720);
    EXPECT_GT(last.ColouredShare, 0.01);
    const Picture sheet = ReadPng(result / (std::string(c.Scene) + "-frames.png"));
    ASSERT_TRUE(sheet.Decoded);
    EXPECT_EQ(sheet.Width, 4 * 320);                          // frames 4 to a row
    EXPECT_EQ(sheet.Height, 36 + (((Frames + 3) / 4) * 240)); // under a title band
    EXPECT_GT(sheet.ColouredShare, 0.01);

    // The web view holds the OBJ files' quads and, for every written frame,
    // their vertices as float32; it names three.js's licence and asks
    // nothing of the network.
    const WebPage page = ReadWebPage(result / (std::string(c.Scene) + ".html"));
    EXPECT_EQ(page.Quads, meshes.front().QuadCorners);
    ASSERT_EQ(page.Frames.size(), meshes.size());
    for (std::size_t f = 0; f < meshes.size(); ++f) {
        EXPECT_EQ(page.FrameSteps[f], static_cast<long long>(f) * Every);
        EXPECT_EQ(page.Frames[f], AsFloat32(meshes[f])) << "frame " << f;
    }
    EXPECT_NE(page.Text.find("three.js r111"), std::string::npos);
    EXPECT_NE(page.Text.find("Permission is hereby granted"), std::string::npos);
    EXPECT_EQ(page.Text.find("http://"), std::string::npos);
    EXPECT_EQ(page.Text.find("https://"), std::string::npos);

    // Pinned points kept their place to the last digit; the rest fell.
    const ObjMesh &first = meshes.front();
    const ObjMesh &final = meshes.back();
    for (const auto &[i, j] : PinnedPoints(c.Scene, c.CountI, c.CountJ)) {
        const std::size_t v = (static_cast<std::size_t>(i) * c.CountJ) + j;
        EXPECT_EQ(final.VertexLines[v], first.VertexLines[v]) << "pinned point (" << i << ", " << j << ")";
    }
    // Two seconds of model time lower every scene by several hundredths of
    // a unit on average, pins included; a step that does nothing lowers none.
    constexpr double Drop = 0.03;
    EXPECT_LT(MeanZ(final), MeanZ(first) - Drop) << "the cloth did not hang below where it started";
    double lowestStart = 0.0;
    double lowestEnd = 0.0;
    for (std::size_t v = 0; v < first.Vertices.size(); ++v) {
        lowestStart = std::min(lowestStart, first.Vertices[v][2]);
        lowestEnd = std::min(lowestEnd, final.Vertices[v][2]);
    }
    EXPECT_LT(lowestEnd, lowestStart - Drop);
}

// Small grids of every kind; each run also picks an integration method. The
// torus needs a finer tube than the others to be soft enough to sag soon.
INSTANTIATE_TEST_SUITE_P(EveryGridKind, SceneRun,
                         ::testing::Values(SceneCase{"sheet", 9, 7, "euler", 9 * 7, 2},
                                           SceneCase{"cylinder", 13, 6, "heun", 12 * 6, 12},
                                           SceneCase{"sphere", 13, 9, "rk4", (7 * 12) + 2, 1},
                                           SceneCase{"torus", 25, 10, "", 24 * 9, 3}),
                         [](const ::testing::TestParamInfo<SceneCase> &info) { return std::string(info.param.Scene); });

// ---- Options -----------------------------------------------------------------

TEST(HostProgram, HelpListsEveryOptionWithItsDefault)
{
    const TempFolder folder;
    const Outcome outcome = RunHost({"--help"}, folder.Path());
    ASSERT_EQ(outcome.ExitCode, 0) << Describe(outcome);
    for (const char *option :
         {"--scene", "--size", "--steps", "--every", "--fps", "--method", "--k0", "--k1", "--c", "--t0", "--up",
          "--out", "--module", "--settings", "--pins", "--allow-missing-settings", "--version", "--help"}) {
        EXPECT_NE(outcome.Out.find(option), std::string::npos) << option << "\n" << outcome.Out;
    }
    for (const char *shown :
         {"sheet", "cylinder", "sphere", "torus", "=sheet", "=1600", "=100", "=out", "per scene",
          "from the settings file", "Cloth.kzm beside cloth-host", "scenes/cloth.ini", "time steps of 0.005 s",
          "euler, heun or rk4 (any case)", "CI at most 1025", "1 Heun, 2 Runge-Kutta 4"}) {
        EXPECT_NE(outcome.Out.find(shown), std::string::npos) << shown << "\n" << outcome.Out;
    }
    EXPECT_TRUE(FilesIn(folder.Path()).empty());
}

TEST(HostProgram, VersionPrintsTheProjectVersionAndWritesNothing)
{
    const TempFolder folder;
    const Outcome outcome = RunHost({"--version"}, folder.Path());
    ASSERT_EQ(outcome.ExitCode, 0) << Describe(outcome);
    EXPECT_EQ(outcome.Out, std::string("cloth-host ") + CLOTH_VERSION_TEXT + "\n");
    EXPECT_TRUE(FilesIn(folder.Path()).empty());
}

TEST(HostProgram, SettingsFileReachesTheModuleAndMethodOverridesIt)
{
    const TempFolder folder;
    std::ofstream(folder.Path() / "my.ini") << "[Setup]\nClothK0=8\nClothK1=3\nClothC=2\nClothT0=77\nClothMethod=1\n";
    const std::vector<std::string> base = {"--scene", "sheet", "--size",     "5x4",
                                           "--steps", "10",    "--settings", "my.ini"};

    Outcome outcome = RunHost(base, folder.Path());
    ASSERT_EQ(outcome.ExitCode, 0) << Describe(outcome);
    EXPECT_NE(outcome.Out.find("K0 8, K1 3, C 2, T0 77; method Heun, from the settings file"), std::string::npos)
        << outcome.Out;

    // --method by name or by the settings file's number, read as the module
    // reads it.
    const struct {
        const char *Method;
        const char *Shown;
    } methods[] = {
        {"rk4", "Runge-Kutta 4"},
        {"RK4", "Runge-Kutta 4"},
        {"Heun", "Heun"},
        {"2", "Runge-Kutta 4"},
        {"euler", "semi-implicit Euler"},
        {"0", "semi-implicit Euler"},
        {"1", "Heun"},
        {"7", "semi-implicit Euler (Method 7)"},
        {"--method=-1", "semi-implicit Euler (Method -1)"},
    };
    for (const auto &m : methods) {
        std::vector<std::string> overridden = base;
        if (std::string(m.Method).rfind("--", 0) == 0) {
            overridden.emplace_back(m.Method);
        } else {
            overridden.insert(overridden.end(), {"--method", m.Method});
        }
        outcome = RunHost(overridden, folder.Path());
        ASSERT_EQ(outcome.ExitCode, 0) << m.Method << "\n" << Describe(outcome);
        EXPECT_NE(outcome.Out.find(std::string("K0 8, K1 3, C 2, T0 77; method ") + m.Shown + ", from --method"),
                  std::string::npos)
            << m.Method << "\n"
            << outcome.Out;
    }
}

// --k0, --k1, --c and --t0 replace the settings file's values in the record
// the run steps with (and the page holds); the report names the option
// beside the file's text, the summary marks the value with it.
TEST(HostProgram, OptionsOverrideTheSettingsFileAndTheReportSaysSo)
{
    const TempFolder folder;
    std::ofstream(folder.Path() / "my.ini") << "[Setup]\nClothK0=8\nClothK1=3\nClothC=2\nClothT0=77\nClothMethod=1\n";
    const struct {
        const char *Name;
        std::vector<std::string> Args;
        std::vector<const char *> Report; // lines on standard error
        const char *Summary;
        ClothSettings Record; // in the page
    } cases[] = {
        {"K0",
         {"--k0", "2.5"},
         {"  ClothK0     \"8\" -> 8; --k0 gives 2.5 instead\n", "  ClothK1     \"3\" -> 3\n"},
         "K0 2.5 (--k0), K1 3, C 2, T0 77; method Heun, from the settings file",
         {2.5, 3.0, 2.0, 77, 1}},
        {"EveryOne",
         {"--k0=-1e-3", "--k1", "+.5", "--c", "0", "--t0", "-2147483648", "--method", "rk4"},
         {"  ClothC      \"2\" -> 2; --c gives 0 instead\n", "  ClothK0     \"8\" -> 8; --k0 gives -0.001 instead\n",
          "  ClothK1     \"3\" -> 3; --k1 gives 0.5 instead\n",
          "  ClothT0     \"77\" -> 77; --t0 gives -2147483648 instead\n",
          "  ClothMethod \"1\" -> 1; --method gives 2 instead\n"},
         "K0 -0.001 (--k0), K1 0.5 (--k1), C 0 (--c), T0 -2147483648 (--t0); method Runge-Kutta 4, from --method",
         {-1e-3, 0.5, 0.0, -2147483647 - 1, 2}},
        // The last of an option given twice counts.
        {"Twice",
         {"--c", "4", "--c", "0.25"},
         {"  ClothC      \"2\" -> 2; --c gives 0.25 instead\n"},
         "C 0.25 (--c)",
         {8.0, 3.0, 0.25, 77, 1}},
        {"WithoutAFile",
         {"--settings", "absent.ini", "--allow-missing-settings", "--c", "3"},
         {"cloth-host: --c gives ClothC 3 instead of the module's default 1\n"},
         "K0 5 (default), K1 5 (default), C 3 (--c), T0 500 (default)",
         {5.0, 5.0, 3.0, 500, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args = {"--size", "5x4", "--steps", "10", "--settings", "my.ini"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const Outcome outcome = RunHost(args, folder.Path());
        ASSERT_EQ(outcome.ExitCode, 0) << Describe(outcome);
        for (const char *line : c.Report) {
            EXPECT_NE(outcome.Err.find(line), std::string::npos) << line << "\n" << outcome.Err;
        }
        EXPECT_NE(outcome.Out.find(c.Summary), std::string::npos) << outcome.Out;
        const std::string page = ReadText(folder.Path() / "out" / "sheet.html");
        const auto bytes = hosttest::FromBase64(hosttest::ElementText(page, R"(id="cloth-settings")").value_or("?"));
        ASSERT_TRUE(bytes.has_value() && bytes->size() == sizeof(ClothSettings));
        ClothSettings record{};
        std::memcpy(&record, bytes->data(), sizeof record);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(record.K0), std::bit_cast<std::uint64_t>(c.Record.K0));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(record.K1), std::bit_cast<std::uint64_t>(c.Record.K1));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(record.C), std::bit_cast<std::uint64_t>(c.Record.C));
        EXPECT_EQ(record.T0, c.Record.T0);
        EXPECT_EQ(record.Method, c.Record.Method);
    }
}

// --fps N writes a frame every round(200 / N) steps of 0.005 s, halves up,
// and says how fast those frames show the cloth when played at N frames per
// second; the last step is a frame as always. Names of scenes, methods and
// axes are taken in any case.
TEST(HostProgram, FramesPerSecondChooseWholeStepsAndSayTheSpeed)
{
    const struct {
        const char *Fps;
        int Every;
        const char *Said;
    } cases[] = {
        {"24", 8,
         "a frame every 8 steps (0.04 s of model time, 25 frames per second); played at 24 frames per "
         "second they show 0.96 times real time"},
        {"30", 7,
         "(0.035 s of model time, 28.57 frames per second); played at 30 frames per second they show "
         "1.05 times real time"},
        {"80", 3, "a frame every 3 steps"}, // 2.5 steps, rounded up
        {"200", 1,
         "a frame every 1 step (0.005 s of model time, 200 frames per second); played at 200 frames per "
         "second they show 1 times real time"},
        {"23.976", 8, "played at 23.976 frames per second they show 0.96 times real time"},
    };
    constexpr int Steps = 20;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Fps);
        const TempFolder folder;
        const Outcome outcome = RunHost(
            {"--scene", "Sheet", "--size", "5x4", "--steps", std::to_string(Steps), "--fps", c.Fps, "--up", "Y"},
            folder.Path());
        ASSERT_EQ(outcome.ExitCode, 0) << Describe(outcome);
        const std::string every = "a frame every " + std::to_string(c.Every) + (c.Every == 1 ? " step (" : " steps (");
        EXPECT_NE(outcome.Err.find(std::string("cloth-host: --fps ") + c.Fps + ": " + every), std::string::npos)
            << outcome.Err;
        EXPECT_NE(outcome.Err.find(c.Said), std::string::npos) << outcome.Err;
        EXPECT_NE(outcome.Out.find("\n  frames     " + every), std::string::npos) << outcome.Out;
        EXPECT_NE(outcome.Out.find(c.Said), std::string::npos) << outcome.Out;
        std::set<std::string> expected = {"sheet.png", "sheet-frames.png", "sheet.html", FrameFile("sheet", Steps)};
        for (int step = 0; step < Steps; step += c.Every) {
            expected.insert(FrameFile("sheet", step));
        }
        EXPECT_EQ(FilesIn(folder.Path() / "out"), expected);
    }
}

TEST(HostProgram, MissingSettingsFileRunsOnDefaultsOnlyWhenAllowed)
{
    const TempFolder folder;
    const std::vector<std::string> base = {"--scene", "sheet", "--size",     "5x4",
                                           "--steps", "10",    "--settings", "absent.ini"};
    Outcome outcome = RunHost(base, folder.Path());
    EXPECT_NE(outcome.ExitCode, 0);
    EXPECT_NE(outcome.Err.find("settings file absent.ini does not exist"), std::string::npos) << outcome.Err;
    EXPECT_NE(outcome.Err.find("--allow-missing-settings"), std::string::npos) << outcome.Err;
    EXPECT_FALSE(fs::exists(folder.Path() / "out"));

    std::vector<std::string> allowed = base;
    allowed.emplace_back("--allow-missing-settings");
    outcome = RunHost(allowed, folder.Path());
    ASSERT_EQ(outcome.ExitCode, 0) << Describe(outcome);
    EXPECT_NE(outcome.Err.find("absent.ini does not exist; going on with the module's defaults"), std::string::npos)
        << outcome.Err;
    EXPECT_NE(outcome.Out.find("K0 5 (default), K1 5 (default), C 1 (default), T0 500 (default); method "
                               "semi-implicit Euler, default"),
              std::string::npos)
        << outcome.Out;
    EXPECT_TRUE(fs::exists(folder.Path() / "out" / "sheet.png"));
}

// A settings file whose values the module did not take runs on its
// defaults, and cloth-host says so: each fault its own warning, the summary
// "default" where the default was used.
TEST(HostProgram, SettingsReportWarnsOfEveryValueTheModuleDidNotTake)
{
    // cloth-host inherits the environment: the full stop as the module's
    // separator, whatever the machine's locale.
    setenv("LC_ALL", "C", 1);
    const struct {
        const char *Name;
        const char *File; // nullptr: no file, with --allow-missing-settings
        const char *Warning;
        const char *Summary;
    } cases[] = {
        {"NotANumber", "[Setup]\nClothK0=abc\n", "ClothK0=abc was not taken (not a number)", "K0 5 (default)"},
        {"Comma", "[Setup]\nClothK1=1,5\n", "ClothK1=1,5 was not taken (a comma where", "K1 5 (default)"},
        {"MethodName", "[Setup]\nClothMethod=rk4\n",
         "ClothMethod=rk4 was not taken (a method name where a whole number is expected",
         "method semi-implicit Euler, default"},
        {"T0NotWhole", "[Setup]\nClothT0=2.5\n", "ClothT0=2.5 was not taken (not a whole number)", "T0 500 (default)"},
        {"MisspeltKey", "[Setup]\nClothKO=3\n", "unknown key ClothKO in [Setup]", "K0 5 (default)"},
        {"NoSetupSection", "ClothC=2\n", "has no [Setup] section", "C 1 (default)"},
        {"Junk", "[Setup]\n\x01\x02 junk\nClothC=2\n", "in [Setup], \"\x01\x02 junk\", is not KEY=VALUE",
         "C 2, T0 500 (default)"},
        {"Duplicate", "[Setup]\nClothK0=3\nClothK0=4\n",
         "ClothK0 is in [Setup] 2 times (lines 2 and 3); the module reads only the first, line 2", "K0 3, K1"},
        {"Empty", "[Setup]\nClothK0=\n", "ClothK0 is empty (line 2); the module's default 5 is used", "K0 5 (default)"},
        {"CommentAfterValue", "[Setup]\nClothC=0.5 ; damping\n",
         "ClothC=0.5 ; damping was not taken (text after the number, \"; damping\", which the module does not read as "
         "a comment)",
         "C 1 (default)"},
        {"OtherSection", "[Setup]\nClothC=2\n[Other]\nClothK0=3\n",
         "ClothK0 on line 4 is in section [Other], not in [Setup]; the module does not read it", "K0 5 (default)"},
        {"MissingFile", nullptr, "absent.ini does not exist", "K0 5 (default)"},
        // Values the module took, the default among them, give no warning.
        {"HexReal", "[Setup]\nClothC=$1\n",
         "ClothC=$1 was not taken (a hexadecimal number where a decimal one is expected)", "C 1 (default)"},
        {"Clean", "[Setup]\nClothK0=5.0\nClothK1='2'\nClothC=1.\nClothT0=$1F4\nClothMethod=1\n", nullptr,
         "K0 5, K1 2, C 1, T0 500; method Heun, from the settings file"},
    };
    for (const auto &c : cases) {
        const TempFolder folder;
        std::vector<std::string> args = {"--size", "5x4", "--steps", "5", "--settings", "absent.ini"};
        if (c.File != nullptr) {
            std::ofstream(folder.Path() / "my.ini") << c.File;
            args.back() = "my.ini";
        } else {
            args.emplace_back("--allow-missing-settings");
        }
        const Outcome outcome = RunHost(args, folder.Path());
        ASSERT_EQ(outcome.ExitCode, 0) << c.Name << "\n" << Describe(outcome);
        if (c.Warning != nullptr) {
            EXPECT_NE(outcome.Err.find(c.Warning), std::string::npos) << c.Name << "\n" << outcome.Err;
        } else {
            EXPECT_EQ(outcome.Err.find("warning"), std::string::npos) << c.Name << "\n" << outcome.Err;
        }
        EXPECT_NE(outcome.Out.find(c.Summary), std::string::npos) << c.Name << "\n" << outcome.Out;
    }
}

// Under a locale whose decimal separator is the comma the module reads
// "0,5", and the warning for "0.5" names the comma it expects. Runs in the
// process that hostprogram_test.comma_locale starts with such a locale.
TEST(HostProgram, SettingsReportNamesTheCommaOfACommaLocale)
{
    const char *separator = std::getenv("CLOTH_EXPECT_SEPARATOR");
    if (separator == nullptr || std::string(separator) != ",") {
        GTEST_SKIP() << "runs in a comma locale (hostprogram_test.comma_locale)";
    }
    const TempFolder folder;
    std::ofstream(folder.Path() / "my.ini") << "[Setup]\nClothC=0.5\nClothK1=0,5\nClothK0=5,0\n";
    const Outcome outcome = RunHost({"--size", "5x4", "--steps", "5", "--settings", "my.ini"}, folder.Path());
    ASSERT_EQ(outcome.ExitCode, 0) << Describe(outcome);
    EXPECT_NE(outcome.Err.find("cloth-host: warning: ClothC=0.5 was not taken (a full stop where the module's decimal "
                               "separator is a comma); the module's default 1 is used\n"),
              std::string::npos)
        << outcome.Err;
    EXPECT_EQ(outcome.Err.find("warning: ClothK"), std::string::npos) << outcome.Err;
    EXPECT_NE(outcome.Out.find("K0 5, K1 0.5, C 1 (default)"), std::string::npos) << outcome.Out;
}

// A cloth that blows up is reported at once, once, with its step, the run
// goes on to write its files, and the exit status is 3; the summary names
// the same step and the setting behind it. Damping diverges below 0 and
// above 2 / 0.005 = 400, whatever the method, and at 400 itself, where the
// velocity reverses each step without shrinking and the capped pull makes
// it grow slowly (a 2 x 2 sheet passes the bound after some 4.3 million
// steps); at 399.9 it settles. The module caps the springs' acceleration,
// so a huge stiffness only jitters and the run ends normally, unless the
// springs' force overflows: then positions and velocities turn to NaN,
// which counts as diverging too.
struct DivergenceCase {
    const char *Name;
    std::vector<std::string> Options;
    const char *Settings; // the [Setup] lines
    int Status;
    const char *Warning;  // what the watch says after the step; nullptr: no divergence
    const char *Cause;    // in the summary's DIVERGED line
    const char *LastMesh; // written at the end, when the run checks it
};

TEST(HostProgram, DivergedRunWarnsOnceNamesTheStepAndTheCauseAndExitsWithItsOwnStatus)
{
    const std::vector<std::string> sheet = {"--size", "9x7", "--steps", "1600"};
    const std::vector<std::string> long2x2 = {"--size", "2x2", "--steps", "5000000", "--every", "5000000"};
    const char *notFinite = "has a position or velocity that is not a finite number; the run goes on to its end";
    const char *overflow = "likely cause: springs so stiff that their force overflows (ClothK0 1.7e+308, ClothK1 "
                           "1.7e+308: a stretch of 0.0011 gives a force beyond the largest double";
    const DivergenceCase cases[] = {
        {"NegativeDamping", sheet, "ClothC=-3\n", 3, "(bound 1000 and 10000 per second)",
         "likely cause: negative damping (ClothC -3)", "sheet-01600.obj"},
        {"DampingPastTheStepsLimit", sheet, "ClothC=1000\n", 3, "(bound 1000 and 10000 per second)",
         // Its positions are no longer finite by step 300, so its last mesh is
         // of step 200 (DivergedRunWritesFiniteMeshesAndPicturesOfTheClothBeforeIt).
         "likely cause: damping too strong for the time step (ClothC 1000, above 2 / 0.005 s = 400", nullptr},
        {"HugeStiffness", sheet, "ClothK0=1e12\nClothK1=1e12\n", 0, nullptr, nullptr, "sheet-01600.obj"},
        {"DampingAtTheLimit", long2x2, "ClothC=400\n", 3, "(bound 1000 and 10000 per second)",
         "likely cause: damping at the limit of the time step (ClothC 400, at or just under 2 / 0.005 s = 400",
         nullptr},
        {"DampingJustUnderTheLimit", long2x2, "ClothC=399.9\n", 0, nullptr, nullptr, nullptr},
        {"SphereOfOverflowingSprings",
         {"--scene", "sphere", "--steps", "100"},
         "ClothK0=1.7e308\nClothK1=1.7e308\n",
         3,
         notFinite,
         overflow,
         nullptr},
        {"TorusOfOverflowingSprings",
         {"--scene", "torus", "--steps", "100"},
         "ClothK0=1.7e308\nClothK1=1.7e308\n",
         3,
         notFinite,
         overflow,
         nullptr},
    };
    for (const DivergenceCase &c : cases) {
        const TempFolder folder;
        std::ofstream(folder.Path() / "run.ini") << "[Setup]\n" << c.Settings;
        std::vector<std::string> options = c.Options;
        options.insert(options.end(), {"--settings", "run.ini"});
        const Outcome outcome = RunHost(options, folder.Path());
        EXPECT_EQ(outcome.ExitCode, c.Status) << c.Name << "\n" << Describe(outcome);
        const std::string said = "warning: the cloth diverged at step ";
        const std::size_t warned = outcome.Err.find(said);
        const std::size_t summary = outcome.Out.find("DIVERGED   at step ");
        EXPECT_EQ(warned != std::string::npos, c.Warning != nullptr) << c.Name << "\n" << outcome.Err;
        EXPECT_EQ(summary != std::string::npos, c.Warning != nullptr) << c.Name << "\n" << outcome.Out;
        if (c.Warning != nullptr && warned != std::string::npos && summary != std::string::npos) {
            // Once, and the summary names the step of the warning.
            EXPECT_EQ(outcome.Err.find(said, warned + 1), std::string::npos) << c.Name << "\n" << outcome.Err;
            const std::string warning = outcome.Err.substr(warned, outcome.Err.find('\n', warned) - warned);
            EXPECT_NE(warning.find(c.Warning), std::string::npos) << c.Name << "\n" << warning;
            const std::string step = warning.substr(said.size(), warning.find(':', said.size()) - said.size());
            const std::string line = outcome.Out.substr(summary, outcome.Out.find('\n', summary) - summary);
            EXPECT_TRUE(line.starts_with("DIVERGED   at step " + step + ": ")) << c.Name << "\n" << line;
            EXPECT_NE(line.find(c.Cause), std::string::npos) << c.Name << "\n" << line;
        }
        if (c.LastMesh != nullptr) {
            EXPECT_TRUE(fs::exists(folder.Path() / "out" / c.LastMesh)) << c.Name;
        }
        const auto scene = std::ranges::find(c.Options, std::string("--scene"));
        const std::string page = (scene == c.Options.end() ? std::string("sheet") : *std::next(scene)) + ".html";
        EXPECT_TRUE(fs::exists(folder.Path() / "out" / page)) << c.Name;
    }
}

// A run that blows up writes files a user can open: no mesh holds a
// coordinate that is not a finite number (OBJ readers refuse "nan"), the
// summary says from which step on none was written, and the pictures and
// the page are framed by the frames before the cloth diverged, so the
// cloth fills them instead of shrinking to a dot next to an exploded frame.
struct BlowUpCase {
    const char *Name;
    std::vector<std::string> Args;
    const char *Settings; // the [Setup] lines
    int LastMesh;         // the step of the last mesh written
};

TEST(HostProgram, DivergedRunWritesFiniteMeshesAndPicturesOfTheClothBeforeIt)
{
    const BlowUpCase cases[] = {
        // The velocity grows fourfold a step: infinite by step 300.
        {"DampingPastTheStepsLimit", {"--scene", "sheet", "--size", "9x7"}, "ClothC=1000\n", 200},
        // Grows without bound but stays finite over the run: every mesh is written.
        {"NegativeDamping", {"--scene", "sheet", "--size", "9x7"}, "ClothC=-3\n", 1600},
        // Not a number from the first steps on.
        {"HugeStiffnessOnTheSphere", {"--scene", "sphere", "--size", "9x6"}, "ClothK0=1.7e308\nClothK1=1.7e308\n", 0},
        {"HugeStiffnessOnTheTorus", {"--scene", "torus", "--size", "9x6"}, "ClothK0=1.7e308\nClothK1=1.7e308\n", 0},
    };
    for (const BlowUpCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const TempFolder folder;
        std::ofstream(folder.Path() / "run.ini") << "[Setup]\n" << c.Settings;
        std::vector<std::string> args = c.Args;
        args.insert(args.end(), {"--steps", "1600", "--every", "100", "--settings", "run.ini"});
        const Outcome outcome = RunHost(args, folder.Path());
        ASSERT_EQ(outcome.ExitCode, 3) << Describe(outcome);
        const std::string scene = c.Args[1];
        const fs::path out = folder.Path() / "out";

        // Meshes up to the last finite frame, each of finite numbers only.
        std::set<std::string> meshes;
        for (const std::string &name : FilesIn(out)) {
            if (name.ends_with(".obj")) {
                meshes.insert(name);
            }
        }
        std::set<std::string> expected;
        for (int step = 0; step <= c.LastMesh; step += 100) {
            expected.insert(FrameFile(scene, step));
        }
        EXPECT_EQ(meshes, expected);
        for (const std::string &name : meshes) {
            const std::string text = ReadText(out / name);
            EXPECT_EQ(text.find("nan"), std::string::npos) << name;
            EXPECT_EQ(text.find("inf"), std::string::npos) << name;
        }
        const std::string written = c.LastMesh == 0
                                        ? "1 OBJ file, out/" + FrameFile(scene, 0) + ";"
                                        : std::to_string(meshes.size()) + " OBJ files, out/" + FrameFile(scene, 0) +
                                              " ... out/" + FrameFile(scene, c.LastMesh);
        EXPECT_NE(outcome.Out.find(written), std::string::npos) << outcome.Out;
        const std::string none = "; none from step " + std::to_string(c.LastMesh + 100) +
                                 " on: the cloth's positions there are not all finite numbers";
        EXPECT_EQ(outcome.Out.find(none) != std::string::npos, c.LastMesh < 1600) << outcome.Out;
        EXPECT_NE(outcome.Out.find(", the last before the cloth blew up)"), std::string::npos) << outcome.Out;

        // The picture and the first frame of the contact sheet show the
        // cloth, not a dot of a few pixels.
        const std::optional<hosttest::Image> picture = hosttest::ReadPng(out / (scene + ".png"));
        ASSERT_TRUE(picture.has_value());
        EXPECT_GT(ClothShare(*picture, 0, 0, picture->Width, picture->Height), 0.01);
        const std::optional<hosttest::Image> sheet = hosttest::ReadPng(out / (scene + "-frames.png"));
        ASSERT_TRUE(sheet.has_value());
        EXPECT_GT(ClothShare(*sheet, 0, 36, 319, 239), 0.01);
        // The page opens on the same view: a few units wide, like the scene.
        const std::string page = ReadText(out / (scene + ".html"));
        const std::size_t view = page.find(R"("view":{)");
        const std::size_t width = page.find(R"("width":)", view);
        ASSERT_NE(width, std::string::npos);
        EXPECT_LT(std::stod(page.substr(width + 8, 24)), 10.0) << page.substr(view, 300);
    }
}

// --pins FILE replaces the scene's pins with the particles the file lists,
// one index per line, as the web view's Save pins writes them; the page's
// live mode starts from those pins too. A line that is not an index, or an
// index past the grid's particles, is refused with its line and nothing is
// written.
struct PinsCase {
    const char *Name;
    const char *Text;                 // the pins file
    std::vector<std::int32_t> Pinned; // the particles pinned, when the run goes
    const char *Message;              // the error, when it does not
};

TEST(HostProgram, PinsFileReplacesTheScenesPinsOrSaysWhatIsWrong)
{
    // The 9 x 7 sheet has 63 particles, 0 to 62; it pins 0 and 8.
    const PinsCase cases[] = {
        {"CommentsBlanksAndCarriageReturns",
         "# saved from the page\r\n\r\n4\r\n  62 # the far corner\r\n\t30\n",
         {4, 62, 30},
         nullptr},
        {"ByteOrderMarkAndTwiceTheSameParticle",
         "\xEF\xBB\xBF"
         "7\n7\n0",
         {7, 0},
         nullptr},
        {"NoParticleLetsTheClothFall", "# nothing\n", {}, nullptr},
        {"NotANumber",
         "4\nfour\n",
         {},
         "pins.txt, line 2: \"four\" is not a particle index (one whole number from 0 to 62"},
        {"Negative", "-1\n", {}, "line 1: \"-1\" is not a particle index"},
        {"TwoOnALine", "1 2\n", {}, "line 1: \"1 2\" is not a particle index"},
        {"Fraction", "1.0\n", {}, "line 1: \"1.0\" is not a particle index"},
        {"PastTheLastParticle",
         "\n\n63\n",
         {},
         "line 3: particle 63 is out of range: the sheet 9 x 7 has particles 0 to 62"},
        {"PastEveryInteger",
         "99999999999999999999999\n",
         {},
         "line 1: particle 99999999999999999999999 is out of range"},
    };
    for (const PinsCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const TempFolder folder;
        std::ofstream(folder.Path() / "pins.txt", std::ios::binary) << c.Text;
        const Outcome outcome =
            RunHost({"--size", "9x7", "--steps", "20", "--every", "10", "--pins", "pins.txt"}, folder.Path());
        if (c.Message != nullptr) {
            EXPECT_EQ(outcome.ExitCode, 1) << Describe(outcome);
            EXPECT_NE(outcome.Err.find("cloth-host: error: pins file pins.txt, "), std::string::npos) << outcome.Err;
            EXPECT_NE(outcome.Err.find(c.Message), std::string::npos) << outcome.Err;
            EXPECT_TRUE(FilesIn(folder.Path()) == std::set<std::string>{"pins.txt"});
            continue;
        }
        ASSERT_EQ(outcome.ExitCode, 0) << Describe(outcome);
        EXPECT_NE(outcome.Out.find("63, " + std::to_string(c.Pinned.size()) + " pinned"), std::string::npos)
            << outcome.Out;
        EXPECT_NE(outcome.Err.find("pins from pins.txt: " + std::to_string(c.Pinned.size()) +
                                   " particles, in place of the scene's 2"),
                  std::string::npos)
            << outcome.Err;
        EXPECT_EQ(outcome.Err.find("nothing holds the cloth") != std::string::npos, c.Pinned.empty()) << outcome.Err;
        // The page's live mode starts from the same pins.
        const std::string page = ReadText(folder.Path() / "out" / "sheet.html");
        const auto pinned =
            hosttest::FromBase64(hosttest::ElementText(page, R"(id="cloth-start-pinned")").value_or("?"));
        ASSERT_TRUE(pinned.has_value() && pinned->size() == 63) << "no live data in the page";
        std::vector<unsigned char> expected(63, 0);
        for (const std::int32_t p : c.Pinned) {
            expected[static_cast<std::size_t>(p)] = 1;
        }
        EXPECT_EQ(*pinned, expected);
        // A pinned particle stays where it started, a free one falls: the
        // sheet's particle p is grid point (p % 9, p / 9), vertex (p % 9) * 7 + p / 9.
        const ObjMesh first = ParseObj(folder.Path() / "out" / "sheet-00000.obj");
        const ObjMesh last = ParseObj(folder.Path() / "out" / "sheet-00020.obj");
        ASSERT_EQ(first.VertexLines.size(), 63U);
        ASSERT_EQ(last.VertexLines.size(), 63U);
        for (std::size_t p = 0; p < 63; ++p) {
            const std::size_t vertex = ((p % 9) * 7) + (p / 9);
            EXPECT_EQ(first.VertexLines[vertex] == last.VertexLines[vertex], expected[p] == 1) << "particle " << p;
        }
    }
}

// ---- Errors: a message, a non-zero exit, and no file written ---------------

struct ErrorCase {
    const char *Name;
    std::vector<std::string> Args; // "@" stands for the test's folder
    const char *Message;
    int Status = 1; // 1 a run error, 2 a usage error
};

std::ostream &operator<<(std::ostream &out, const ErrorCase &c)
{
    return out << c.Name;
}

class ErrorRun : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorRun, SaysWhyExitsNonZeroAndWritesNothing)
{
    const ErrorCase &c = GetParam();
    const TempFolder folder;
    std::ofstream(folder.Path() / "plain-file") << "not a folder\n";
    fs::create_directory(folder.Path() / "existing");
    std::ofstream(folder.Path() / "existing" / "keep.txt") << "the user's\n";

    const auto place = [&](std::string text) {
        if (const auto at = text.find('@'); at != std::string::npos) {
            text.replace(at, 1, folder.Path().string());
        }
        return text;
    };
    // Small defaults first; a later option of the same name wins.
    std::vector<std::string> args = {"--steps", "20", "--size", "9x7"};
    for (const std::string &arg : c.Args) {
        args.push_back(place(arg));
    }
    const Outcome outcome = RunHost(args, folder.Path());
    EXPECT_EQ(outcome.ExitCode, c.Status) << Describe(outcome);
    EXPECT_NE(outcome.Err.find(place(c.Message)), std::string::npos) << Describe(outcome);
    // Every message, the option parser's too, under the program's name.
    const std::size_t prefix = outcome.Err.find("cloth-host: error: ");
    ASSERT_NE(prefix, std::string::npos) << Describe(outcome);
    EXPECT_NE(outcome.Err.find(place(c.Message), prefix), std::string::npos) << Describe(outcome);

    // The folder holds exactly what the test put there.
    EXPECT_EQ(FilesIn(folder.Path()), (std::set<std::string>{"existing", "plain-file"}));
    EXPECT_EQ(FilesIn(folder.Path() / "existing"), (std::set<std::string>{"keep.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorRun,
    ::testing::Values(
        ErrorCase{"ModuleMissing", {"--module", "@/nowhere/Cloth.kzm"}, "module @/nowhere/Cloth.kzm does not exist"},
        ErrorCase{"ModuleIsNotASharedObject", {"--module", "@/plain-file"}, "cannot load module"},
        ErrorCase{"ModuleWithoutEntryPoints",
                  {"--module", CLOTH_NOT_CLOTH_MODULE},
                  "is not the Cloth plug-in: it does not export PluginNameQX7"},
        ErrorCase{"ModuleOfAnotherPlugin",
                  {"--module", CLOTH_OTHER_PLUGIN_MODULE},
                  "is not the Cloth plug-in: it answers \"Other,7\" instead of \"Cloth,51\""},
        ErrorCase{"ModuleWhoseIdentityOnlyStartsWithCloths",
                  {"--module", CLOTH_LONGER_NAME_MODULE},
                  "is not the Cloth plug-in: it answers \"Cloth,510\" instead of \"Cloth,51\""},
        ErrorCase{"UnknownScene", {"--scene", "cube"}, "--scene: cube not in", 2},
        ErrorCase{"CountJAboveTheGrid", {"--size", "9x258"}, "a grid holds at most 257 points along j", 2},
        ErrorCase{"CountITooLarge", {"--size", "5000x9"}, "at most 1025 points along i", 2},
        ErrorCase{"SizeTooSmallForTheKind", {"--scene", "torus", "--size", "3x9"}, "the torus needs at least 4x4", 2},
        ErrorCase{"SizeZero", {"--size", "0x5"}, "the sheet needs at least 2x2", 2},
        ErrorCase{"SizeNotTwoNumbers", {"--size", "12"}, "is not CIxCJ", 2},
        ErrorCase{"SizeWithSign", {"--size", "-3x5"}, "is not CIxCJ", 2},
        ErrorCase{"SizeHuge", {"--size", "99999999999x5"}, "far too large", 2},
        ErrorCase{"ZeroSteps", {"--steps", "0"}, "--steps: 0 is not in range 1 to 100000000", 2},
        ErrorCase{"StepsNotANumber", {"--steps", "abc"}, "--steps: \"abc\" is not a whole number", 2},
        ErrorCase{"StepsFraction", {"--steps", "1.5"}, "--steps: \"1.5\" is not a whole number", 2},
        ErrorCase{"StepsBeyondTheRange", {"--steps", "100000001"}, "not in range 1 to 100000000", 2},
        ErrorCase{"UnknownOption", {"--stpes", "5"}, "--stpes", 2},
        ErrorCase{"EmptyModulePath", {"--module", ""}, "--module: an empty path", 2},
        ErrorCase{"EmptySettingsPath", {"--settings", ""}, "--settings: an empty path", 2},
        ErrorCase{"EmptyOutputPath", {"--out", ""}, "--out: an empty path", 2},
        ErrorCase{"EmptySize", {"--size", ""}, "--size: an empty value; give a grid size such as 33x25", 2},
        // CLI11 alone would take "--out" as the size and leave e3 over.
        ErrorCase{"SizeEqualsNothing", {"--size=", "--out", "e3"}, "--size: an empty value", 2},
        ErrorCase{"SizeFollowedByAnOption",
                  {"--size", "--out", "e3"},
                  "--size has no value: the next argument, --out, is an option",
                  2},
        ErrorCase{"ValueMissingAtTheEnd", {"--out"}, "--out has no value", 2},
        ErrorCase{"K0WithAComma",
                  {"--k0", "0,5"},
                  "--k0: \"0,5\" has a comma; the decimal separator here is a full "
                  "stop (0.5)",
                  2},
        ErrorCase{"CNotANumber", {"--c", "nan"}, "--c: \"nan\" is not a number", 2},
        ErrorCase{"K1WithTextAfter", {"--k1", "5x"}, "--k1: \"5x\" is not a number", 2},
        ErrorCase{"K1BeyondADouble", {"--k1", "1e999"}, "--k1: 1e999 is beyond the range of a double", 2},
        ErrorCase{"EmptyK0", {"--k0="}, "--k0: an empty value", 2},
        ErrorCase{"T0NotWhole", {"--t0", "1.5"}, "--t0: \"1.5\" is not a whole number", 2},
        ErrorCase{"T0BeyondTheField", {"--t0", "2147483648"}, "--t0: 2147483648 is not in range", 2},
        ErrorCase{"FpsZero", {"--fps", "0"}, "--fps: 0 is not in range: above 0, at most 200", 2},
        ErrorCase{"FpsPastTheStep", {"--fps", "201"}, "--fps: 201 is not in range", 2},
        ErrorCase{"FpsAndEvery", {"--fps", "24", "--every", "8"}, "--every and --fps both set how often", 2},
        ErrorCase{"UnknownUpAxis", {"--up", "x"}, "--up: x not in", 2},
        ErrorCase{"ZeroFrameInterval", {"--every", "0"}, "--every", 2},
        ErrorCase{"UnknownMethod", {"--method", "midpoint"}, "--method", 2},
        ErrorCase{"MethodNotWhole", {"--method", "2.0"}, "is not euler, heun, rk4 or a whole number", 2},
        ErrorCase{"MethodBeyondTheField", {"--method", "2147483648"}, "is not euler, heun, rk4 or a whole number", 2},
        ErrorCase{"OutputIsAFile", {"--out", "@/plain-file"}, "output folder @/plain-file is not a folder"},
        ErrorCase{"OutputUnderAFile", {"--out", "@/plain-file/sub"}, "cannot create output folder"},
        ErrorCase{"SettingsMissing",
                  {"--out", "@/existing", "--settings", "@/absent.ini"},
                  "settings file @/absent.ini does not exist"},
        ErrorCase{"SettingsIsAFolder", {"--out", "@/existing", "--settings", "@/existing"}, "is not a file"},
        ErrorCase{"EmptyPinsPath", {"--pins", ""}, "--pins: an empty path", 2},
        ErrorCase{
            "PinsMissing", {"--out", "@/existing", "--pins", "@/absent.txt"}, "pins file @/absent.txt does not exist"},
        ErrorCase{
            "PinsIsAFolder", {"--out", "@/existing", "--pins", "@/existing"}, "pins file @/existing is not a file"}),
    [](const ::testing::TestParamInfo<ErrorCase> &info) { return std::string(info.param.Name); });

// An interrupted run takes back what it staged and exits with 130: an
// output folder it created is gone again, one that existed holds what it
// held, meshes already staged included. Where in the run the signal lands
// depends on the machine's pace, so only the first row, which spends all
// its time stepping, names the place; that each long piece of a run stops
// on its own is certain in hostprogram_stop_test.
struct InterruptCase {
    const char *Name;
    std::vector<std::string> Args;
    bool FolderExists;     // the output folder "busy" exists before the run, holding keep.txt
    const char *AfterMesh; // if named, the signal waits for this staged mesh, then for the page to grow
    int PauseMs;           // from the staging folder's appearance (or the page's growth) to the signal
    const char *Message;   // on standard error
};

TEST(HostProgram, InterruptedRunLeavesTheOutputFolderAsItWas)
{
    const InterruptCase cases[] = {
        {"WhileStepping",
         {"--size", "9x7", "--steps", "2000000", "--every", "1000"},
         false,
         nullptr,
         200,
         "interrupted at step "},
        // Without a WebAssembly module the page has no live data to write
        // first; the signal comes once the first mesh is staged.
        {"AfterAMeshOfTheLargestGrid",
         {"--size", "1025x257", "--steps", "3", "--every", "1", "--wasm", "no-such.wasm"},
         true,
         "sheet-00000.obj",
         100,
         "cloth-host: interrupted"},
        // With it, the page's live data of the largest grid come first.
        {"WhileWritingThePagesLiveData",
         {"--size", "1025x257", "--steps", "1", "--every", "1"},
         true,
         nullptr,
         0,
         "cloth-host: interrupted"},
    };
    for (const InterruptCase &c : cases) {
        const TempFolder folder;
        const fs::path busy = folder.Path() / "busy";
        if (c.FolderExists) {
            fs::create_directory(busy);
            std::ofstream(busy / "keep.txt") << "the user's\n";
        }
        std::vector<std::string> args = c.Args;
        args.insert(args.end(), {"--scene", "sheet", "--out", "busy"});
        const pid_t pid = Start(CLOTH_HOST_PROGRAM, args, folder.Path());
        // Waits, a millisecond at a time and for at most 20 s, until what
        // it is given holds.
        const auto waitUntil = [](const auto &holds) {
            for (int tries = 0; tries < 20000 && !holds(); ++tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        // The run is under way once its staging folder exists.
        fs::path staging;
        waitUntil([&] {
            std::error_code error;
            for (const fs::directory_entry &entry : fs::directory_iterator(busy, error)) {
                if (entry.path().filename().string().starts_with(".cloth-host-")) {
                    staging = entry.path();
                    return true;
                }
            }
            return false;
        });
        if (c.AfterMesh != nullptr && !staging.empty()) {
            std::error_code error;
            waitUntil([&] { return fs::exists(staging / c.AfterMesh, error); });
            const fs::path page = staging / "sheet.html";
            const std::uintmax_t before = fs::file_size(page, error);
            waitUntil([&] {
                const std::uintmax_t now = fs::file_size(page, error);
                return !error && now > before;
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(c.PauseMs));
        kill(pid, SIGINT);
        const Outcome outcome = Wait(pid, folder.Path());
        EXPECT_EQ(outcome.ExitCode, 130) << c.Name << "\n" << Describe(outcome);
        EXPECT_NE(outcome.Err.find(c.Message), std::string::npos) << c.Name << "\n" << outcome.Err;
        EXPECT_NE(outcome.Err.find("nothing written"), std::string::npos) << c.Name << "\n" << outcome.Err;
        if (c.FolderExists) {
            EXPECT_EQ(FilesIn(busy), (std::set<std::string>{"keep.txt"})) << c.Name;
        } else {
            EXPECT_TRUE(FilesIn(folder.Path()).empty()) << c.Name;
        }
    }
}

} // namespace
