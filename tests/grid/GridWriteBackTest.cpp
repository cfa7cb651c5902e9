// SPDX-License-Identifier: MIT
// PluginExecQX73: particle positions into the host's surface grid, for every
// grid kind, with the grid and the particles in host memory. Every grid is
// filled with a sentinel first, so a stray write and a missing write both show.
#include "GuardedRecords.h"
#include "HostModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using clothtest::HostGrid;
using clothtest::HostModule;
using clothtest::HostParticles;
using clothtest::Placement;

constexpr int Untouched = -1;

// Distinct positions, with particle 0 carrying -0.0, +inf and a NaN payload so
// that any arithmetic on coordinates shows.
void FillPositions(HostParticles &particles)
{
    for (std::size_t k = 0; k < particles.Size(); ++k) {
        const auto v = static_cast<double>(k);
        particles[k].Pos = Dbl3D{v + 0.25, -v - 0.5, 1e300 * (v + 1.0)};
        particles[k].Vel = Dbl3D{v, v, v};
    }
    if (particles.Size() > 0) {
        const std::uint64_t nanBits = 0x7FF4000000C0FFEEULL;
        double nan = 0.0;
        std::memcpy(&nan, &nanBits, sizeof nan);
        particles[0].Pos = Dbl3D{-0.0, std::numeric_limits<double>::infinity(), nan};
    }
}

bool SameBytes(const void *a, const void *b, std::size_t n)
{
    return std::memcmp(a, b, n) == 0;
}

// Checks every byte of the grid record: points inside the counts hold the
// expected particle's Pos bit for bit, everything else the sentinel.
void ExpectGrid(const HostGrid &grid, const HostParticles &particles, const std::vector<std::vector<int>> &rows)
{
    const std::vector<unsigned char> bytes = grid.Bytes();
    const std::size_t header = offsetof(SurfaceGrid, Points);
    for (std::size_t b = 1; b < header; ++b) {
        if (b >= 4 && b < 12) {
            continue; // CountI, CountJ: set by the test
        }
        ASSERT_EQ(bytes[b], clothtest::Sentinel) << "header byte " << b << " was written";
    }
    const Dbl3D sentinel = [] {
        Dbl3D d;
        std::memset(&d, clothtest::Sentinel, sizeof d);
        return d;
    }();
    for (std::size_t i = 0; i < grid.Blocks(); ++i) {
        for (std::size_t j = 0; j < CLOTH_GRID_SLOTS_PER_BLOCK; ++j) {
            int k = Untouched;
            if (j < rows.size() && i < rows[j].size()) {
                k = rows[j][i];
            }
            const Dbl3D &want = (k == Untouched) ? sentinel : particles.First()[k].Pos;
            ASSERT_TRUE(SameBytes(&grid.Point(i, j), &want, sizeof(Dbl3D)))
                << "point (" << i << ", " << j << ") should hold "
                << (k == Untouched ? std::string("the sentinel") : "particle " + std::to_string(k));
        }
    }
}

struct GridCase {
    const char *name;
    std::uint8_t kind;
    std::int32_t countI;
    std::int32_t countJ;
    std::size_t particles;              // the array's length
    std::vector<std::vector<int>> rows; // rows[j][i]: particle at point (i, j), or Untouched
    friend void PrintTo(const GridCase &c, std::ostream *os) { *os << c.name; }
};

class GridWriteBack : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridWriteBack, MapsParticlesToPoints)
{
    const GridCase &c = GetParam();
    // The particle array ends right at an inaccessible page: reading one
    // particle too many crashes. One spare block shows writes beyond CountI.
    HostParticles particles(c.particles, Placement::BeforeGuard);
    FillPositions(particles);
    const std::size_t blocks = static_cast<std::size_t>(c.countI > 0 ? c.countI : 0) + 1;
    HostGrid grid(c.kind, c.countI, c.countJ, blocks);
    const std::vector<unsigned char> before = particles.Bytes();

    HostModule::Shared().WriteGrid(grid.Record(), particles.Variable());
    ExpectGrid(grid, particles, c.rows);
    EXPECT_EQ(grid.Record()->Kind, c.kind);
    EXPECT_EQ(grid.Record()->CountI, c.countI);
    EXPECT_EQ(grid.Record()->CountJ, c.countJ);
    EXPECT_EQ(particles.Bytes(), before) << "the particles must not change";

    // A second call leaves the same grid.
    const std::vector<unsigned char> once = grid.Bytes();
    HostModule::Shared().WriteGrid(grid.Record(), particles.Variable());
    EXPECT_EQ(grid.Bytes(), once);
}

