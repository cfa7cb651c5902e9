// Pictures of the cloth, drawn with cairo: the grid's quads shaded from a
// fixed camera, far ones first, over a floor with the cloth's shadow. One
// camera frames every picture of a run, so frames can be compared.
#pragma once

#include <cloth/ClothPlugin.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace clothhost {

struct RenderFrame {
    std::int64_t Step = 0;
    std::vector<Dbl3D> Points; // the grid, CountI * CountJ points, i outer
    std::vector<Dbl3D> Pins;   // positions of the pinned particles
};

struct RenderJob {
    std::int32_t CountI = 0;
    std::int32_t CountJ = 0;
    std::string Title; // first caption line, e.g. "sheet 33 x 25, Runge-Kutta 4"
};

inline constexpr int PictureWidth = 960;
inline constexpr int PictureHeight = 720;
inline constexpr int ThumbWidth = 320;
inline constexpr int ThumbHeight = 240;
inline constexpr int ContactColumns = 4;
inline constexpr int ContactMaxFrames = 12;
inline constexpr int ContactHeader = 36;

// Size of the contact sheet for a number of frames (at most ContactMaxFrames).
inline int ContactWidth(int frames)
{
    return ThumbWidth * (frames < ContactColumns ? frames : ContactColumns);
}
inline int ContactHeight(int frames)
{
    return ContactHeader + (ThumbHeight * ((frames + ContactColumns - 1) / ContactColumns));
}

// Which of count written frames the contact sheet shows: all of them, or
// ContactMaxFrames spread evenly from the first to the last.
std::vector<std::size_t> ContactSelection(std::size_t count);

// The last frame, PictureWidth x PictureHeight; frames fix the camera.
void WritePicture(const std::filesystem::path &path, const RenderJob &job, const std::vector<RenderFrame> &frames,
                  const RenderFrame &shown);
// All frames side by side in time order, ThumbWidth x ThumbHeight each under a title band.
void WriteContactSheet(const std::filesystem::path &path, const RenderJob &job, const std::vector<RenderFrame> &frames);

// Frees the font caches of cairo and fontconfig once no picture is being
// drawn, so that a leak checker sees a clean exit.
void ReleaseRenderCaches();

} // namespace clothhost
