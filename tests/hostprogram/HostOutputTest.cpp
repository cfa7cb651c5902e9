// SPDX-License-Identifier: MIT
// cloth-host's output folder across runs, and modules it must refuse before
// the loader sees them.
#include "HostModule.h"
#include "HostProgramRun.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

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
    for (const std::vector<std::string> &run :
         {std::vector<std::string>{"--scene", "sheet", "--steps", "900"},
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

    const Outcome outcome =
        RunHost({"--scene", "sheet", "--size", "9x7", "--steps", "400", "--every", "100", "--out", "out"}, folder.Path());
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
