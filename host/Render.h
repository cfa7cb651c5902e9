// SPDX-License-Identifier: MIT
// Pictures of the cloth from a fixed camera: the grid's quads shaded
// smoothly across the grid's points, far ones first, over a floor with the
// cloth's shadow. One camera frames every picture of a run, so frames can
// be compared; frames of a cloth that blew up do not count in it. cairo
// draws the sky, the floor, the marks and the captions; the cloth and its
// shadow are filled here, sample by sample, so that neighbouring quads meet
// without a seam.
#pragma once

#include <cloth/ClothPlugin.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace clothhost {

struct RenderFrame {
    std::int64_t Step = 0;
    std::vector<Dbl3D> Points; // the grid, CountI * CountJ points, i outer
    std::vector<Dbl3D> Pins;   // positions of the pinned particles
    // Whether the frame sets the framing: false once the cloth has blown
    // up, so that an exploded frame cannot shrink the others to a dot.
    bool Framing = true;
};

struct RenderJob {
    std::int32_t CountI = 0;
    std::int32_t CountJ = 0;
    std::string Title; // first caption line, e.g. "sheet 33 x 25, Runge-Kutta 4"
    // When set and nonzero, drawing stops within a few thousand quads and
    // the contact sheet between frames (Ctrl-C); nothing is saved then.
    const volatile std::sig_atomic_t *Stop = nullptr;
    // The step at which the cloth diverged, -1 if it did not: frames from
    // it on are not drawn, only named.
    std::int64_t DivergedStep = -1;
    // Called once a frame is drawn (the picture, each of the contact
    // sheet's frames), for progress.
    std::function<void()> Drawn;
};

// Whether a frame shows the cloth before it diverged.
inline bool BeforeDivergence(const RenderJob &job, const RenderFrame &frame)
{
    return job.DivergedStep < 0 || frame.Step < job.DivergedStep;
}

// The pictures' colours, as red, green and blue from 0 to 1, and how they
// are lit: a point whose normal faces the light fully gets Ambient + Diffuse
// of its colour. The normal at a grid point is the area-weighted mean of its
// quads' normals, shared by the points a seam or pole repeats, and blends
// across each triangle (two per quad: corners 0 1 2 and 0 2 3).
struct Rgb {
    double R, G, B;
};
inline constexpr Rgb FrontColour{0.20, 0.46, 0.78}; // the side the grid's normals face
inline constexpr Rgb BackColour{0.93, 0.58, 0.25};
inline constexpr Rgb FloorColour{0.80, 0.82, 0.85};
inline constexpr Rgb PinColour{0.85, 0.12, 0.12};
inline constexpr Rgb SkyTop{0.98, 0.98, 0.99};
inline constexpr Rgb SkyBottom{0.88, 0.90, 0.93};
inline constexpr double Ambient = 0.38;
inline constexpr double Diffuse = 0.62;
inline constexpr double ShadowDarkening = 0.22; // share of the floor's light the shadow takes at the floor
inline constexpr double ShadowFade = 3.0; // the shadow fades as exp(-ShadowFade * height / the scene's largest span)
// The shadow's edge is soft: blurred over about ShadowSoftness times the
// scene's largest span (a Gaussian's standard deviation).
inline constexpr double ShadowSoftness = 0.02;
inline constexpr double GridLineOpacity = 0.12;

// How every picture of a run looks at the cloth, so that other views can
// match it. Orthographic: Right and Up span the picture, Eye points from the
// scene towards the viewer; Z is up.
struct PictureView {
    Dbl3D Eye;
    Dbl3D Right;
    Dbl3D Up;
    Dbl3D Light;          // unit vector towards the light
    Dbl3D Centre;         // the point shown in the middle, halfway through the scene's depth
    double Width;         // extent of everything drawn, across the picture
    double Height;        // and up it
    double Depth;         // and along Eye
    double Fill;          // share of the picture's width or height that extent fills
    double FloorZ;        // height of the floor, a little below the lowest point
    Dbl3D FloorCorner[4]; // the floor rectangle, in order round it
};

// The view the pictures of these frames share: of those that set the
// framing, or all of them if none does.
PictureView ViewOfPictures(const std::vector<RenderFrame> &frames);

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

// Which of the frames written at steps 0, every, 2 every, ... and at the
// last step (last >= 1) the contact sheet shows: all of them, or
// ContactMaxFrames of them, the ones nearest to times evenly spaced from
// step 0 to the last. The frames are counted, never listed.
std::vector<std::size_t> ContactSelection(std::int64_t every, std::int64_t last);

// One frame, PictureWidth x PictureHeight, under the job's title and the
// caption's line; frames fix the camera.
void WritePicture(const std::filesystem::path &path, const RenderJob &job, const std::vector<RenderFrame> &frames,
                  const RenderFrame &shown, const std::string &caption);
// "step 600, t = 3.00 s": the caption of a frame.
std::string TimeCaption(std::int64_t step);
// All frames side by side in time order, ThumbWidth x ThumbHeight each under
// a title band; a frame after the cloth diverged shows the floor and says so.
void WriteContactSheet(const std::filesystem::path &path, const RenderJob &job, const std::vector<RenderFrame> &frames);

// Frees the font caches of cairo and fontconfig once no picture is being
// drawn, so that a leak checker sees a clean exit.
void ReleaseRenderCaches();

} // namespace clothhost