std::vector<std::vector<int>> SheetRows(int ci, int cj)
{
    std::vector<std::vector<int>> rows(static_cast<std::size_t>(cj), std::vector<int>(static_cast<std::size_t>(ci)));
    for (int j = 0; j < cj; ++j) {
        for (int i = 0; i < ci; ++i) {
            rows[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = i + (j * ci);
        }
    }
    return rows;
}

const GridCase Cases[] = {
    {"SphereFiveByFour", GridSphere, 5, 4, 10, {{0, 0, 0, 0, 0}, {1, 2, 3, 4, 1}, {5, 6, 7, 8, 5}, {9, 9, 9, 9, 9}}},
    {"TorusFourByThree", GridTorus, 4, 3, 6, {{0, 1, 2, 0}, {3, 4, 5, 3}, {0, 1, 2, 0}}},
    {"SheetThreeByTwo", GridSheet, 3, 2, 6, {{0, 1, 2}, {3, 4, 5}}},
    {"CylinderFourByTwo", GridCylinder, 4, 2, 6, {{0, 1, 2, 0}, {3, 4, 5, 3}}},
    {"SphereTwoRowsArePoles", GridSphere, 3, 2, 2, {{0, 0, 0}, {1, 1, 1}}},
    {"SphereOneRowIsParticleZero", GridSphere, 4, 1, 1, {{0, 0, 0, 0}}},
    {"SphereOneColumnKeepsMiddleRows", GridSphere, 1, 4, 2, {{0}, {Untouched}, {Untouched}, {1}}},
    {"TorusOneRowUnchanged", GridTorus, 3, 1, 0, {{Untouched, Untouched, Untouched}}},
    {"CylinderOneColumnUnchanged", GridCylinder, 1, 2, 0, {}},
    {"SheetNoRows", GridSheet, 3, 0, 0, {}},
    {"SheetNoColumns", GridSheet, 0, 3, 0, {}},
    {"SheetNegativeCounts", GridSheet, -4, -7, 0, {}},
    {"CylinderNoRows", GridCylinder, 4, 0, 0, {}},
    {"KindFourIsNoGrid", 4, 3, 2, 6, {}},
    {"Kind255IsNoGrid", 255, 3, 2, 6, {}},
    {"LongerArrayIsIgnoredBeyond", GridSheet, 3, 2, 11, {{0, 1, 2}, {3, 4, 5}}},
    {"SheetFullColumnOf257", GridSheet, 1, 257, 257, SheetRows(1, 257)},
    {"SheetWide", GridSheet, 40, 3, 120, SheetRows(40, 3)},
};

INSTANTIATE_TEST_SUITE_P(Kinds, GridWriteBack, ::testing::ValuesIn(Cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Broken limits: the grid is left unchanged, byte for byte ------------

struct BrokenCase {
    const char *name;
    std::uint8_t kind;
    std::int32_t countI;
    std::int32_t countJ;
    std::size_t particles;    // particles the array really holds
    std::int64_t storedCount; // what the 8 bytes before element 0 say
    std::size_t blocks;       // blocks the grid record really holds
    friend void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.name; }
};

class GridBrokenLimit : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(GridBrokenLimit, WritesNothing)
{
    const BrokenCase &c = GetParam();
    // Both records end right at an inaccessible page.
    HostParticles particles(c.particles, c.storedCount, Placement::BeforeGuard);
    FillPositions(particles);
    HostGrid grid(c.kind, c.countI, c.countJ, c.blocks, Placement::BeforeGuard);
    const std::vector<unsigned char> before = grid.Bytes();

    HostModule::Shared().WriteGrid(grid.Record(), particles.Variable());
    EXPECT_EQ(grid.Bytes(), before);
}

constexpr std::int32_t MaxI32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MinI32 = std::numeric_limits<std::int32_t>::min();

const BrokenCase Broken[] = {
    // One particle too few for the kind and counts.
    {"SheetShortArray", GridSheet, 3, 2, 5, 5, 3},
    {"SphereShortArray", GridSphere, 5, 4, 9, 9, 5},
    {"TorusShortArray", GridTorus, 4, 3, 5, 5, 4},
    {"CylinderShortArray", GridCylinder, 4, 2, 5, 5, 4},
    {"SphereOneColumnShortArray", GridSphere, 1, 4, 1, 1, 1},
    // CountJ beyond the 257 slots of a block.
    {"SheetCountJ258", GridSheet, 1, 258, 258, 258, 1},
    {"CylinderCountJ258", GridCylinder, 2, 258, 258, 258, 2},
    // Seamed kinds without a seam column, poles without a row.
    {"SphereNoColumns", GridSphere, 0, 3, 8, 8, 1},
    {"TorusNegativeColumns", GridTorus, -3, 3, 8, 8, 1},
    {"CylinderNoColumns", GridCylinder, 0, 3, 8, 8, 1},
    {"CylinderMinColumns", GridCylinder, MinI32, 3, 8, 8, 1},
    {"SphereNoRows", GridSphere, 3, 0, 8, 8, 3},
    {"SphereOneColumnNoRows", GridSphere, 1, 0, 8, 8, 1},
    {"TorusOneColumnNoRows", GridTorus, 1, 0, 8, 8, 1},
    {"TorusNegativeRows", GridTorus, 3, -1, 8, 8, 3},
    {"SphereMinRows", GridSphere, 3, MinI32, 8, 8, 3},
    // Products that wrap around in 32 bits to something small.
    {"SheetProductWrapsToZero", GridSheet, 65536, 65536, 4, 4, 1},
    {"SheetProductWrapsToSmall", GridSheet, 65537, 65536, 70000, 70000, 1},
    {"SphereHugeRing", GridSphere, MaxI32, 257, 4, 4, 1},
    {"TorusHugeRing", GridTorus, MaxI32, 257, 4, 4, 1},
    {"CylinderHugeRing", GridCylinder, MaxI32, 257, 4, 4, 1},
    // The stored count governs, and only its low 32 bits, as a signed count.
    {"CountSaysFewer", GridSheet, 3, 2, 6, 5, 3},
    {"CountNegative", GridSheet, 3, 2, 6, -1, 3},
    {"CountLowHalfNegative", GridSheet, 3, 2, 6, 0x80000006LL, 3},
    {"CountHighHalfIgnored", GridSheet, 3, 2, 6, static_cast<std::int64_t>(0xFFFFFFFF00000003ULL), 3},
};

INSTANTIATE_TEST_SUITE_P(Limits, GridBrokenLimit, ::testing::ValuesIn(Broken),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(GridHostArray, CountUsesLowThirtyTwoBits)
{
    // The low half says 6, enough for a 3 x 2 sheet, whatever the high half
    // says, its sign included.
    for (const std::uint64_t count : {0x0000'0001'0000'0006ULL, 0xFFFF'FFFF'0000'0006ULL, 0x8000'0000'0000'0006ULL}) {
        SCOPED_TRACE(testing::Message() << "stored count 0x" << std::hex << count);
        HostParticles particles(6, static_cast<std::int64_t>(count), Placement::BeforeGuard);
        FillPositions(particles);
        HostGrid grid(GridSheet, 3, 2, 3);
        HostModule::Shared().WriteGrid(grid.Record(), particles.Variable());
        ExpectGrid(grid, particles, {{0, 1, 2}, {3, 4, 5}});
    }
}

TEST(GridHostArray, NullArrayWritesNothing)
{
    ClothParticle *none = nullptr;
    for (std::uint8_t kind : {GridSphere, GridTorus, GridSheet, GridCylinder}) {
        HostGrid grid(kind, 3, 2, 3);
        const std::vector<unsigned char> before = grid.Bytes();
        HostModule::Shared().WriteGrid(grid.Record(), &none);
        EXPECT_EQ(grid.Bytes(), before) << "kind " << int{kind};
    }
    // A grid that addresses no particle is fine with a null array, too.
    HostGrid empty(GridSheet, 0, 0, 1);
    const std::vector<unsigned char> before = empty.Bytes();
    HostModule::Shared().WriteGrid(empty.Record(), &none);
    EXPECT_EQ(empty.Bytes(), before);
}

// A torus one column wide needs no particle, yet its last row still repeats
// row 0: point (0, CountJ - 1) takes what the host stored at point (0, 0),
// whatever the array variable holds. Only that point changes.
TEST(GridTorusOneColumn, LastPointRepeatsFirstPoint)
{
    const Dbl3D stored{-0.0, 7.5, std::numeric_limits<double>::infinity()};
    HostParticles empty(0, Placement::BeforeGuard);
    ClothParticle *none = nullptr;
    const struct {
        const char *array;
        ClothParticle *const *variable;
    } arrays[] = {{"an empty array", empty.Variable()}, {"a null array", &none}};

    for (const std::int32_t countJ : {1, 2, 3, 6, 134, 257}) {
        for (const auto &array : arrays) {
            HostGrid grid(GridTorus, 1, countJ, 1, Placement::BeforeGuard);
            std::memcpy(&grid.Record()->Points[0][0], &stored, sizeof stored);
            std::vector<unsigned char> want = grid.Bytes();
            const std::size_t last =
                offsetof(SurfaceGrid, Points) + (sizeof(Dbl3D) * static_cast<std::size_t>(countJ - 1));
            std::memcpy(&want[last], &stored, sizeof stored);

            HostModule::Shared().WriteGrid(grid.Record(), array.variable);
            EXPECT_TRUE(grid.Bytes() == want) << "1 x " << countJ << " with " << array.array;
        }
    }
}

} // namespace
