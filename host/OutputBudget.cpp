// SPDX-License-Identifier: MIT
#include "OutputBudget.h"

#include "NumberText.h"

#include <algorithm>

namespace clothhost {

namespace {

// A line's length as WriteObj writes it, a little above the usual: "v" with
// three shortest doubles, "vt" with two floats, "vn" with three floats; a
// face of four v/vt/vn corners of as many digits as the last vertex has.
constexpr std::uint64_t PointBytes = (2 + (3 * 21)) + (3 + (2 * 10)) + (3 + (3 * 12));

std::uint64_t QuadBytes(std::uint64_t points)
{
    std::uint64_t digits = 1;
    for (std::uint64_t n = points; n >= 10; n /= 10) {
        ++digits;
    }
    return 2 + (4 * ((3 * digits) + 3));
}

// The page: 12 bytes per point and frame and 16 per quad, as base64 (4/3),
// and three.js with the page's own script around them.
constexpr std::uint64_t PagePointBytes = 16;
constexpr std::uint64_t PageQuadBytes = 22;
constexpr std::uint64_t PageFixedBytes = 400'000;
// Live mode, as base64: Pos and Vel of each particle per frame (48 bytes)
// and at the start, with its pin byte and link count (5 bytes); each link's
// index and rest length (12 bytes); the module.
constexpr std::uint64_t PageStateBytes = 64;
constexpr std::uint64_t PageStartBytes = 64 + 7;
constexpr std::uint64_t PageLinkBytes = 16;

std::uint64_t AsBase64(std::uint64_t bytes)
{
    return ((bytes + 2) / 3) * 4;
}

// How many frames of the given size fit the page's budget.
std::uint64_t PagesFramesFit(std::uint64_t frameBytes)
{
    return frameBytes == 0 ? PageFramesBudget : PageFramesBudget / frameBytes;
}

} // namespace

OutputPlan PlanOutput(std::int32_t countI, std::int32_t countJ, std::int64_t steps, std::int64_t every,
                      const LiveContent &live)
{
    OutputPlan plan;
    const auto points = static_cast<std::uint64_t>(countI) * static_cast<std::uint64_t>(countJ);
    const auto quads = static_cast<std::uint64_t>(countI - 1) * static_cast<std::uint64_t>(countJ - 1);
    plan.Frames = ((steps + every - 1) / every) + 1;
    const std::uint64_t pageFrameBytes = (points * PagePointBytes) + (live.Particles * PageStateBytes);
    const auto fitting = static_cast<std::int64_t>(std::max<std::uint64_t>(2, PagesFramesFit(pageFrameBytes)));
    plan.PageStride = plan.Frames <= fitting ? 1 : ((plan.Frames - 1) + (fitting - 2)) / (fitting - 1);
    plan.PageFrames = ((plan.Frames - 1 + plan.PageStride - 1) / plan.PageStride) + 1;
    plan.MeshBytes =
        static_cast<std::uint64_t>(plan.Frames) * ((points * PointBytes) + (quads * QuadBytes(points)) + 200);
    const std::uint64_t liveBytes =
        live.Particles == 0
            ? 0
            : AsBase64(live.ModuleBytes) + (live.Particles * PageStartBytes) + (live.Links * PageLinkBytes) + 1000;
    plan.PageBytes = PageFixedBytes + (quads * PageQuadBytes) + liveBytes +
                     (static_cast<std::uint64_t>(plan.PageFrames) * (pageFrameBytes + 100));
    return plan;
}

std::string Bytes(std::uint64_t bytes)
{
    const auto value = static_cast<double>(bytes);
    if (bytes >= 1'000'000'000) {
        return hostkit::FixedDecimals(value / 1e9, 1) + " GB";
    }
    if (bytes >= 1'000'000) {
        return hostkit::FixedDecimals(value / 1e6, 0) + " MB";
    }
    return hostkit::FixedDecimals(value / 1e3, 0) + " KB";
}

} // namespace clothhost
