// SPDX-License-Identifier: MIT
#include "Render.h"

#include "HostError.h"
#include "MeshOutput.h"
#include "NumberText.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace clothhost {

namespace {

struct Vec {
    double X, Y, Z;
};

Vec ToVec(const Dbl3D &p)
{
    return {p.X, p.Y, p.Z};
}
Vec operator-(Vec a, Vec b)
{
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
Vec operator+(Vec a, Vec b)
{
    return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
}
Vec operator*(Vec a, double s)
{
    return {a.X * s, a.Y * s, a.Z * s};
}
double Dot(Vec a, Vec b)
{
    return (a.X * b.X) + (a.Y * b.Y) + (a.Z * b.Z);
}
Vec Cross(Vec a, Vec b)
{
    return {(a.Y * b.Z) - (a.Z * b.Y), (a.Z * b.X) - (a.X * b.Z), (a.X * b.Y) - (a.Y * b.X)};
}
Vec Unit(Vec a)
{
    const double length = std::sqrt(Dot(a, a));
    return length > 0.0 ? a * (1.0 / length) : Vec{0.0, 0.0, 0.0};
}

Dbl3D ToDbl3D(Vec v)
{
    return {v.X, v.Y, v.Z};
}

// The frames that set the framing, or all of them if none does.
std::vector<const RenderFrame *> FramingFrames(const std::vector<RenderFrame> &frames)
{
    std::vector<const RenderFrame *> chosen;
    for (const RenderFrame &frame : frames) {
        if (frame.Framing) {
            chosen.push_back(&frame);
        }
    }
    if (chosen.empty()) {
        for (const RenderFrame &frame : frames) {
            chosen.push_back(&frame);
        }
    }
    return chosen;
}

// A fixed view from the front, a little to the side and above; Z is up.
// Orthographic, so sizes read the same at every depth.
class Camera {
public:
    explicit Camera(const std::vector<const RenderFrame *> &frames)
    {
        constexpr double Azimuth = -62.0 * std::numbers::pi / 180.0;
        constexpr double Elevation = 24.0 * std::numbers::pi / 180.0;
        eye_ = {std::cos(Elevation) * std::cos(Azimuth), std::cos(Elevation) * std::sin(Azimuth), std::sin(Elevation)};
        right_ = Unit({-eye_.Y, eye_.X, 0.0});
        up_ = Cross(eye_, right_);
        light_ = Unit(eye_ + Vec{0.0, 0.0, 1.2} + (right_ * -0.6));

        Vec low{Huge, Huge, Huge};
        Vec high{-Huge, -Huge, -Huge};
        for (const RenderFrame *frame : frames) {
            for (const Dbl3D &p : frame->Points) {
                if (std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z)) {
                    low = {std::min(low.X, p.X), std::min(low.Y, p.Y), std::min(low.Z, p.Z)};
                    high = {std::max(high.X, p.X), std::max(high.Y, p.Y), std::max(high.Z, p.Z)};
                }
            }
        }
        if (low.X > high.X) { // nothing finite to show
            low = {-1.0, -1.0, -1.0};
            high = {1.0, 1.0, 1.0};
        }
        const double extent = std::max({high.X - low.X, high.Y - low.Y, high.Z - low.Z, 1e-6});
        // The floor lies a little below the lowest point any frame reaches.
        floorZ_ = low.Z - (0.12 * extent);
        const double margin = 0.08 * extent;
        floorLow_ = {low.X - margin, low.Y - margin, floorZ_};
        floorHigh_ = {high.X + margin, high.Y + margin, floorZ_};

        // Frame everything the pictures draw: the cloth in every frame and the floor.
        double left = Huge;
        double rightmost = -Huge;
        double bottom = Huge;
        double top = -Huge;
        const auto include = [&](Vec p) {
            left = std::min(left, Dot(p, right_));
            rightmost = std::max(rightmost, Dot(p, right_));
            bottom = std::min(bottom, Dot(p, up_));
            top = std::max(top, Dot(p, up_));
        };
        const Vec box[] = {low,
                           high,
                           {low.X, high.Y, low.Z},
                           {high.X, low.Y, low.Z},
                           {low.X, low.Y, high.Z},
                           {high.X, high.Y, low.Z},
                           {low.X, high.Y, high.Z},
                           {high.X, low.Y, high.Z}};
        for (const Vec corner : box) {
            include(corner);
        }
        for (const Vec corner : FloorCorners()) {
            include(corner);
        }
        centreX_ = 0.5 * (left + rightmost);
        centreY_ = 0.5 * (bottom + top);
        spanX_ = std::max(rightmost - left, 1e-6);
        spanY_ = std::max(top - bottom, 1e-6);
        double nearest = -Huge;
        double farthest = Huge;
        const auto reach = [&](Vec p) {
            nearest = std::max(nearest, Depth(p));
            farthest = std::min(farthest, Depth(p));
        };
        for (const Vec corner : box) {
            reach(corner);
        }
        for (const Vec corner : FloorCorners()) {
            reach(corner);
        }
        centreDepth_ = 0.5 * (nearest + farthest);
        spanDepth_ = std::max(nearest - farthest, 1e-6);
    }

    [[nodiscard]] PictureView View() const
    {
        PictureView view{};
        view.Eye = ToDbl3D(eye_);
        view.Right = ToDbl3D(right_);
        view.Up = ToDbl3D(up_);
        view.Light = ToDbl3D(light_);
        view.Centre = ToDbl3D((right_ * centreX_) + (up_ * centreY_) + (eye_ * centreDepth_));
        view.Width = spanX_;
        view.Height = spanY_;
        view.Depth = spanDepth_;
        view.Fill = Fill;
        view.FloorZ = floorZ_;
        const std::vector<Vec> floor = FloorCorners();
        for (std::size_t k = 0; k < 4; ++k) {
            view.FloorCorner[k] = ToDbl3D(floor[k]);
        }
        return view;
    }

    [[nodiscard]] Vec Eye() const { return eye_; }
    [[nodiscard]] Vec Light() const { return light_; }
    [[nodiscard]] double FloorZ() const { return floorZ_; }
    // Pixels per unit of length, once fitted.
    [[nodiscard]] double Scale() const { return scale_; }
    // The largest span of the scene, as the web view takes it.
    [[nodiscard]] double Reach() const { return std::max({spanX_, spanY_, spanDepth_, 1e-9}); }
    [[nodiscard]] std::vector<Vec> FloorCorners() const
    {
        return {floorLow_, {floorHigh_.X, floorLow_.Y, floorZ_}, floorHigh_, {floorLow_.X, floorHigh_.Y, floorZ_}};
    }
    // Depth along the view: larger is nearer the eye.
    [[nodiscard]] double Depth(Vec p) const { return Dot(p, eye_); }

    // Scale and offset that fit the scene into a box of the given size,
    // leaving top for a caption.
    void Fit(double width, double height, double captionSpace)
    {
        const double usableHeight = height - captionSpace;
        scale_ = Fill * std::min(width / spanX_, usableHeight / spanY_);
        offsetX_ = 0.5 * width;
        offsetY_ = captionSpace + (0.5 * usableHeight);
    }
    void Project(Vec p, double &x, double &y) const
    {
        x = offsetX_ + ((Dot(p, right_) - centreX_) * scale_);
        y = offsetY_ - ((Dot(p, up_) - centreY_) * scale_);
    }

private:
    static constexpr double Huge = std::numeric_limits<double>::max();
    static constexpr double Fill = 0.9; // the rest is margin
    Vec eye_{}, right_{}, up_{}, light_{};
    double floorZ_ = 0.0;
    Vec floorLow_{}, floorHigh_{};
    double centreX_ = 0.0, centreY_ = 0.0, spanX_ = 1.0, spanY_ = 1.0;
    double centreDepth_ = 0.0, spanDepth_ = 1.0;
    double scale_ = 1.0, offsetX_ = 0.0, offsetY_ = 0.0;
};

// A quad of the grid by its four points, (i, j), (i + 1, j), (i + 1, j + 1)
// and (i, j + 1), and its depth for the painter's order.
struct Quad {
    std::int64_t Corner[4];
    double Depth;
};

std::vector<Quad> Quads(const RenderJob &job, const RenderFrame &frame, const Camera &camera)
{
    std::vector<Quad> quads;
    quads.reserve(static_cast<std::size_t>(std::max(0, job.CountI - 1)) *
                  static_cast<std::size_t>(std::max(0, job.CountJ - 1)));
    ForEachQuad(job.CountI, job.CountJ, [&](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
        Vec centre{0.0, 0.0, 0.0};
        for (const std::int64_t v : {a, b, c, d}) {
            centre = centre + (ToVec(frame.Points[static_cast<std::size_t>(v)]) * 0.25);
        }
        if (std::isfinite(centre.X) && std::isfinite(centre.Y) && std::isfinite(centre.Z)) {
            quads.push_back(Quad{{a, b, c, d}, camera.Depth(centre)});
        }
    });
    // Painter's order: the farthest quads first.
    std::sort(quads.begin(), quads.end(), [](const Quad &a, const Quad &b) { return a.Depth < b.Depth; });
    return quads;
}

// ---- Filling triangles -------------------------------------------------------
//
// Corners are fixed-point numbers of samples, so that the edge a triangle
// shares with its neighbour is computed alike for both: a sample on it goes
// to exactly one of them (by the direction each runs along it), and
// neighbours meet with neither a gap nor an overlap. A sample sits at the
// centre of its square.

constexpr int FixedBits = 8;
constexpr std::int64_t FixedOne = std::int64_t{1} << FixedBits;
// Corners beyond this many samples from the raster are pulled in: only
// triangles far outside it change, and products stay well inside 64 bits.
constexpr double FixedLimit = 1 << 20;

struct FixedPoint {
    std::int64_t X, Y;
};

std::optional<FixedPoint> ToFixed(double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return std::nullopt;
    }
    return FixedPoint{std::llround(std::clamp(x, -FixedLimit, FixedLimit) * FixedOne),
                      std::llround(std::clamp(y, -FixedLimit, FixedLimit) * FixedOne)};
}

