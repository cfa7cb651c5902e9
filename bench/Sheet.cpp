// SPDX-License-Identifier: MIT
#include "Sheet.h"

#include <cmath>
#include <cstring>

namespace clothbench {

namespace {

constexpr double Spacing = 0.01;
// Positions and rest lengths come from two independently jittered copies of
// the grid, so about half the springs start stretched and half compressed:
// which stiffness a spring takes cannot be predicted.
constexpr double Jitter = 0.05 * Spacing;
constexpr std::uint64_t RestSeed = 0x7e57ULL;
constexpr std::uint64_t StartSeed = 0x57a27ULL;
constexpr std::uint64_t VelocitySeed = 0x7e10c17ULL;

// splitmix64: a well-mixed 64-bit value for every (seed, particle, axis).
std::uint64_t Mix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Uniform in [-amplitude, amplitude).
double Noise(std::uint64_t seed, std::int64_t index, int axis, double amplitude)
{
    const std::uint64_t bits =
        Mix(seed ^ Mix((static_cast<std::uint64_t>(index) * 4) + static_cast<std::uint64_t>(axis)));
    const double unit = static_cast<double>(bits >> 11) * 0x1.0p-53;
    return amplitude * ((2.0 * unit) - 1.0);
}

// A hanging sheet in the XZ plane: column i along X, row j downwards.
Dbl3D Jittered(std::uint64_t seed, std::int32_t i, std::int32_t j, std::int32_t side)
{
    const std::int64_t index = i + (static_cast<std::int64_t>(j) * side);
    return {(i * Spacing) + Noise(seed, index, 0, Jitter), Noise(seed, index, 1, Jitter),
            (-j * Spacing) + Noise(seed, index, 2, Jitter)};
}

double Distance(const Dbl3D &a, const Dbl3D &b)
{
    const double x = a.X - b.X;
    const double y = a.Y - b.Y;
    const double z = a.Z - b.Z;
    return std::sqrt((x * x) + (y * y) + (z * z));
}

// Structural, shear and bend neighbours, in the order each list holds them.
struct Offset {
    std::int32_t Di;
    std::int32_t Dj;
};
constexpr Offset Neighbours[] = {{1, 0},  {-1, 0},  {0, 1}, {0, -1}, {1, 1}, {-1, 1},
                                 {1, -1}, {-1, -1}, {2, 0}, {-2, 0}, {0, 2}, {0, -2}};

bool Pinned(std::int32_t i, std::int32_t j, std::int32_t side)
{
    return j == 0 && (i == 0 || i == side - 1); // the two top corners
}

} // namespace

Sheet::Sheet(std::int32_t side)
    // Element 0 is 16-byte aligned like any host allocation.
    : side_(side), particles_(static_cast<std::size_t>(side) * static_cast<std::size_t>(side))
{
    ClothParticle *first = particles_.First();

    // Count first, so the link storage is allocated once at its final size.
    std::size_t linkCount = 0;
    for (std::int32_t j = 0; j < side; ++j) {
        for (std::int32_t i = 0; i < side; ++i) {
            for (const Offset &o : Neighbours) {
                const std::int32_t ni = i + o.Di;
                const std::int32_t nj = j + o.Dj;
                linkCount += (ni >= 0 && ni < side && nj >= 0 && nj < side) ? 1 : 0;
            }
        }
    }
    links_.resize(linkCount);

    std::size_t next = 0;
    for (std::int32_t j = 0; j < side; ++j) {
        for (std::int32_t i = 0; i < side; ++i) {
            ClothParticle &p = first[i + (static_cast<std::size_t>(j) * side)];
            std::memset(&p, 0, sizeof p);
            p.Pinned = Pinned(i, j, side) ? 1 : 0;
            p.Links = &links_[next];
            const Dbl3D rest = Jittered(RestSeed, i, j, side);
            for (const Offset &o : Neighbours) {
                const std::int32_t ni = i + o.Di;
                const std::int32_t nj = j + o.Dj;
                if (ni >= 0 && ni < side && nj >= 0 && nj < side) {
                    SpringLink &link = links_[next++];
                    link.Index = ni + (nj * side);
                    link.RestLength = Distance(rest, Jittered(RestSeed, ni, nj, side));
                    ++p.LinkCount;
                }
            }
            if (p.Pinned == 0) {
                freeLinks_ += p.LinkCount;
                ++freeParticles_;
            }
        }
    }
    Reset(0);
}

void Sheet::Reset(std::uint64_t draw)
{
    const std::uint64_t startSeed = StartSeed + (draw * 0x9e3779b97f4a7c15ULL);
    const std::uint64_t velocitySeed = VelocitySeed + (draw * 0x9e3779b97f4a7c15ULL);
    for (std::int32_t j = 0; j < side_; ++j) {
        for (std::int32_t i = 0; i < side_; ++i) {
            const std::int64_t index = i + (static_cast<std::int64_t>(j) * side_);
            ClothParticle &p = particles_[static_cast<std::size_t>(index)];
            p.Pos = Jittered(startSeed, i, j, side_);
            p.Vel = {Noise(velocitySeed, index, 0, 0.01), Noise(velocitySeed, index, 1, 0.01),
                     Noise(velocitySeed, index, 2, 0.01)};
            p.NewPos = {0, 0, 0};
            p.NewVel = {0, 0, 0};
        }
    }
}

std::size_t Sheet::HostBytes() const
{
    return 8 + (static_cast<std::size_t>(Count()) * sizeof(ClothParticle)) + (links_.size() * sizeof(SpringLink));
}

} // namespace clothbench
