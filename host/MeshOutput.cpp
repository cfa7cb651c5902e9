// SPDX-License-Identifier: MIT
#include "MeshOutput.h"

#include "HostError.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace clothhost {

namespace {

// Shortest text that reads back as the same double, independent of locale.
void AppendNumber(std::string &out, double value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void AppendInteger(std::string &out, std::int64_t value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Short text of a unit-vector component or texture coordinate: float
// precision is plenty for shading and mapping.
void AppendShort(std::string &out, double value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value));
    out.append(buffer, result.ptr);
}

struct PositionHash {
    std::size_t operator()(const Dbl3D &p) const
    {
        const auto x = std::bit_cast<std::uint64_t>(p.X);
        const auto y = std::bit_cast<std::uint64_t>(p.Y);
        const auto z = std::bit_cast<std::uint64_t>(p.Z);
        return static_cast<std::size_t>((x * 0x9E3779B97F4A7C15ULL) ^ (y * 0xC2B2AE3D27D4EB4FULL) ^ z);
    }
};

struct PositionEqual {
    bool operator()(const Dbl3D &a, const Dbl3D &b) const
    {
        return std::bit_cast<std::uint64_t>(a.X) == std::bit_cast<std::uint64_t>(b.X) &&
               std::bit_cast<std::uint64_t>(a.Y) == std::bit_cast<std::uint64_t>(b.Y) &&
               std::bit_cast<std::uint64_t>(a.Z) == std::bit_cast<std::uint64_t>(b.Z);
    }
};

// The point as the file shows it: Z up as simulated, or turned to Y up.
Dbl3D Oriented(const Dbl3D &p, bool yUp)
{
    return yUp ? Dbl3D{p.X, p.Z, -p.Y} : p;
}

} // namespace

bool AllFinite(const std::vector<Dbl3D> &points)
{
    return std::ranges::all_of(
        points, [](const Dbl3D &p) { return std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z); });
}

std::vector<Dbl3D> VertexNormals(std::int32_t countI, std::int32_t countJ, const std::vector<Dbl3D> &points)
{
    std::vector<Dbl3D> normals(points.size(), Dbl3D{0.0, 0.0, 0.0});
    const auto add = [&](std::int64_t v, const Dbl3D &n) {
        Dbl3D &sum = normals[static_cast<std::size_t>(v)];
        sum.X += n.X;
        sum.Y += n.Y;
        sum.Z += n.Z;
    };
    // Each quad's normal, the cross product of its diagonals, is twice its
    // area long; a vertex takes the sum of its quads' normals.
    ForEachQuad(countI, countJ, [&](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
        const Dbl3D &pa = points[static_cast<std::size_t>(a)];
        const Dbl3D &pb = points[static_cast<std::size_t>(b)];
        const Dbl3D &pc = points[static_cast<std::size_t>(c)];
        const Dbl3D &pd = points[static_cast<std::size_t>(d)];
        const Dbl3D u{pc.X - pa.X, pc.Y - pa.Y, pc.Z - pa.Z};
        const Dbl3D w{pd.X - pb.X, pd.Y - pb.Y, pd.Z - pb.Z};
        const Dbl3D n{(u.Y * w.Z) - (u.Z * w.Y), (u.Z * w.X) - (u.X * w.Z), (u.X * w.Y) - (u.Y * w.X)};
        for (const std::int64_t v : {a, b, c, d}) {
            add(v, n);
        }
    });
    // Points that the grid repeats (a seam, a pole) share one normal, so the
    // surface shades smoothly across them.
    std::unordered_map<Dbl3D, Dbl3D, PositionHash, PositionEqual> shared;
    shared.reserve(points.size());
    for (std::size_t v = 0; v < points.size(); ++v) {
        Dbl3D &sum = shared.try_emplace(points[v], Dbl3D{0.0, 0.0, 0.0}).first->second;
        sum.X += normals[v].X;
        sum.Y += normals[v].Y;
        sum.Z += normals[v].Z;
    }
    for (std::size_t v = 0; v < points.size(); ++v) {
        const Dbl3D &sum = shared.find(points[v])->second;
        const double length = std::sqrt((sum.X * sum.X) + (sum.Y * sum.Y) + (sum.Z * sum.Z));
        normals[v] = length > 0.0 && std::isfinite(length) ? Dbl3D{sum.X / length, sum.Y / length, sum.Z / length}
                                                           : Dbl3D{0.0, 0.0, 1.0};
    }
    return normals;
}