// The edge function of edge p -> q at s: twice the signed area of p, q, s.
std::int64_t EdgeAt(const FixedPoint &p, const FixedPoint &q, std::int64_t sx, std::int64_t sy)
{
    return ((q.X - p.X) * (sy - p.Y)) - ((q.Y - p.Y) * (sx - p.X));
}

// Whether a sample exactly on edge p -> q belongs to the triangle: of two
// triangles that share the edge, each runs along it the other way.
bool OwnsEdge(const FixedPoint &p, const FixedPoint &q)
{
    return q.Y > p.Y || (q.Y == p.Y && q.X < p.X);
}

// Calls visit(index, w) for every sample of a width x height raster inside
// the triangle, w[k] being the weight of corner k (the three add up to 1).
template <typename Visit> void FillTriangle(const FixedPoint (&corner)[3], int width, int height, Visit visit)
{
    FixedPoint v[3] = {corner[0], corner[1], corner[2]};
    int order[3] = {0, 1, 2}; // which of the given corners v[k] is
    std::int64_t area = EdgeAt(v[0], v[1], v[2].X, v[2].Y);
    if (area == 0) {
        return;
    }
    if (area < 0) { // one winding for all: swap two corners
        std::swap(v[1], v[2]);
        std::swap(order[1], order[2]);
        area = -area;
    }
    const auto firstSample = [](std::int64_t low) { return (low - (FixedOne / 2) + FixedOne - 1) >> FixedBits; };
    const auto lastSample = [](std::int64_t high) { return (high - (FixedOne / 2)) >> FixedBits; };
    const std::int64_t x0 = std::max<std::int64_t>(0, firstSample(std::min({v[0].X, v[1].X, v[2].X})));
    const std::int64_t x1 = std::min<std::int64_t>(width - 1, lastSample(std::max({v[0].X, v[1].X, v[2].X})));
    const std::int64_t y0 = std::max<std::int64_t>(0, firstSample(std::min({v[0].Y, v[1].Y, v[2].Y})));
    const std::int64_t y1 = std::min<std::int64_t>(height - 1, lastSample(std::max({v[0].Y, v[1].Y, v[2].Y})));
    const bool owns[3] = {OwnsEdge(v[1], v[2]), OwnsEdge(v[2], v[0]), OwnsEdge(v[0], v[1])};
    const double inverse = 1.0 / static_cast<double>(area);
    double w[3] = {0.0, 0.0, 0.0};
    for (std::int64_t y = y0; y <= y1; ++y) {
        const std::int64_t sy = (y << FixedBits) + (FixedOne / 2);
        for (std::int64_t x = x0; x <= x1; ++x) {
            const std::int64_t sx = (x << FixedBits) + (FixedOne / 2);
            // e[k]: the edge facing corner k.
            const std::int64_t e[3] = {EdgeAt(v[1], v[2], sx, sy), EdgeAt(v[2], v[0], sx, sy),
                                       EdgeAt(v[0], v[1], sx, sy)};
            bool inside = true;
            for (int k = 0; k < 3; ++k) {
                inside = inside && (e[k] > 0 || (e[k] == 0 && owns[k]));
            }
            if (!inside) {
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                w[order[k]] = static_cast<double>(e[k]) * inverse;
            }
            visit(static_cast<std::size_t>((y * width) + x), w);
        }
    }
}

