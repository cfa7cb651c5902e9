// SPDX-License-Identifier: MIT
// Ctrl-C sets a flag that the long pieces of a run look at on the way: the
// mesh writer, the pictures, the contact sheet and the page's live data.
// Each, handed a flag already set, stops and leaves no finished file; with
// the flag clear it finishes. A signal sent to a whole
// run lands wherever the run happens to be; here the place is certain.
#include "MeshOutput.h"
#include "Render.h"
#include "WebView.h"

#include "TempFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace clothhost;

// Large enough that the mesh writer and the drawing look at the flag
// (every few thousand lines or quads) before they end.
constexpr std::int32_t CountI = 129;
constexpr std::int32_t CountJ = 65;

// A gently waved sheet over the whole grid, so that every quad is drawn.
std::vector<Dbl3D> Sheet()
{
    std::vector<Dbl3D> points;
    points.reserve(static_cast<std::size_t>(CountI) * CountJ);
    for (std::int32_t i = 0; i < CountI; ++i) {
        for (std::int32_t j = 0; j < CountJ; ++j) {
            const double x = i / 16.0;
            const double y = j / 16.0;
            points.push_back(Dbl3D{x, y, 0.1 * (x - y)});
        }
    }
    return points;
}

struct StopCase {
    const char *Name;
    // Makes the piece's file at path, looking at stop; whether the piece
    // says it finished (a piece that says nothing: true).
    std::function<bool(const fs::path &path, const volatile std::sig_atomic_t *stop)> Make;
};

bool MakeMesh(const fs::path &path, const volatile std::sig_atomic_t *stop)
{
    const std::vector<Dbl3D> points = Sheet();
    MeshFrame mesh;
    mesh.Object = "sheet";
    mesh.Comment = "a waved sheet";
    mesh.CountI = CountI;
    mesh.CountJ = CountJ;
    mesh.Points = &points;
    mesh.Stop = stop;
    return WriteObj(path, mesh);
}

RenderJob Job(const volatile std::sig_atomic_t *stop)
{
    RenderJob job;
    job.CountI = CountI;
    job.CountJ = CountJ;
    job.Title = "sheet";
    job.Stop = stop;
    return job;
}

bool MakePicture(const fs::path &path, const volatile std::sig_atomic_t *stop)
{
    const std::vector<RenderFrame> frames = {RenderFrame{0, Sheet(), {}}};
    WritePicture(path, Job(stop), frames, frames.front(), "step 0");
    return true;
}

bool MakeContactSheet(const fs::path &path, const volatile std::sig_atomic_t *stop)
{
    const std::vector<RenderFrame> frames = {RenderFrame{0, Sheet(), {}}, RenderFrame{1, Sheet(), {}}};
    WriteContactSheet(path, Job(stop), frames);
    return true;
}

// The page's start with live data, which on the largest grid come to tens
// of megabytes, written piece by piece. The page itself is finished only
// by Finish: the piece has finished when it was not stopped, or when it
// wrote the live data all the same.
bool MakePageStart(const fs::path &path, const volatile std::sig_atomic_t *stop)
{
    // The first of the live data, the module, spans a few of the writer's pieces.
    constexpr std::size_t ModuleSize = std::size_t{8} << 20;
    WebViewSetup setup;
    setup.Title = "sheet";
    setup.CountI = CountI;
    setup.CountJ = CountJ;
    setup.Settings.assign(32, 0);
    WebViewLive live;
    live.Module.assign(ModuleSize, 0x5a);
    live.Start.State.assign(48, 0x5a);
    setup.Live = std::move(live);
    setup.Stop = stop;
    bool stopped = false;
    {
        const WebView view(path, std::move(setup));
        stopped = view.Stopped();
    }
    return !stopped || fs::file_size(path) > ModuleSize;
}

std::ostream &operator<<(std::ostream &out, const StopCase &c)
{
    return out << c.Name;
}

class StoppedPiece : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppedPiece, StopsWithTheFlagSetAndFinishesWithoutIt)
{
    const StopCase &c = GetParam();
    const clothtest::TempFolder folder;
    const volatile std::sig_atomic_t set = 1;
    const volatile std::sig_atomic_t clear = 0;

    // A piece has finished when it says so and its file is there.
    const auto finished = [&](const fs::path &path, const volatile std::sig_atomic_t *stop) {
        return c.Make(path, stop) && fs::exists(path);
    };
    EXPECT_FALSE(finished(folder.Path() / "stopped", &set)) << "the piece went on with the flag set";
    EXPECT_TRUE(finished(folder.Path() / "finished", &clear));
    EXPECT_GT(fs::file_size(folder.Path() / "finished"), std::uintmax_t{0});
}

INSTANTIATE_TEST_SUITE_P(Pieces, StoppedPiece,
                         ::testing::Values(StopCase{"Mesh", MakeMesh}, StopCase{"Picture", MakePicture},
                                           StopCase{"ContactSheet", MakeContactSheet},
                                           StopCase{"PageLiveData", MakePageStart}),
                         [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.Name); });

} // namespace
