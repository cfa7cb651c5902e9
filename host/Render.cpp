// SPDX-License-Identifier: MIT
#include "Render.h"

#include "HostError.h"
#include "NumberText.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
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

// A fixed view from the front, a little to the side and above; Z is up.
// Orthographic, so sizes read the same at every depth.
class Camera {
public:
    explicit Camera(const std::vector<RenderFrame> &frames)
    {
        constexpr double Azimuth = -62.0 * std::numbers::pi / 180.0;
        constexpr double Elevation = 24.0 * std::numbers::pi / 180.0;
        eye_ = {std::cos(Elevation) * std::cos(Azimuth), std::cos(Elevation) * std::sin(Azimuth), std::sin(Elevation)};
        right_ = Unit({-eye_.Y, eye_.X, 0.0});
        up_ = Cross(eye_, right_);
        light_ = Unit(eye_ + Vec{0.0, 0.0, 1.2} + (right_ * -0.6));

        Vec low{Huge, Huge, Huge};
        Vec high{-Huge, -Huge, -Huge};
        for (const RenderFrame &frame : frames) {
            for (const Dbl3D &p : frame.Points) {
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

struct Quad {
    Vec Corner[4];
    double Depth;
};

std::vector<Quad> Quads(const RenderJob &job, const RenderFrame &frame, const Camera &camera)
{
    std::vector<Quad> quads;
    const auto point = [&](std::int32_t i, std::int32_t j) {
        return ToVec(frame.Points[(static_cast<std::size_t>(i) * static_cast<std::size_t>(job.CountJ)) +
                                  static_cast<std::size_t>(j)]);
    };
    for (std::int32_t i = 0; i + 1 < job.CountI; ++i) {
        for (std::int32_t j = 0; j + 1 < job.CountJ; ++j) {
            Quad quad{{point(i, j), point(i + 1, j), point(i + 1, j + 1), point(i, j + 1)}, 0.0};
            const Vec centre = (quad.Corner[0] + quad.Corner[1] + quad.Corner[2] + quad.Corner[3]) * 0.25;
            if (!std::isfinite(centre.X) || !std::isfinite(centre.Y) || !std::isfinite(centre.Z)) {
                continue;
            }
            quad.Depth = camera.Depth(centre);
            quads.push_back(quad);
        }
    }
    // Painter's order: the farthest quads first.
    std::sort(quads.begin(), quads.end(), [](const Quad &a, const Quad &b) { return a.Depth < b.Depth; });
    return quads;
}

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

std::string TimeCaption(std::int64_t step)
{
    return "step " + std::to_string(step) +
           ", t = " + hostkit::FixedDecimals(static_cast<double>(step) * CLOTH_TIME_STEP, 2) + " s";
}

// Draws one frame into the box (0, 0, width, height) of the current user space.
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

void DrawFrame(cairo_t *cr, const RenderJob &job, Camera camera, const RenderFrame &frame, double width, double height,
               double captionSize, const std::string &title)
{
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

    const std::vector<Quad> quads = Quads(job, frame, camera);

    // The shadow straight below the cloth: its quads dropped onto the floor,
    // dark where the cloth is near the floor and fading as it rises, as in
    // the web view. Each point of the floor takes the darkest quad above it,
    // so overlaps do not darken it twice; the whole is then blurred, so that
    // its edge is soft, and laid on the floor alone.
    const std::unique_ptr<cairo_surface_t, SurfaceCloser> shade(cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))));
    {
        const std::unique_ptr<cairo_t, ContextCloser> sc(cairo_create(shade.get()));
        cairo_set_source_rgb(sc.get(), 1.0, 1.0, 1.0);
        cairo_paint(sc.get());
        cairo_set_operator(sc.get(), CAIRO_OPERATOR_DARKEN);
        cairo_set_line_width(sc.get(), 1.0);
        std::size_t drawn = 0;
        for (const Quad &quad : quads) {
            if (++drawn % QuadsBetweenChecks == 0 && Stopped(job)) {
                return;
            }
            Vec dropped[4];
            double above = 0.0;
            for (int k = 0; k < 4; ++k) {
                dropped[k] = {quad.Corner[k].X, quad.Corner[k].Y, camera.FloorZ()};
                above += 0.25 * std::max(0.0, quad.Corner[k].Z - camera.FloorZ());
            }
            const double light = 1.0 - (ShadowDarkening * std::exp(-ShadowFade * above / camera.Reach()));
            cairo_set_source_rgb(sc.get(), light, light, light);
            PathOf(sc.get(), camera, dropped, 4);
            // Stroked as well, so antialiased edges of neighbours leave no seams.
            cairo_fill_preserve(sc.get());
            cairo_stroke(sc.get());
        }
    }
    cairo_surface_flush(shade.get());
    BlurGrey(shade.get(), static_cast<int>(std::lround(ShadowSoftness * camera.Reach() * camera.Scale())));
    cairo_surface_mark_dirty(shade.get());
    cairo_save(cr);
    PathOf(cr, camera, floor.data(), 4);
    cairo_clip(cr);
    cairo_set_source_surface(cr, shade.get(), 0.0, 0.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
    cairo_paint(cr);
    cairo_restore(cr);

    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Faint grid lines help to read the shape while quads are a few pixels
    // wide; on fine grids they would only darken the picture, and slowly.
    const bool gridLines = static_cast<double>(quads.size()) * 40.0 < width * height;
    const double seam = std::max(0.5, width / 1600.0);
    std::size_t drawn = 0;
    for (const Quad &quad : quads) {
        if (++drawn % QuadsBetweenChecks == 0 && Stopped(job)) {
            return;
        }
        Vec normal = Unit(Cross(quad.Corner[2] - quad.Corner[0], quad.Corner[3] - quad.Corner[1]));
        const bool front = Dot(normal, camera.Eye()) >= 0.0;
        if (!front) {
            normal = normal * -1.0;
        }
        const double light = Ambient + (Diffuse * std::max(0.0, Dot(normal, camera.Light())));
        const Rgb base = front ? FrontColour : BackColour;
        PathOf(cr, camera, quad.Corner, 4);
        cairo_set_source_rgb(cr, base.R * light, base.G * light, base.B * light);
        // The stroke in the fill colour closes the hairline gaps that
        // antialiasing leaves between neighbouring quads.
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, seam);
        if (gridLines) {
            cairo_stroke_preserve(cr);
            cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, GridLineOpacity);
        }
        cairo_stroke(cr);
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

    const double pad = captionSize * 0.6;
    if (title.empty()) {
        DrawCaption(cr, pad, pad * 0.6, captionSize, TimeCaption(frame.Step), "");
    } else {
        DrawCaption(cr, pad, pad, captionSize, title, TimeCaption(frame.Step));
    }
}

void Save(cairo_surface_t *surface, cairo_t *cr, const std::filesystem::path &path)
{
    cairo_surface_flush(surface);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        throw HostError("cannot draw " + path.string() + ": " + cairo_status_to_string(cairo_status(cr)));
    }
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        throw HostError("cannot write " + path.string() + ": " + cairo_status_to_string(status));
    }
}

} // namespace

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
    return Camera(frames).View();
}