// The cloth's colour where a sample of a triangle lies, its normal blended
// from its corners'.
struct Shading {
    Rgb Base;
    Vec Light;
    bool Flip; // the back faces the viewer: the normals turn round
};

std::uint32_t Shade(const Shading &shading, const Vec (&normal)[3], const double (&w)[3], double darken)
{
    Vec n = (normal[0] * w[0]) + (normal[1] * w[1]) + (normal[2] * w[2]);
    n = Unit(shading.Flip ? n * -1.0 : n);
    const double light = (Ambient + (Diffuse * std::max(0.0, Dot(n, shading.Light)))) * (1.0 - darken);
    const auto channel = [&](double c) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(c * light, 0.0, 1.0) * 255.0));
    };
    return (channel(shading.Base.R) << 16U) | (channel(shading.Base.G) << 8U) | channel(shading.Base.B);
}

// A raster of the cloth alone, Samples x Samples samples per pixel: each
// sample the colour of the nearest quad drawn on it, or empty.
class ClothRaster {
public:
    static constexpr int Samples = 3;
    static constexpr std::uint32_t Covered = 0xFF000000U;

    ClothRaster(int width, int height)
        : width_(width * Samples), height_(height * Samples),
          samples_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0U)
    {
    }
    [[nodiscard]] int Width() const { return width_; }
    [[nodiscard]] int Height() const { return height_; }
    std::uint32_t &operator[](std::size_t index) { return samples_[index]; }

    // Lays the raster over the picture's pixels (0x00RRGGBB), each pixel
    // the mean of its samples, the picture showing through empty ones.
    void Over(std::uint32_t *pixels, int stride) const
    {
        const int pictureWidth = width_ / Samples;
        const int pictureHeight = height_ / Samples;
        constexpr std::uint32_t Count = Samples * Samples;
        for (int y = 0; y < pictureHeight; ++y) {
            for (int x = 0; x < pictureWidth; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(stride)) + x;
                const std::uint32_t pixel = pixels[at];
                std::uint32_t r = 0;
                std::uint32_t g = 0;
                std::uint32_t b = 0;
                std::uint32_t covered = 0;
                for (int sy = 0; sy < Samples; ++sy) {
                    const std::size_t row = static_cast<std::size_t>((y * Samples) + sy) * width_;
                    for (int sx = 0; sx < Samples; ++sx) {
                        const std::uint32_t sample = samples_[row + static_cast<std::size_t>((x * Samples) + sx)];
                        if ((sample & Covered) != 0) {
                            r += (sample >> 16U) & 0xFFU;
                            g += (sample >> 8U) & 0xFFU;
                            b += sample & 0xFFU;
                            ++covered;
                        }
                    }
                }
                if (covered == 0) {
                    continue;
                }
                const std::uint32_t open = Count - covered;
                r += open * ((pixel >> 16U) & 0xFFU);
                g += open * ((pixel >> 8U) & 0xFFU);
                b += open * (pixel & 0xFFU);
                pixels[at] = (((r + (Count / 2)) / Count) << 16U) | (((g + (Count / 2)) / Count) << 8U) |
                             ((b + (Count / 2)) / Count);
            }
        }
    }