bool WriteObj(const std::filesystem::path &path, const MeshFrame &frame)
{
    // The text of the largest grid takes a good part of a second to make:
    // an interruption is looked at every few thousand lines.
    constexpr std::size_t LinesBetweenChecks = 4096;
    std::size_t lines = 0;
    bool stopped = false;
    const auto stopping = [&] {
        if (++lines % LinesBetweenChecks == 0 && frame.Stop != nullptr && *frame.Stop != 0) {
            stopped = true;
        }
        return stopped;
    };
    std::string text;
    text.reserve(frame.Points->size() * 160);
    text += "# ";
    text += frame.Comment;
    text += "\n# Grid of ";
    AppendInteger(text, frame.CountI);
    text += " x ";
    AppendInteger(text, frame.CountJ);
    text += " points; vertex 1 + i*";
    AppendInteger(text, frame.CountJ);
    text += frame.YUp ? " + j is point (i, j). Y is up: (x, y, z) of the simulation is (x, z, -y) here.\no "
                      : " + j is point (i, j). Z is up.\no ";
    text += frame.Object;
    text += '\n';
    for (const Dbl3D &point : *frame.Points) {
        if (stopping()) {
            return false;
        }
        const Dbl3D p = Oriented(point, frame.YUp);
        text += "v ";
        AppendNumber(text, p.X);
        text += ' ';
        AppendNumber(text, p.Y);
        text += ' ';
        AppendNumber(text, p.Z);
        text += '\n';
    }
    // Texture coordinates (i, j) over the grid, 0 to 1 along each.
    const double lastI = frame.CountI > 1 ? frame.CountI - 1 : 1;
    const double lastJ = frame.CountJ > 1 ? frame.CountJ - 1 : 1;
    for (std::int32_t i = 0; i < frame.CountI; ++i) {
        for (std::int32_t j = 0; j < frame.CountJ; ++j) {
            if (stopping()) {
                return false;
            }
            text += "vt ";
            AppendShort(text, i / lastI);
            text += ' ';
            AppendShort(text, j / lastJ);
            text += '\n';
        }
    }
    for (const Dbl3D &normal : VertexNormals(frame.CountI, frame.CountJ, *frame.Points)) {
        if (stopping()) {
            return false;
        }
        const Dbl3D n = Oriented(normal, frame.YUp);
        text += "vn ";
        AppendShort(text, n.X);
        text += ' ';
        AppendShort(text, n.Y);
        text += ' ';
        AppendShort(text, n.Z);
        text += '\n';
    }
    // OBJ counts from 1; each corner names its vertex, texture coordinate
    // and normal, all of the same number.
    ForEachQuad(frame.CountI, frame.CountJ, [&](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
        if (stopping()) {
            return; // the remaining quads pass by at once
        }
        text += 'f';
        for (const std::int64_t v : {a, b, c, d}) {
            text += ' ';
            AppendInteger(text, v + 1);
            text += '/';
            AppendInteger(text, v + 1);
            text += '/';
            AppendInteger(text, v + 1);
        }
        text += '\n';
    });
    if (stopped) {
        return false;
    }

    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw HostError("cannot write " + path.string() + ": " + std::strerror(errno));
    }
    // Nothing can throw between opening and closing; a full disk shows at
    // the write or at the close.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int why = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        throw HostError("cannot write " + path.string() + ": " + std::strerror(written ? errno : why));
    }
    return true;
}

} // namespace clothhost
