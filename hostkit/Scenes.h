// SPDX-License-Identifier: MIT
// The four scenes, one per grid kind. Each places its particles in the order
// the module's grid write-back expects for that kind (rows of j, i fastest
// within a row, seams and poles not repeated), pins a few of them, and ties
// neighbours with springs in both directions whose rest lengths come from the
// starting shape. Z is up; every scene starts with its pins at Z = 0.
#pragma once

#include "HostRecords.h"

#include <cloth/ClothPlugin.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hostkit {

struct SceneInfo {
    std::string Name;
    GridKind Kind;
    std::int32_t DefaultI; // grid points along i, seam column included
    std::int32_t DefaultJ; // grid points along j, repeated rows included
    std::int32_t MinI;
    std::int32_t MinJ;
    std::string Description;
};

// Largest CountI the program accepts: each i block of a grid costs 6 KB.
inline constexpr std::int32_t MaxCountI = 1025;

const std::vector<SceneInfo> &AllScenes();
// Null when there is no scene of that name.
const SceneInfo *FindScene(std::string_view name);
// Empty when the grid counts suit the scene, otherwise why not.
std::string CheckSize(const SceneInfo &scene, std::int32_t countI, std::int32_t countJ);

// Particles the grid of this kind and size addresses (counted in 64 bits, so
// that any pair of counts gives the true number).
std::int64_t RequiredParticles(GridKind kind, std::int32_t countI, std::int32_t countJ);
// The particle that grid point (i, j) shows, by the write-back's mapping.
std::int32_t PointParticle(GridKind kind, std::int32_t countI, std::int32_t countJ, std::int32_t i, std::int32_t j);

// For each of the particles, the first grid point (i * countJ + j) that shows it.
std::vector<std::int64_t> ShowingPoints(GridKind kind, std::int32_t countI, std::int32_t countJ,
                                        const std::vector<std::int32_t> &particles);

struct SceneSetup {
    std::vector<Dbl3D> Start;                              // particle positions, in grid order
    std::vector<std::int32_t> Pinned;                      // indices of the pinned particles
    std::vector<std::vector<LinkStorage::Spring>> Springs; // per particle, both directions
};

SceneSetup BuildScene(const SceneInfo &scene, std::int32_t countI, std::int32_t countJ);

} // namespace hostkit