private:
    int width_;
    int height_;
    std::vector<std::uint32_t> samples_;
};

void PathOf(cairo_t *cr, const Camera &camera, const Vec *corners, int count)
{
    for (int k = 0; k < count; ++k) {
        double x = 0.0;
        double y = 0.0;
        camera.Project(corners[k], x, y);
        if (k == 0) {
            cairo_move_to(cr, x, y);
        } else {
            cairo_line_to(cr, x, y);
        }
    }
    cairo_close_path(cr);
}

void DrawCaption(cairo_t *cr, double x, double y, double size, const std::string &first, const std::string &second)
{
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size);
    cairo_set_source_rgb(cr, 0.15, 0.17, 0.2);
    cairo_move_to(cr, x, y + size);
    cairo_show_text(cr, first.c_str());
    if (!second.empty()) {
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_move_to(cr, x, y + (2.3 * size));
        cairo_show_text(cr, second.c_str());
    }
}

// cairo objects freed when they go out of scope.
struct SurfaceCloser {
    void operator()(cairo_surface_t *surface) const { cairo_surface_destroy(surface); }
};
struct ContextCloser {
    void operator()(cairo_t *cr) const { cairo_destroy(cr); }
};

bool Stopped(const RenderJob &job)
{
    return job.Stop != nullptr && *job.Stop != 0;
}

// Quads drawn between looks at an interruption.
// Quads drawn between looks at an interruption.
constexpr std::size_t QuadsBetweenChecks = 4096;

