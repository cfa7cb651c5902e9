/*
 * Builds the records handed to the module in buffers the host owns: a zeroed particle block whose
 * signed 64-bit count fills the 8 bytes before element 0, one vector of spring links that each
 * particle's Links points into, and a zeroed grid record read back point by point. The particles
 * must exist before LinkStorage is built, because its constructor writes LinkCount and Links into
 * them, and the link vector must not be resized afterwards.
 */
#include "OwnedRecords.h"

#include <cstring>
#include <new>

namespace clothhost {

ParticleArray::ParticleArray(std::size_t count)
    : count_(count),
      // operator new[] aligns to at least 16 bytes, enough for the count and
      // for the doubles and addresses of the particles after it.
      storage_(new unsigned char[sizeof(std::int64_t) + (count * sizeof(ClothParticle))]())
{
    const auto stored = static_cast<std::int64_t>(count);
    // memcpy writes the count without aliasing a particle; with count 3, bytes 0 to 7 hold 3 and
    // particle 0 starts at byte 8.
    std::memcpy(storage_.get(), &stored, sizeof stored);
    unsigned char *element0 = storage_.get() + sizeof(std::int64_t);
    for (std::size_t i = 0; i < count; ++i) {
        // Placement new starts each particle's lifetime in the raw bytes, so later access through
        // first_ reaches real objects.
        new (element0 + (i * sizeof(ClothParticle))) ClothParticle{};
    }
    // launder is needed because the pointer comes from a byte buffer, not from the objects
    // themselves.
    first_ = std::launder(reinterpret_cast<ClothParticle *>(element0));
}

LinkStorage::LinkStorage(ParticleArray &particles, const std::vector<std::vector<Spring>> &springs)
{
    std::size_t total = 0;
    for (const auto &list : springs) {
        total += list.size();
    }
    // Sized once, so the addresses handed to the particles stay valid.
    links_.reserve(total);
    // Lists beyond the particle count are ignored; particles beyond the lists keep the zero count
    // and null Links from construction.
    for (std::size_t p = 0; p < springs.size() && p < particles.Size(); ++p) {
        // Offset of this particle's run: lists of sizes 2, 0 and 3 give runs at 0 and 2, and
        // particle 1 gets a null Links.
        const std::size_t first = links_.size();
        for (const Spring &spring : springs[p]) {
            SpringLink link{};
            link.Index = spring.Neighbour;
            link.RestLength = spring.RestLength;
            links_.push_back(link);
        }
        particles[p].LinkCount = static_cast<std::int32_t>(springs[p].size());
        // Taking the address after the pushes stays valid only because reserve has already sized
        // the vector for every link.
        particles[p].Links = springs[p].empty() ? nullptr : links_.data() + first;
    }
}

GridRecord::GridRecord(GridKind kind, std::int32_t countI, std::int32_t countJ)
    : storage_(new unsigned char[ClothGridBytes(static_cast<std::size_t>(countI))]())
{
    SurfaceGrid *grid = Record();
    grid->Kind = static_cast<std::uint8_t>(kind);
    grid->CountI = countI;
    grid->CountJ = countJ;
}

std::vector<Dbl3D> GridRecord::Points() const
{
    std::vector<Dbl3D> points;
    // With CountI 2 and CountJ 3 this yields 6 points: (0,0), (0,1), (0,2), (1,0) and so on.
    points.reserve(static_cast<std::size_t>(CountI()) * static_cast<std::size_t>(CountJ()));
    for (std::int32_t i = 0; i < CountI(); ++i) {
        for (std::int32_t j = 0; j < CountJ(); ++j) {
            points.push_back(Point(i, j));
        }
    }
    return points;
}

} // namespace clothhost