void WritePicture(const std::filesystem::path &path, const RenderJob &job, const std::vector<RenderFrame> &frames,
                  const RenderFrame &shown)
{
    const std::unique_ptr<cairo_surface_t, SurfaceCloser> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, PictureWidth, PictureHeight));
    const std::unique_ptr<cairo_t, ContextCloser> cr(cairo_create(surface.get()));
    const Camera camera(frames);
    DrawFrame(cr.get(), job, camera, shown, PictureWidth, PictureHeight, 20.0, job.Title);
    if (Stopped(job)) {
        return; // the caller drops the unfinished file
    }
    Save(surface.get(), cr.get(), path);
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

    const Camera camera(frames);
    for (int k = 0; k < count; ++k) {
        if (Stopped(job)) {
            return; // the caller drops the unfinished file
        }
        cairo_save(cr.get());
        const int column = k % ContactColumns;
        const int row = k / ContactColumns;
        cairo_translate(cr.get(), static_cast<double>(column * ThumbWidth),
                        static_cast<double>(ContactHeader + (row * ThumbHeight)));
        cairo_rectangle(cr.get(), 0.0, 0.0, ThumbWidth - 1.0, ThumbHeight - 1.0);
        cairo_clip(cr.get());
        DrawFrame(cr.get(), job, camera, frames[static_cast<std::size_t>(k)], ThumbWidth - 1.0, ThumbHeight - 1.0, 13.0,
                  "");
        cairo_restore(cr.get());
    }
    if (Stopped(job)) {
        return;
    }
    Save(surface.get(), cr.get(), path);
}

void ReleaseRenderCaches()
{
    cairo_debug_reset_static_data();
    FcFini();
}

} // namespace clothhost
