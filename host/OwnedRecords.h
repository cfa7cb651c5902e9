// The records cloth-host owns and hands to Cloth.kzm, laid out by the
// public header: the particle array with its signed 64-bit count right
// before element 0, the spring lists the particles point into, and a
// surface grid.
#pragma once

#include <cloth/ClothPlugin.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace clothhost {

// A contiguous array of ClothParticle, zeroed, with its element count stored
// in the 8 bytes before element 0, as the module reads it.
class ParticleArray {
public:
    explicit ParticleArray(std::size_t count);

    [[nodiscard]] std::size_t Size() const { return count_; }
    ClothParticle &operator[](std::size_t i) { return first_[i]; }
    const ClothParticle &operator[](std::size_t i) const { return first_[i]; }
    // What the module takes: the address of the variable that holds element 0.
    [[nodiscard]] ClothParticle *const *Variable() const { return &first_; }

private:
    std::size_t count_;
    std::unique_ptr<unsigned char[]> storage_;
    ClothParticle *first_ = nullptr;
};

// The springs of every particle in one block; each particle's Links points
// at its own consecutive run. The block must outlive every call that uses
// the particles, and must not grow once attached.
class LinkStorage {
public:
    // One spring of a particle: the neighbour it reaches and its rest length.
    struct Spring {
        std::int32_t Neighbour;
        double RestLength;
    };
    // springs[p] are particle p's springs, in the order they are stored.
    LinkStorage(ParticleArray &particles, const std::vector<std::vector<Spring>> &springs);

    [[nodiscard]] std::size_t Count() const { return links_.size(); }

private:
    std::vector<SpringLink> links_;
};

// A SurfaceGrid record with exactly CountI blocks of 257 points.
class GridRecord {
public:
    GridRecord(GridKind kind, std::int32_t countI, std::int32_t countJ);

    [[nodiscard]] SurfaceGrid *Record() { return reinterpret_cast<SurfaceGrid *>(storage_.get()); }
    [[nodiscard]] const SurfaceGrid *Record() const { return reinterpret_cast<const SurfaceGrid *>(storage_.get()); }
    [[nodiscard]] std::int32_t CountI() const { return Record()->CountI; }
    [[nodiscard]] std::int32_t CountJ() const { return Record()->CountJ; }
    [[nodiscard]] const Dbl3D &Point(std::int32_t i, std::int32_t j) const { return Record()->Points[i][j]; }
    // Every point inside the counts, column after column (i outer, j inner).
    [[nodiscard]] std::vector<Dbl3D> Points() const;

private:
    std::unique_ptr<unsigned char[]> storage_;
};

} // namespace clothhost
