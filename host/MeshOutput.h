// Wavefront OBJ meshes of the surface grid: one vertex per grid point,
// column after column as the grid stores them, and one quad between each
// four neighbouring points. Seams and poles keep their repeated points, so
// the file shows the grid exactly as the module filled it.
#pragma once

#include <cloth/ClothPlugin.h>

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
};

// Vertex number (1-based, as OBJ counts) of grid point (i, j).
inline std::int64_t ObjVertex(std::int32_t countJ, std::int32_t i, std::int32_t j)
{
    return (static_cast<std::int64_t>(i) * countJ) + j + 1;
}

// Writes the mesh to path; throws HostError when the file cannot be written.
void WriteObj(const std::filesystem::path &path, const MeshFrame &frame);

} // namespace clothhost