// Blurs a grey picture (red, green and blue alike) in place: three box
// blurs of radius r each way come close to a Gaussian of standard
// deviation r. Whole numbers throughout; edges repeat their last pixel.
void BlurGrey(cairo_surface_t *surface, int radius)
{
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface) / 4;
    auto *pixels = reinterpret_cast<std::uint32_t *>(cairo_image_surface_get_data(surface));
    if (radius < 1 || width < 1 || height < 1 || pixels == nullptr) {
        return;
    }
    std::vector<std::uint32_t> grey(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            grey[(static_cast<std::size_t>(y) * width) + x] =
                pixels[(static_cast<std::size_t>(y) * stride) + x] & 0xFFU;
        }
    }
    // One box blur along a line of count values, start apart by step.
    std::vector<std::uint32_t> line;
    const auto box = [&](std::size_t start, std::size_t step, int count) {
        line.resize(static_cast<std::size_t>(count));
        for (int k = 0; k < count; ++k) {
            line[static_cast<std::size_t>(k)] = grey[start + (static_cast<std::size_t>(k) * step)];
        }
        const auto at = [&](int k) { return line[static_cast<std::size_t>(std::clamp(k, 0, count - 1))]; };
        const std::uint32_t span = (2U * static_cast<std::uint32_t>(radius)) + 1U;
        std::uint32_t sum = 0;
        for (int k = -radius; k <= radius; ++k) {
            sum += at(k);
        }
        for (int k = 0; k < count; ++k) {
            grey[start + (static_cast<std::size_t>(k) * step)] = (sum + (span / 2U)) / span;
            sum += at(k + radius + 1);
            sum -= at(k - radius);
        }
    };
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y) {
            box(static_cast<std::size_t>(y) * width, 1, width);
        }
        for (int x = 0; x < width; ++x) {
            box(static_cast<std::size_t>(x), static_cast<std::size_t>(width), height);
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t g = grey[(static_cast<std::size_t>(y) * width) + x];
            pixels[(static_cast<std::size_t>(y) * stride) + x] = (g << 16U) | (g << 8U) | g;
        }
    }
}

// The grid's points as the picture shows them, in pixels: the cloth, and
// the cloth dropped onto the floor for its shadow.
struct Projected {
    std::vector<double> X, Y;
    std::vector<double> FloorX, FloorY;
};

Projected Project(const Camera &camera, const RenderFrame &frame)
{
    Projected projected;
    const std::size_t count = frame.Points.size();
    for (std::vector<double> *values : {&projected.X, &projected.Y, &projected.FloorX, &projected.FloorY}) {
        values->resize(count);
    }
    for (std::size_t v = 0; v < count; ++v) {
        const Vec p = ToVec(frame.Points[v]);
        camera.Project(p, projected.X[v], projected.Y[v]);
        camera.Project({p.X, p.Y, camera.FloorZ()}, projected.FloorX[v], projected.FloorY[v]);
    }
    return projected;
}

// The two triangles of a quad, as corners 0 1 2 and 0 2 3 of it.
constexpr int QuadTriangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
// The corner of each triangle whose opposite edge is inside the quad (the
// diagonal), which carries no grid line.
constexpr int DiagonalFacing[2] = {1, 2};

