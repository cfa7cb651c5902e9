// SPDX-License-Identifier: MIT
#include "uPluginDef.h"

#include <cstring>

namespace cloth {

namespace {

constexpr std::size_t PointsOffset = offsetof(SurfaceGrid, Points);
constexpr std::size_t BlockBytes = sizeof(Dbl3D) * CLOTH_GRID_SLOTS_PER_BLOCK;

// Point (i, j) of the grid, addressed by bytes since the record's blocks
// extend past what its C type declares.
unsigned char *PointAt(SurfaceGrid *grid, std::int32_t i, std::int32_t j) noexcept
{
    return reinterpret_cast<unsigned char *>(grid) + PointsOffset + (BlockBytes * static_cast<std::size_t>(i)) +
           (sizeof(Dbl3D) * static_cast<std::size_t>(j));
}

void CopyParticle(SurfaceGrid *grid, std::int32_t i, std::int32_t j, const ClothParticle *first,
                  std::int32_t k) noexcept
{
    std::memcpy(PointAt(grid, i, j), &first[k].Pos, sizeof(Dbl3D));
}

void CopyPoint(SurfaceGrid *grid, std::int32_t i, std::int32_t j, std::int32_t fromI, std::int32_t fromJ) noexcept
{
    // memmove: a one-point row copies a point onto itself.
    std::memmove(PointAt(grid, i, j), PointAt(grid, fromI, fromJ), sizeof(Dbl3D));
}

} // namespace

std::int32_t SphereIndex(std::int32_t i, std::int32_t j, std::int32_t n) noexcept
{
    if (j == 0) {
        return 0;
    }
    return i + ((j - 1) * (n - 1)) + 1;
}

std::int32_t SheetIndex(std::int32_t i, std::int32_t j, std::int32_t n) noexcept
{
    return i + (j * n);
}

std::int32_t WrappedIndex(std::int32_t i, std::int32_t j, std::int32_t n) noexcept
{
    return i + (j * (n - 1));
}

std::int64_t RequiredParticles(std::uint8_t kind, std::int32_t countI, std::int32_t countJ) noexcept
{
    const std::int64_t ci = countI;
    const std::int64_t cj = countJ;
    if (kind > GridCylinder) {
        return 0;
    }
    if (cj > CLOTH_GRID_MAX_COUNT_J) {
        return -1;
    }
    switch (kind) {
    case GridSphere:
        if (ci < 1 || cj < 1) {
            return -1;
        }
        // Row 0 is particle 0; the last row's pole is the last particle used.
        return cj == 1 ? 1 : ((cj - 2) * (ci - 1)) + 2;
    case GridTorus:
        if (ci < 1 || cj < 1) {
            return -1;
        }
        return (ci - 1) * (cj - 1);
    case GridSheet:
        return (ci <= 0 || cj <= 0) ? 0 : ci * cj;
    default: // GridCylinder
        if (ci < 1) {
            return -1;
        }
        return cj <= 0 ? 0 : (ci - 1) * cj;
    }
}

void WriteBackGrid(SurfaceGrid *grid, ClothParticle *const *particles) noexcept
{
    const std::uint8_t kind = grid->Kind;
    const std::int32_t ci = grid->CountI;
    const std::int32_t cj = grid->CountJ;

    const std::int64_t required = RequiredParticles(kind, ci, cj);
    if (required < 0) {
        return; // the grid would leave the host's storage: write nothing
    }
    const ClothParticle *first = nullptr;
    if (required > 0) {
        const HostArray array = ReadHostArray(particles);
        if (required > array.Count || array.First == nullptr) {
            return; // the grid addresses particles beyond the array: write nothing
        }
        first = array.First;
    } else if (!(kind == GridTorus && ci == 1 && cj >= 2)) {
        // No particle is addressed, and every copy left is a point onto itself.
        // A one-column torus is the exception: its last row repeats point (0, 0),
        // and it needs no particle, so the array is not even looked at.
        return;
    }
    // From here every index below fits in 32 bits: it is less than the array's count,
    // and CountI - 1 and CountJ - 1 cannot overflow for the kinds that use them.

    switch (kind) {
    case GridSphere: {
        for (std::int32_t i = 0; i < ci; ++i) {
            CopyParticle(grid, i, 0, first, 0);
        }
        for (std::int32_t j = 1; j < cj - 1; ++j) {
            for (std::int32_t i = 0; i < ci - 1; ++i) {
                CopyParticle(grid, i, j, first, SphereIndex(i, j, ci));
            }
            CopyPoint(grid, ci - 1, j, 0, j);
        }
        const std::int32_t pole = SphereIndex(0, cj - 1, ci);
        for (std::int32_t i = 0; i < ci; ++i) {
            CopyParticle(grid, i, cj - 1, first, pole);
        }
        break;
    }
    case GridTorus:
        for (std::int32_t j = 0; j < cj - 1; ++j) {
            for (std::int32_t i = 0; i < ci - 1; ++i) {
                CopyParticle(grid, i, j, first, WrappedIndex(i, j, ci));
            }
            CopyPoint(grid, ci - 1, j, 0, j);
        }
        for (std::int32_t i = 0; i < ci; ++i) {
            CopyPoint(grid, i, cj - 1, i, 0);
        }
        break;
    case GridSheet:
        for (std::int32_t j = 0; j < cj; ++j) {
            for (std::int32_t i = 0; i < ci; ++i) {
                CopyParticle(grid, i, j, first, SheetIndex(i, j, ci));
            }
        }
        break;
    case GridCylinder:
        for (std::int32_t j = 0; j < cj; ++j) {
            for (std::int32_t i = 0; i < ci - 1; ++i) {
                CopyParticle(grid, i, j, first, WrappedIndex(i, j, ci));
            }
            CopyPoint(grid, ci - 1, j, 0, j);
        }
        break;
    default:
        break; // not a grid kind: unchanged
    }
}

} // namespace cloth
