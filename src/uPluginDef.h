// SPDX-License-Identifier: MIT
// The grid write-back and its index formulas.
#pragma once

#include "uCSType.h"

#include <cstdint>

namespace cloth {

// Particle index of point (i, j) of a sphere grid whose rows have n points.
std::int32_t SphereIndex(std::int32_t i, std::int32_t j, std::int32_t n) noexcept;
// Particle index of point (i, j) of an open sheet whose rows have n points.
std::int32_t SheetIndex(std::int32_t i, std::int32_t j, std::int32_t n) noexcept;
// Particle index of point (i, j) of a grid whose seam column repeats column 0.
std::int32_t WrappedIndex(std::int32_t i, std::int32_t j, std::int32_t n) noexcept;

// Number of particles the grid addresses for its kind and counts, computed in
// 64 bits; -1 when the grid cannot be written without leaving the host's
// storage whatever the array holds (CountJ above 257, a seamed kind with
// CountI < 1, a sphere or torus with CountJ < 1). 0 for kinds that write nothing.
std::int64_t RequiredParticles(std::uint8_t kind, std::int32_t countI, std::int32_t countJ) noexcept;

// Copies the particles' Pos into the grid points. Leaves the grid untouched
// when its counts break a limit or address particles beyond the array.
void WriteBackGrid(SurfaceGrid *grid, ClothParticle *const *particles) noexcept;

} // namespace cloth