// The shadow straight below the cloth: its quads dropped onto the floor,
// dark where the cloth is near the floor and fading as it rises, as in the
// web view. Each point of the floor takes the darkest quad above it, so
// overlaps do not darken it twice; the whole is then blurred, so that its
// edge is soft, and laid on the floor alone. False when stopped.
bool DrawShadow(cairo_t *cr, const RenderJob &job, const Camera &camera, const RenderFrame &frame,
                const std::vector<Quad> &quads, const Projected &projected, int width, int height)
{
    const std::unique_ptr<cairo_surface_t, SurfaceCloser> shade(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    cairo_surface_flush(shade.get());
    auto *pixels = reinterpret_cast<std::uint32_t *>(cairo_image_surface_get_data(shade.get()));
    const int stride = cairo_image_surface_get_stride(shade.get()) / 4;
    if (pixels == nullptr) {
        return true; // no memory for it: no shadow
    }
    // Grey levels of one pixel per sample, white to start with.
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 255);
    std::size_t drawn = 0;
    for (const Quad &quad : quads) {
        if (++drawn % QuadsBetweenChecks == 0 && Stopped(job)) {
            return false;
        }
        double above = 0.0;
        FixedPoint corner[4];
        bool finite = true;
        for (int k = 0; k < 4; ++k) {
            const auto v = static_cast<std::size_t>(quad.Corner[k]);
            above += 0.25 * std::max(0.0, frame.Points[v].Z - camera.FloorZ());
            const std::optional<FixedPoint> at = ToFixed(projected.FloorX[v], projected.FloorY[v]);
            finite = finite && at.has_value();
            corner[k] = at.value_or(FixedPoint{0, 0});
        }
        if (!finite) {
            continue;
        }
        const double light = 1.0 - (ShadowDarkening * std::exp(-ShadowFade * above / camera.Reach()));
        const auto level = static_cast<std::uint8_t>(std::lround(std::clamp(light, 0.0, 1.0) * 255.0));
        for (const auto &triangle : QuadTriangles) {
            const FixedPoint corners[3] = {corner[triangle[0]], corner[triangle[1]], corner[triangle[2]]};
            FillTriangle(corners, width, height,
                         [&](std::size_t index, const double(&)[3]) { grey[index] = std::min(grey[index], level); });
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t g = grey[(static_cast<std::size_t>(y) * width) + x];
            pixels[(static_cast<std::size_t>(y) * stride) + x] = (g << 16U) | (g << 8U) | g;
        }
    }
    BlurGrey(shade.get(), static_cast<int>(std::lround(ShadowSoftness * camera.Reach() * camera.Scale())));
    cairo_surface_mark_dirty(shade.get());
    cairo_save(cr);
    const std::vector<Vec> floor = camera.FloorCorners();
    PathOf(cr, camera, floor.data(), 4);
    cairo_clip(cr);
    cairo_set_source_surface(cr, shade.get(), 0.0, 0.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
    cairo_paint(cr);
    cairo_restore(cr);
    return true;
}

// The cloth over the picture in surface, far quads first, each triangle
// shaded smoothly from its corners' normals: the front colour on the side
// the normals face, the back colour on the other. Faint grid lines help to
// read the shape where quads are large on the picture; where they are a few
// pixels wide, lines would only darken it, so an edge shorter than
// LinedEdge pixels has none. False when stopped.
bool DrawCloth(cairo_surface_t *surface, const RenderJob &job, const Camera &camera, const RenderFrame &frame,
               const std::vector<Quad> &quads, const Projected &projected)
{
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    ClothRaster raster(width, height);
    const std::vector<Dbl3D> normals = VertexNormals(job.CountI, job.CountJ, frame.Points);
    constexpr double LinedEdge = 8.0 * ClothRaster::Samples * FixedOne;
    // Each quad darkens its side of an edge: the two together make a line
    // about half a pixel wide, more on large pictures.
    const double halfLine = 0.5 * std::max(0.5, width / 1600.0) * ClothRaster::Samples;
    const Vec light = camera.Light();
    const Vec eye = camera.Eye();
    std::size_t drawn = 0;
    for (const Quad &quad : quads) {
        if (++drawn % QuadsBetweenChecks == 0 && Stopped(job)) {
            return false;
        }
        FixedPoint corner[4];
        bool finite = true;
        for (int k = 0; k < 4; ++k) {
            const auto v = static_cast<std::size_t>(quad.Corner[k]);
            const std::optional<FixedPoint> at =
                ToFixed(projected.X[v] * ClothRaster::Samples, projected.Y[v] * ClothRaster::Samples);
            finite = finite && at.has_value();
            corner[k] = at.value_or(FixedPoint{0, 0});
        }
        if (!finite) {
            continue;
        }
        for (int t = 0; t < 2; ++t) {
            const auto &triangle = QuadTriangles[t]; // NOLINT(cppcoreguidelines-pro-bounds-constant-array-index)
            const FixedPoint corners[3] = {corner[triangle[0]], corner[triangle[1]], corner[triangle[2]]};
            Vec normal[3];
            Vec at[3];
            for (int k = 0; k < 3; ++k) {
                const auto v = static_cast<std::size_t>(quad.Corner[triangle[k]]);
                normal[k] = ToVec(normals[v]);
                at[k] = ToVec(frame.Points[v]);
            }
            // The side the viewer sees, by the triangle's own normal, which
            // follows the quad's winding as the vertex normals do.
            const bool front = Dot(Cross(at[1] - at[0], at[2] - at[0]), eye) >= 0.0;
            const Shading shading{front ? FrontColour : BackColour, light, !front};
            // Distances to the lined edges, in samples, per unit of weight;
            // 0 for an edge without a line.
            double reach[3] = {0.0, 0.0, 0.0};
            const double area =
                std::abs(static_cast<double>(EdgeAt(corners[0], corners[1], corners[2].X, corners[2].Y)));
            for (int k = 0; k < 3; ++k) {
                const FixedPoint &p = corners[(k + 1) % 3];
                const FixedPoint &q = corners[(k + 2) % 3];
                const double length = std::hypot(static_cast<double>(q.X - p.X), static_cast<double>(q.Y - p.Y));
                reach[k] = length >= LinedEdge ? area / length / static_cast<double>(FixedOne) : 0.0;
            }
            reach[DiagonalFacing[t]] = 0.0; // NOLINT(cppcoreguidelines-pro-bounds-constant-array-index)
            FillTriangle(corners, raster.Width(), raster.Height(), [&](std::size_t index, const double(&w)[3]) {
                bool line = false;
                for (int k = 0; k < 3; ++k) {
                    line = line || (reach[k] > 0.0 && w[k] * reach[k] < halfLine);
                }
                raster[index] = ClothRaster::Covered | Shade(shading, normal, w, line ? GridLineOpacity : 0.0);
            });
        }
    }
    cairo_surface_flush(surface);
    raster.Over(reinterpret_cast<std::uint32_t *>(cairo_image_surface_get_data(surface)),
                cairo_image_surface_get_stride(surface) / 4);
    cairo_surface_mark_dirty(surface);
    return true;
}

// Draws one frame over the whole of surface, an RGB24 picture: the sky, the
// floor with the cloth's shadow, the cloth, its pins and the captions. A
// frame after the cloth diverged shows the floor alone and says so.
void DrawFrame(cairo_surface_t *surface, const RenderJob &job, Camera camera, const RenderFrame &frame,
               double captionSize, const std::string &title, const std::string &caption)
{
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const std::unique_ptr<cairo_t, ContextCloser> context(cairo_create(surface));
    cairo_t *cr = context.get();
    const double captionSpace = captionSize * (title.empty() ? 1.8 : 3.0);
    camera.Fit(width, height, captionSpace);

    cairo_pattern_t *sky = cairo_pattern_create_linear(0.0, 0.0, 0.0, height);
    cairo_pattern_add_color_stop_rgb(sky, 0.0, SkyTop.R, SkyTop.G, SkyTop.B);
    cairo_pattern_add_color_stop_rgb(sky, 1.0, SkyBottom.R, SkyBottom.G, SkyBottom.B);
    cairo_rectangle(cr, 0.0, 0.0, width, height);
    cairo_set_source(cr, sky);
    cairo_fill(cr);
    cairo_pattern_destroy(sky);

    const std::vector<Vec> floor = camera.FloorCorners();
    PathOf(cr, camera, floor.data(), 4);
    cairo_set_source_rgb(cr, FloorColour.R, FloorColour.G, FloorColour.B);
    cairo_fill(cr);

    if (BeforeDivergence(job, frame)) {
        const std::vector<Quad> quads = Quads(job, frame, camera);
        const Projected projected = Project(camera, frame);
        if (!DrawShadow(cr, job, camera, frame, quads, projected, width, height) ||
            !DrawCloth(surface, job, camera, frame, quads, projected)) {
            return;
        }
        // A whole pinned ring would hide under full-size markers.
        const double pinRadius = std::max(2.0, width / 220.0) * (frame.Pins.size() > 8 ? 0.5 : 1.0);
        for (const Dbl3D &pin : frame.Pins) {
            double x = 0.0;
            double y = 0.0;
            camera.Project(ToVec(pin), x, y);
            cairo_arc(cr, x, y, pinRadius, 0.0, 2.0 * std::numbers::pi);
            cairo_set_source_rgb(cr, PinColour.R, PinColour.G, PinColour.B);
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
            cairo_set_line_width(cr, pinRadius / 3.0);
            cairo_stroke(cr);
        }
    } else {
        const std::string text = "diverged at step " + std::to_string(job.DivergedStep) + ": not drawn";
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, captionSize);
        cairo_text_extents_t extents{};
        cairo_text_extents(cr, text.c_str(), &extents);
        cairo_set_source_rgb(cr, 0.6 * PinColour.R, 0.6 * PinColour.G, 0.6 * PinColour.B);
        cairo_move_to(cr, (0.5 * (width - extents.width)) - extents.x_bearing, 0.5 * height);
        cairo_show_text(cr, text.c_str());
    }

    const double pad = captionSize * 0.6;
    if (title.empty()) {
        DrawCaption(cr, pad, pad * 0.6, captionSize, caption, "");
    } else {
        DrawCaption(cr, pad, pad, captionSize, title, caption);
    }
}

