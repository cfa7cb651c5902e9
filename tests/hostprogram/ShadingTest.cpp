// SPDX-License-Identifier: MIT
// The pictures shade the cloth smoothly across the grid's points: along a
// row of pixels over a curved cloth the colour changes a little from pixel
// to pixel, with no step where two quads meet (flat shading) and no dark
// line between them (a seam), also where the grid repeats its points, at
// the seam column of a tube and at the poles of a sphere.
#include "HostProgramRun.h"
#include "Render.h"

#include "TempFiles.h"

#include <cloth/ClothPlugin.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace clothhost;

// The camera looks from this direction about the vertical (see Render.cpp):
// the grid's seam column faces it.
constexpr double CameraAzimuth = -62.0 * std::numbers::pi / 180.0;

struct Surface {
    std::int32_t CountI = 0;
    std::int32_t CountJ = 0;
    std::vector<Dbl3D> Points; // i outer
};

// A tall tube around the vertical, column CountI - 1 repeating column 0 at
// the front: its quads are a few pixels wide on the picture (no grid lines)
// while each turns the normal by ten degrees. Flat shading steps by up to
// 14 levels from quad to quad there, and normals not shared across the
// seam by 8; smooth shading changes by 3 at most from pixel to pixel.
Surface Tube()
{
    Surface tube{37, 97, {}};
    for (std::int32_t i = 0; i < tube.CountI; ++i) {
        const double phi = CameraAzimuth + (2.0 * std::numbers::pi * i / (tube.CountI - 1));
        for (std::int32_t j = 0; j < tube.CountJ; ++j) {
            tube.Points.push_back(Dbl3D{0.15 * std::cos(phi), 0.15 * std::sin(phi), -2.0 * j / (tube.CountJ - 1)});
        }
    }
    // The seam column holds the very points of column 0, as the grid repeats them.
    for (std::int32_t j = 0; j < tube.CountJ; ++j) {
        const auto seam = static_cast<std::size_t>(tube.CountI - 1) * static_cast<std::size_t>(tube.CountJ);
        tube.Points[seam + static_cast<std::size_t>(j)] = tube.Points[static_cast<std::size_t>(j)];
    }
    return tube;
}

// A sphere with its poles at the top and bottom, seen from above a little:
// every point of pole row 0 and of the last row is the pole itself. Flat
// shading steps by 5 levels, smooth shading by 2 at most.
Surface Sphere()
{
    Surface sphere{193, 129, {}};
    for (std::int32_t i = 0; i < sphere.CountI; ++i) {
        const double phi = CameraAzimuth + (2.0 * std::numbers::pi * (i % (sphere.CountI - 1)) / (sphere.CountI - 1));
        for (std::int32_t j = 0; j < sphere.CountJ; ++j) {
            const double theta = std::numbers::pi * j / (sphere.CountJ - 1);
            const double ring = j == 0 || j == sphere.CountJ - 1 ? 0.0 : std::sin(theta);
            sphere.Points.push_back(Dbl3D{ring * std::cos(phi), ring * std::sin(phi), std::cos(theta)});
        }
    }
    return sphere;
}

struct ShadingCase {
    const char *Name;
    Surface (*Make)();
    int Rows[2]; // rows of pixels to look along, from and to
    int MaxStep; // largest change of a colour channel between neighbouring pixels
};

std::ostream &operator<<(std::ostream &out, const ShadingCase &c)
{
    return out << c.Name;
}

// Whether a pixel shows the cloth: clearly blue or clearly orange.
bool Cloth(std::uint32_t pixel)
{
    const int r = static_cast<int>((pixel >> 16) & 0xFF);
    const int b = static_cast<int>(pixel & 0xFF);
    return std::abs(b - r) > 60;
}

class Shading : public ::testing::TestWithParam<ShadingCase> {};

TEST_P(Shading, ChangesLittleFromPixelToPixelWithoutSeams)
{
    const ShadingCase &c = GetParam();
    const Surface surface = c.Make();
    RenderJob job;
    job.CountI = surface.CountI;
    job.CountJ = surface.CountJ;
    job.Title = c.Name;
    const std::vector<RenderFrame> frames = {RenderFrame{0, surface.Points, {}}};
    const clothtest::TempFolder folder;
    const fs::path path = folder.Path() / "picture.png";
    WritePicture(path, job, frames, frames.front(), "step 0");
    const std::optional<hosttest::Image> image = hosttest::ReadPng(path);
    ASSERT_TRUE(image.has_value());

    int largest = 0;
    long long looked = 0;
    for (int y = c.Rows[0]; y <= c.Rows[1]; ++y) {
        const std::uint32_t *row = &image->Pixels[static_cast<std::size_t>(y) * image->Width];
        // Each run of cloth pixels along the row, without its outer tenths,
        // where the surface turns away and the colour changes fast; a short
        // run, at the top or bottom of the outline, is all edge.
        constexpr int MinRun = 40;
        for (int x = 0; x < image->Width;) {
            if (!Cloth(row[x])) {
                ++x;
                continue;
            }
            int end = x;
            while (end < image->Width && Cloth(row[end])) {
                ++end;
            }
            const int margin = end - x < MinRun ? end - x : (end - x) / 10;
            for (int k = x + margin; k + 1 < end - margin; ++k) {
                for (const int shift : {16, 8, 0}) {
                    const int a = static_cast<int>((row[k] >> shift) & 0xFF);
                    const int b = static_cast<int>((row[k + 1] >> shift) & 0xFF);
                    largest = std::max(largest, std::abs(a - b));
                }
                ++looked;
            }
            x = end;
        }
    }
    EXPECT_GT(looked, 1000) << "too little cloth on the picture to judge";
    EXPECT_LE(largest, c.MaxStep);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, Shading,
                         ::testing::Values(ShadingCase{"Tube", Tube, {150, 600}, 4},
                                           ShadingCase{"Sphere", Sphere, {150, 600}, 4}),
                         [](const ::testing::TestParamInfo<ShadingCase> &info) {
                             return std::string(info.param.Name);
                         });

} // namespace
