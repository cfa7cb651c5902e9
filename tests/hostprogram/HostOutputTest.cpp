// SPDX-License-Identifier: MIT
// cloth-host's output folder across runs, and modules it must refuse before
// the loader sees them.
#include "HostModule.h"
#include "HostProgramRun.h"
#include "TempFiles.h"

#include <cloth/ClothPlugin.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using clothtest::TempFolder;
using hosttest::Describe;
using hosttest::FilesIn;
using hosttest::Outcome;
using hosttest::ReadText;
using hosttest::RunHost;

std::set<std::string> Meshes(const std::string &scene, int steps, int every)
{
    std::set<std::string> names;
    for (int step = 0; step <= steps; step += every) {
        std::ostringstream name;
        name << scene << '-' << std::setw(5) << std::setfill('0') << step << ".obj";
        names.insert(name.str());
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

// The "vt" and "vn" lines of an OBJ file, as three numbers each (vt: two).
struct Attributes {
    std::vector<std::array<double, 3>> TexCoords;
    std::vector<std::array<double, 3>> Normals;
    std::vector<std::string> NormalLines;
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
        words >> key >> values[0] >> values[1];
        if (key == "v") {
            ++read.Vertices;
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