void Save(cairo_surface_t *surface, const std::filesystem::path &path)
{
    cairo_surface_flush(surface);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        throw HostError("cannot draw " + path.string() + ": " + cairo_status_to_string(cairo_surface_status(surface)));
    }
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        throw HostError("cannot write " + path.string() + ": " + cairo_status_to_string(status));
    }
}

} // namespace

std::string TimeCaption(std::int64_t step)
{
    return "step " + std::to_string(step) +
           ", t = " + hostkit::FixedDecimals(static_cast<double>(step) * CLOTH_TIME_STEP, 2) + " s";
}

std::vector<std::size_t> ContactSelection(std::int64_t every, std::int64_t last)
{
    const auto count = static_cast<std::size_t>(((last - 1) / every) + 2);
    const auto stepOf = [&](std::size_t frame) { return std::min(static_cast<std::int64_t>(frame) * every, last); };
    std::vector<std::size_t> chosen;
    if (count <= static_cast<std::size_t>(ContactMaxFrames)) {
        for (std::size_t k = 0; k < count; ++k) {
            chosen.push_back(k);
        }
        return chosen;
    }
    // For each of the evenly spaced times, the frame nearest to it; never
    // one twice, and always room left for the frames still to choose.
    const std::size_t slots = ContactMaxFrames;
    const auto span = static_cast<double>(last);
    std::size_t frame = 0;
    for (std::size_t k = 0; k < slots; ++k) {
        const double wanted = span * static_cast<double>(k) / static_cast<double>(slots - 1);
        while (frame + 1 < count && std::abs(static_cast<double>(stepOf(frame + 1)) - wanted) <
                                        std::abs(static_cast<double>(stepOf(frame)) - wanted)) {
            ++frame;
        }
        std::size_t pick = frame;
        if (!chosen.empty()) {
            pick = std::max(pick, chosen.back() + 1);
        }
        pick = std::min(pick, count - (slots - k));
        chosen.push_back(pick);
    }
    return chosen;
}

