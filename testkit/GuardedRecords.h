// SPDX-License-Identifier: MIT
// Host-side records for tests, benchmarks and fuzz targets that act as a
// host: hostkit's records, laid out exactly as a host lays them out, here
// optionally placed right before an inaccessible page so that a read or
// write past the end crashes instead of passing unseen.
#pragma once

#include "HostRecords.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace clothtest {

// A block of memory whose last usable byte is followed by a page that can be
// neither read nor written.
class GuardedRegion {
public:
    explicit GuardedRegion(std::size_t bytes);
    GuardedRegion(const GuardedRegion &) = delete;
    GuardedRegion &operator=(const GuardedRegion &) = delete;
    GuardedRegion(GuardedRegion &&other) noexcept;
    GuardedRegion &operator=(GuardedRegion &&) = delete;
    ~GuardedRegion();

    [[nodiscard]] unsigned char *Data() const { return data_; }
    [[nodiscard]] std::size_t Size() const { return size_; }

private:
    unsigned char *base_ = nullptr; // start of the mapping
    std::size_t mapped_ = 0;        // bytes mapped, guard page included
    unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
};

enum class Placement {
    Heap,        // ordinary storage, with slack after the end
    BeforeGuard, // the storage ends right at an inaccessible page
    Exact        // heap storage of exactly the record's size, so that
                 // AddressSanitizer's red zones sit right before and after it
};

// The bytes of one host record, placed as asked. Heap and BeforeGuard are
// guarded regions (Heap with a page of slack); Exact is hostkit's heap
// storage.
std::unique_ptr<hostkit::RecordMemory> PlaceRecord(std::size_t bytes, Placement placement);

// A particle array as a host hands it over (hostkit::ParticleArray), placed
// as asked. Element 0 is 16-byte aligned like any host allocation, except
// with Exact placement, where the count starts the heap block.
class HostParticles : public hostkit::ParticleArray {
public:
    explicit HostParticles(std::size_t count, Placement placement = Placement::Heap);
    // storedCount is what the 8 bytes before element 0 say; it may lie.
    HostParticles(std::size_t count, std::int64_t storedCount, Placement placement);
};

// Byte written over every host record before a call, so that a stray write
// and a missing write both show.
inline constexpr unsigned char Sentinel = 0xA5;

// A SurfaceGrid record (hostkit::GridRecord) with a number of i blocks,
// filled with Sentinel and placed as asked.
class HostGrid : public hostkit::GridRecord {
public:
    HostGrid(std::uint8_t kind, std::int32_t countI, std::int32_t countJ, std::size_t blocks,
             Placement placement = Placement::Heap);
};

} // namespace clothtest
