// SPDX-License-Identifier: MIT
#include "Scenes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace hostkit {

namespace {

// Shapes, in model units. The module caps every acceleration at 0.48 and
// lets things fall at most a few tenths of a unit per second, so the scenes
// are about one unit across: big enough to drape visibly within a few
// seconds of model time, small enough to finish in those seconds.
constexpr double SheetSizeX = 1.6;   // along i; the two pins sit at its ends
constexpr double SheetSizeY = 1.2;   // along j, away from the pinned edge
constexpr double CollarRadius = 0.3; // the cylinder's pinned top ring
constexpr double CollarLength = 0.9; // the rest of the cylinder, laid flat around it
constexpr double SphereRadius = 0.5;
constexpr double TorusRadius = 0.7; // centre of the torus to centre of its tube
constexpr double TubeRadius = 0.2;  // radius of the tube
constexpr std::int32_t TorusPins = 3;

bool ClosesInI(GridKind kind)
{
    return kind == GridSphere || kind == GridTorus || kind == GridCylinder;
}

// Distinct columns: the seam column repeats column 0 for the closed kinds.
std::int32_t DistinctI(GridKind kind, std::int32_t countI)
{
    return ClosesInI(kind) ? countI - 1 : countI;
}

double Angle(std::int32_t k, std::int32_t steps)
{
    return 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(steps);
}

double Fraction(std::int32_t k, std::int32_t count)
{
    return count > 1 ? static_cast<double>(k) / static_cast<double>(count - 1) : 0.0;
}

// Starting position of grid point (i, j) for each scene.
Dbl3D StartPoint(GridKind kind, std::int32_t countI, std::int32_t countJ, std::int32_t i, std::int32_t j)
{
    switch (kind) {
    case GridSheet:
        // Flat and level; row 0 is the edge that carries the two pins, and
        // the sheet reaches from it towards the camera, upper side out.
        return {(0.5 - Fraction(i, countI)) * SheetSizeX, -Fraction(j, countJ) * SheetSizeY, 0.0};
    case GridCylinder: {
        // The tube starts spread flat like a collar around its top ring, so
        // that it visibly falls and folds into a hanging skirt.
        const double phi = -Angle(i, countI - 1);
        const double radius = CollarRadius + (Fraction(j, countJ) * CollarLength);
        return {radius * std::cos(phi), radius * std::sin(phi), 0.0};
    }
    case GridSphere: {
        // Row 0 is the upper pole, at the origin.
        const double theta = std::numbers::pi * Fraction(j, countJ);
        const double phi = -Angle(i, countI - 1); // clockwise, so the grid faces outwards
        return {SphereRadius * std::sin(theta) * std::cos(phi), SphereRadius * std::sin(theta) * std::sin(phi),
                SphereRadius * (std::cos(theta) - 1.0)};
    }
    case GridTorus: {
        // Level, with row 0 running round the top of the tube.
        const double phi = Angle(i, countI - 1);
        const double psi = (std::numbers::pi / 2.0) + Angle(j, countJ - 1);
        const double ring = TorusRadius + (TubeRadius * std::cos(psi));
        return {ring * std::cos(phi), ring * std::sin(phi), TubeRadius * (std::sin(psi) - 1.0)};
    }
    }
    return {0.0, 0.0, 0.0};
}

std::vector<std::int32_t> PinnedParticles(GridKind kind, std::int32_t countI, std::int32_t countJ)
{
    std::vector<std::int32_t> pins;
    switch (kind) {
    case GridSheet: // the two corners of the first row
        pins = {PointParticle(kind, countI, countJ, 0, 0), PointParticle(kind, countI, countJ, countI - 1, 0)};
        break;
    case GridCylinder: // the whole top ring
        for (std::int32_t i = 0; i < countI - 1; ++i) {
            pins.push_back(PointParticle(kind, countI, countJ, i, 0));
        }
        break;
    case GridSphere: // the upper pole
        pins = {0};
        break;
    case GridTorus: // a few points evenly round the top of the tube
        for (std::int32_t k = 0; k < TorusPins; ++k) {
            pins.push_back(PointParticle(kind, countI, countJ, (k * (countI - 1)) / TorusPins, 0));
        }
        break;
    }
    return pins;
}

double Distance(const Dbl3D &a, const Dbl3D &b)
{
    const double dx = b.X - a.X;
    const double dy = b.Y - a.Y;
    const double dz = b.Z - a.Z;
    return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// The particle reached from grid point (i, j) by (di, dj), following the
// kind's seams and poles, or -1 past an open edge.
std::int32_t Neighbour(GridKind kind, std::int32_t countI, std::int32_t countJ, std::int32_t i, std::int32_t j,
                       std::int32_t di, std::int32_t dj)
{
    std::int32_t ni = i + di;
    std::int32_t nj = j + dj;
    if (ClosesInI(kind)) {
        const std::int32_t ring = countI - 1;
        if (ring < 1) {
            return -1;
        }
        ni = ((ni % ring) + ring) % ring;
    } else if (ni < 0 || ni >= countI) {
        return -1;
    }
    if (kind == GridTorus) {
        const std::int32_t ring = countJ - 1;
        if (ring < 1) {
            return -1;
        }
        nj = ((nj % ring) + ring) % ring;
    } else if (nj < 0 || nj >= countJ) {
        return -1;
    }
    return PointParticle(kind, countI, countJ, ni, nj);
}

} // namespace

const std::vector<SceneInfo> &AllScenes()
{
    static const std::vector<SceneInfo> scenes = {
        {"sheet", GridSheet, 33, 25, 2, 2, "a level sheet held at the two corners of one edge swings down and hangs"},
        {"cylinder", GridCylinder, 49, 17, 4, 2,
         "a tube held at its top ring, starting spread flat around it, falls into a hanging skirt"},
        {"sphere", GridSphere, 33, 25, 4, 3, "a hollow sphere held at its upper pole sags into a hanging bag"},
        {"torus", GridTorus, 65, 17, 4, 4, "a level torus held at three points sags between them"},
    };
    return scenes;
}

const SceneInfo *FindScene(std::string_view name)
{
    for (const SceneInfo &scene : AllScenes()) {
        if (scene.Name == name) {
            return &scene;
        }
    }
    return nullptr;
}

std::string CheckSize(const SceneInfo &scene, std::int32_t countI, std::int32_t countJ)
{
    const std::string size = std::to_string(countI) + "x" + std::to_string(countJ);
    if (countJ > CLOTH_GRID_MAX_COUNT_J) {
        return "size " + size + ": a grid holds at most " + std::to_string(CLOTH_GRID_MAX_COUNT_J) + " points along j";
    }
    if (countI > MaxCountI) {
        return "size " + size + ": at most " + std::to_string(MaxCountI) + " points along i";
    }
    if (countI < scene.MinI || countJ < scene.MinJ) {
        return "size " + size + ": the " + scene.Name + " needs at least " + std::to_string(scene.MinI) + "x" +
               std::to_string(scene.MinJ) + " grid points";
    }
    return {};
}

std::int64_t RequiredParticles(GridKind kind, std::int32_t countI, std::int32_t countJ)
{
    const std::int64_t i = countI;
    const std::int64_t j = countJ;
    switch (kind) {
    case GridSphere:
        return j >= 2 ? ((j - 2) * (i - 1)) + 2 : 1;
    case GridTorus:
        return (i - 1) * (j - 1);
    case GridSheet:
        return i * j;
    case GridCylinder:
        return (i - 1) * j;
    }
    return 0;
}

std::int32_t PointParticle(GridKind kind, std::int32_t countI, std::int32_t countJ, std::int32_t i, std::int32_t j)
{
    const std::int32_t distinct = DistinctI(kind, countI);
    if (ClosesInI(kind) && i == countI - 1) {
        i = 0;
    }
    switch (kind) {
    case GridSphere:
        if (j == 0) {
            return 0;
        }
        if (j == countJ - 1) {
            return ((countJ - 2) * distinct) + 1;
        }
        return i + ((j - 1) * distinct) + 1;
    case GridTorus:
        if (j == countJ - 1) {
            j = 0;
        }
        return i + (j * distinct);
    case GridSheet:
    case GridCylinder:
        return i + (j * distinct);
    }
    return -1;
}

std::vector<std::int64_t> ShowingPoints(GridKind kind, std::int32_t countI, std::int32_t countJ,
                                        const std::vector<std::int32_t> &particles)
{
    std::vector<std::int64_t> first(static_cast<std::size_t>(RequiredParticles(kind, countI, countJ)), -1);
    for (std::int32_t i = 0; i < countI; ++i) {
        for (std::int32_t j = 0; j < countJ; ++j) {
            std::int64_t &point = first[static_cast<std::size_t>(PointParticle(kind, countI, countJ, i, j))];
            if (point < 0) {
                point = (static_cast<std::int64_t>(i) * countJ) + j;
            }
        }
    }
    std::vector<std::int64_t> points;
    points.reserve(particles.size());
    for (const std::int32_t p : particles) {
        points.push_back(first[static_cast<std::size_t>(p)]);
    }
    return points;
}

SceneSetup BuildScene(const SceneInfo &scene, std::int32_t countI, std::int32_t countJ)
{
    const GridKind kind = scene.Kind;
    const auto count = static_cast<std::size_t>(RequiredParticles(kind, countI, countJ));
    SceneSetup setup;
    setup.Start.resize(count);

    // Each particle's home is the first grid point that shows it.
    std::vector<std::pair<std::int32_t, std::int32_t>> home(count, {-1, -1});
    for (std::int32_t j = 0; j < countJ; ++j) {
        for (std::int32_t i = 0; i < countI; ++i) {
            const auto p = static_cast<std::size_t>(PointParticle(kind, countI, countJ, i, j));
            if (home[p].first < 0) {
                home[p] = {i, j};
                setup.Start[p] = StartPoint(kind, countI, countJ, i, j);
            }
        }
    }
    setup.Pinned = PinnedParticles(kind, countI, countJ);

    // Structural, shear and bend neighbours; every pair is stored both ways,
    // so that each spring acts on both of its ends.
    static constexpr std::pair<std::int32_t, std::int32_t> Stencil[] = {
        {1, 0}, {-1, 0}, {0, 1},  {0, -1},  // structural
        {1, 1}, {1, -1}, {-1, 1}, {-1, -1}, // shear
        {2, 0}, {-2, 0}, {0, 2},  {0, -2},  // bend
    };
    std::vector<std::vector<std::int32_t>> neighbours(count);
    for (auto &list : neighbours) {
        list.reserve(2 * std::size(Stencil)); // each offset both ways, so no list grows twice
    }
    for (std::size_t p = 0; p < count; ++p) {
        for (const auto &[di, dj] : Stencil) {
            const std::int32_t q = Neighbour(kind, countI, countJ, home[p].first, home[p].second, di, dj);
            if (q >= 0 && static_cast<std::size_t>(q) != p) {
                neighbours[p].push_back(q);
                neighbours[static_cast<std::size_t>(q)].push_back(static_cast<std::int32_t>(p));
            }
        }
    }
    setup.Springs.resize(count);
    for (std::size_t p = 0; p < count; ++p) {
        auto &list = neighbours[p];
        // Small rings reach one neighbour by several offsets; one spring each.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        setup.Springs[p].reserve(list.size());
        for (const std::int32_t q : list) {
            setup.Springs[p].push_back({q, Distance(setup.Start[p], setup.Start[static_cast<std::size_t>(q)])});
        }
    }
    return setup;
}

} // namespace hostkit
