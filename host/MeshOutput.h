// SPDX-License-Identifier: MIT
// Wavefront OBJ meshes of the surface grid: one vertex, texture coordinate
// and normal per grid point,
// column after column as the grid stores them, and one quad between each
// four neighbouring points. Seams and poles keep their repeated points, so
// the file shows the grid exactly as the module filled it.
#pragma once

#include <cloth/ClothPlugin.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace clothhost {

struct MeshFrame {
    std::string Object;  // the object's name in the file
    std::string Comment; // one line about where the mesh comes from
    std::int32_t CountI = 0;
    std::int32_t CountJ = 0;
    const std::vector<Dbl3D> *Points = nullptr; // CountI * CountJ, i outer
    // Y up, as many modelling tools import OBJ files: each point and normal
    // (x, y, z) is written as (x, z, -y), a quarter turn about x that keeps
    // the faces' winding and their normals' side. Otherwise Z is up, as the
    // simulation has it.
    bool YUp = false;
    // When set and nonzero, the writing stops within a few thousand lines (Ctrl-C).
    const volatile std::sig_atomic_t *Stop = nullptr;
};

// Index of grid point (i, j) among the points, column after column.
inline std::int64_t GridVertex(std::int32_t countJ, std::int32_t i, std::int32_t j)
{
    return (static_cast<std::int64_t>(i) * countJ) + j;
}

// Calls quad(a, b, c, d) with the grid vertices of each quad between four
// neighbouring points, (i, j), (i + 1, j), (i + 1, j + 1) and (i, j + 1),
// in the order the OBJ faces list them. Every view of the mesh uses these.
template <typename Visit> void ForEachQuad(std::int32_t countI, std::int32_t countJ, Visit quad)
{
    for (std::int32_t i = 0; i + 1 < countI; ++i) {
        for (std::int32_t j = 0; j + 1 < countJ; ++j) {
            quad(GridVertex(countJ, i, j), GridVertex(countJ, i + 1, j), GridVertex(countJ, i + 1, j + 1),
                 GridVertex(countJ, i, j + 1));
        }
    }
}

// A unit normal per grid point, facing the side from which the quads run
// counter-clockwise: the area-weighted sum of its quads' normals, shared by
// points at the same place (seams, poles); +Z where that sum is zero.
std::vector<Dbl3D> VertexNormals(std::int32_t countI, std::int32_t countJ, const std::vector<Dbl3D> &points);

// Whether every coordinate of the points is a finite number: an OBJ reader
// refuses "nan" and "inf", so a frame that holds one is not written.
[[nodiscard]] bool AllFinite(const std::vector<Dbl3D> &points);

// Writes the mesh to path, with a texture coordinate (i, j over the grid,
// 0 to 1) and a normal per vertex; throws HostError when the file cannot be
// written. False, with no file made, when frame.Stop stopped it first.
[[nodiscard]] bool WriteObj(const std::filesystem::path &path, const MeshFrame &frame);

} // namespace clothhost
