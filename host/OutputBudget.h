// SPDX-License-Identifier: MIT
// How much a run will write, known before it starts: the frames it records
// (counted, never listed), the bytes of its OBJ files and of its page, and
// which frames the page holds so that it stays a size a browser can open.
#pragma once

#include <cstdint>
#include <string>

namespace clothhost {

// Output a run may write unless --max-output raises it, in megabytes.
constexpr std::int64_t DefaultOutputBudgetMB = 2000;
// What the page's frames may take; past it the page holds every k-th frame.
constexpr std::uint64_t PageFramesBudget = 100'000'000;

struct OutputPlan {
    std::int64_t Frames = 0;     // frames at step 0, every `every` steps and the last
    std::int64_t PageStride = 1; // the page holds frames 0, k, 2k, ... and the last
    std::int64_t PageFrames = 0;
    std::uint64_t MeshBytes = 0; // all OBJ files, estimated from above
    std::uint64_t PageBytes = 0; // the page, estimated
    [[nodiscard]] std::uint64_t Total() const { return MeshBytes + PageBytes; }
    // Whether frame number `frame` (0 first) goes into the page.
    [[nodiscard]] bool InPage(std::int64_t frame) const { return frame % PageStride == 0 || frame == Frames - 1; }
};

// What the page carries for its live mode, when the WebAssembly module is
// there: the module, the scene's start (particles and links) and each
// frame's exact state. All zero: no live mode.
struct LiveContent {
    std::uint64_t ModuleBytes = 0;
    std::uint64_t Particles = 0;
    std::uint64_t Links = 0;
};

OutputPlan PlanOutput(std::int32_t countI, std::int32_t countJ, std::int64_t steps, std::int64_t every,
                      const LiveContent &live = {});

// "3.7 GB", "640 MB", "12 KB".
std::string Bytes(std::uint64_t bytes);

} // namespace clothhost