PictureView ViewOfPictures(const std::vector<RenderFrame> &frames)
{
    return Camera(FramingFrames(frames)).View();
}

void WritePicture(const std::filesystem::path &path, const RenderJob &job, const std::vector<RenderFrame> &frames,
                  const RenderFrame &shown, const std::string &caption)
{
    const std::unique_ptr<cairo_surface_t, SurfaceCloser> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, PictureWidth, PictureHeight));
    const Camera camera(FramingFrames(frames));
    DrawFrame(surface.get(), job, camera, shown, 20.0, job.Title, caption);
    if (Stopped(job)) {
        return; // the caller drops the unfinished file
    }
    if (job.Drawn) {
        job.Drawn();
    }
    Save(surface.get(), path);
}

void WriteContactSheet(const std::filesystem::path &path, const RenderJob &job, const std::vector<RenderFrame> &frames)
{
    const int count = static_cast<int>(frames.size());
    const std::unique_ptr<cairo_surface_t, SurfaceCloser> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, ContactWidth(count), ContactHeight(count)));
    const std::unique_ptr<cairo_t, ContextCloser> cr(cairo_create(surface.get()));
    cairo_set_source_rgb(cr.get(), 1.0, 1.0, 1.0);
    cairo_paint(cr.get());
    DrawCaption(cr.get(), 10.0, 8.0, 17.0, job.Title, "");

    const Camera camera(FramingFrames(frames));
    // Each frame drawn on its own, then laid in its cell, a pixel apart.
    const std::unique_ptr<cairo_surface_t, SurfaceCloser> cell(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, ThumbWidth - 1, ThumbHeight - 1));
    for (int k = 0; k < count; ++k) {
        if (Stopped(job)) {
            return; // the caller drops the unfinished file
        }
        const RenderFrame &frame = frames[static_cast<std::size_t>(k)];
        DrawFrame(cell.get(), job, camera, frame, 13.0, "", TimeCaption(frame.Step));
        if (Stopped(job)) {
            return;
        }
        const int column = k % ContactColumns;
        const int row = k / ContactColumns;
        cairo_set_source_surface(cr.get(), cell.get(), static_cast<double>(column * ThumbWidth),
                                 static_cast<double>(ContactHeader + (row * ThumbHeight)));
        cairo_paint(cr.get());
        if (job.Drawn) {
            job.Drawn();
        }
    }
    Save(surface.get(), path);
}

void ReleaseRenderCaches()
{
    cairo_debug_reset_static_data();
    FcFini();
}

} // namespace clothhost
