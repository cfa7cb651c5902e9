// SPDX-License-Identifier: MIT
// Records that a host owns and hands to Cloth.kzm, laid out by the public
// header: the particle array with its signed 64-bit count right before
// element 0, the spring lists the particles point into, and a surface grid.
// Where their bytes live is the owner's choice (RecordMemory): ordinary heap
// storage for a host, pages that fault past the record for the tests.
#pragma once

#include <cloth/ClothPlugin.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace hostkit {

// The bytes of one host record, owned, aligned for doubles and addresses.
class RecordMemory {
public:
    RecordMemory() = default;
    RecordMemory(const RecordMemory &) = delete;
    RecordMemory &operator=(const RecordMemory &) = delete;
    RecordMemory(RecordMemory &&) = delete;
    RecordMemory &operator=(RecordMemory &&) = delete;
    virtual ~RecordMemory() = default;

    [[nodiscard]] virtual unsigned char *Data() const = 0;
    // The bytes that may be used: the record's, and any slack after them.
    [[nodiscard]] virtual std::size_t Size() const = 0;
};

// Ordinary heap storage of exactly `bytes` bytes (at least one), as a host
// allocates it; AddressSanitizer's red zones sit right before and after it.
std::unique_ptr<RecordMemory> HeapMemory(std::size_t bytes);

// Bytes a particle array of `count` elements needs: the count, then the
// elements.
constexpr std::size_t ParticleArrayBytes(std::size_t count)
{
    return sizeof(std::int64_t) + (count * sizeof(ClothParticle));
}

// A contiguous array of zeroed ClothParticle records with a signed 64-bit
// element count in the 8 bytes before element 0, as the module reads it, and
// the variable that holds element 0, whose address the module takes.
class ParticleArray {
public:
    // count particles on the heap, the count stored truthfully.
    explicit ParticleArray(std::size_t count);
    // storedCount is what the 8 bytes before element 0 say; it may lie.
    // memory holds at least ParticleArrayBytes(count) bytes; all of its
    // bytes are zeroed.
    ParticleArray(std::size_t count, std::int64_t storedCount, std::unique_ptr<RecordMemory> memory);

    // The records are the host's, whoever holds the array: element access
    // does not depend on the array object's constness.
    ClothParticle &operator[](std::size_t i) const { return First()[i]; }
    [[nodiscard]] ClothParticle *First() const { return first_; }
    [[nodiscard]] std::size_t Size() const { return count_; }
    // What the module takes: the address of the variable that holds element 0.
    [[nodiscard]] ClothParticle *const *Variable() const { return &first_; }
    void SetStoredCount(std::int64_t count);
    [[nodiscard]] std::int64_t StoredCount() const;
    // Raw bytes of the elements, for before/after comparisons.
    [[nodiscard]] std::vector<unsigned char> Bytes() const;
    // The same without each element's Links address, which differs between
    // two copies of one cloth: its state, for comparing two runs.
    [[nodiscard]] std::vector<unsigned char> StateBytes() const;

private:
    std::size_t count_;
    std::unique_ptr<RecordMemory> memory_;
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
    LinkStorage(const ParticleArray &particles, const std::vector<std::vector<Spring>> &springs);

    [[nodiscard]] std::size_t Count() const { return links_.size(); }

private:
    std::vector<SpringLink> links_;
};

// A SurfaceGrid record with a number of i blocks of 257 points.
class GridRecord {
public:
    // Exactly CountI blocks on the heap, zeroed.
    GridRecord(GridKind kind, std::int32_t countI, std::int32_t countJ);
    // `blocks` i blocks in memory, which holds at least
    // ClothGridBytes(blocks) bytes; every byte of memory is set to fill
    // before the header is written.
    GridRecord(std::uint8_t kind, std::int32_t countI, std::int32_t countJ, std::size_t blocks,
               std::unique_ptr<RecordMemory> memory, unsigned char fill);

    // The record is the host's, whoever holds the object (as for particles).
    [[nodiscard]] SurfaceGrid *Record() const { return reinterpret_cast<SurfaceGrid *>(memory_->Data()); }
    [[nodiscard]] std::int32_t CountI() const { return Record()->CountI; }
    [[nodiscard]] std::int32_t CountJ() const { return Record()->CountJ; }
    [[nodiscard]] std::size_t Blocks() const { return blocks_; }
    [[nodiscard]] const Dbl3D &Point(std::size_t i, std::size_t j) const { return Record()->Points[i][j]; }
    // Every point inside the counts, column after column (i outer, j inner).
    [[nodiscard]] std::vector<Dbl3D> Points() const;
    // Every byte of the memory, for before/after comparisons.
    [[nodiscard]] std::vector<unsigned char> Bytes() const;

private:
    std::size_t blocks_;
    std::unique_ptr<RecordMemory> memory_;
};

} // namespace hostkit
