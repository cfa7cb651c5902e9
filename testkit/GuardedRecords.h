// Host-side records for tests, benchmarks and fuzz targets that act as a
// host: memory laid out exactly as a host lays it out, optionally placed right
// before an inaccessible page so that a read or write past the end crashes
// instead of passing unseen.
#pragma once

#include <cloth/ClothPlugin.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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

// The bytes of one host record, placed as asked.
class RecordStorage {
public:
    RecordStorage(std::size_t bytes, Placement placement);

    [[nodiscard]] unsigned char *Data() const { return data_; }
    // The record's bytes, and for Heap placement the slack after them.
    [[nodiscard]] std::size_t Size() const { return size_; }

private:
    std::optional<GuardedRegion> guarded_;
    std::unique_ptr<unsigned char[]> exact_;
    unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
};

// A particle array as a host hands it over: the signed 64-bit element count
// in the 8 bytes before element 0, and a variable that holds element 0.
// Element 0 is 16-byte aligned like any host allocation, except with Exact
// placement, where the count starts the heap block.
class HostParticles {
public:
    explicit HostParticles(std::size_t count, Placement placement = Placement::Heap);
    // storedCount is what the 8 bytes before element 0 say; it may lie.
    HostParticles(std::size_t count, std::int64_t storedCount, Placement placement);

    ClothParticle &operator[](std::size_t i) const { return First()[i]; }
    [[nodiscard]] ClothParticle *First() const { return variable_; }
    [[nodiscard]] std::size_t Size() const { return count_; }
    // The address a host passes to the module: that of its array variable.
    [[nodiscard]] ClothParticle *const *Variable() const { return &variable_; }
    void SetStoredCount(std::int64_t count);
    [[nodiscard]] std::int64_t StoredCount() const;
    // Raw bytes of the elements, for before/after comparisons.
    [[nodiscard]] std::vector<unsigned char> Bytes() const;
    // The same without each element's Links address, which differs between
    // two copies of one cloth: its state, for comparing two runs.
    [[nodiscard]] std::vector<unsigned char> StateBytes() const;

private:
    std::size_t count_;
    RecordStorage storage_;
    ClothParticle *variable_ = nullptr;
};

// Byte written over every host record before a call, so that a stray write
// and a missing write both show.
inline constexpr unsigned char Sentinel = 0xA5;

// A SurfaceGrid record with a number of i blocks, filled with Sentinel.
class HostGrid {
public:
    HostGrid(std::uint8_t kind, std::int32_t countI, std::int32_t countJ, std::size_t blocks,
             Placement placement = Placement::Heap);

    [[nodiscard]] SurfaceGrid *Record() const { return reinterpret_cast<SurfaceGrid *>(storage_.Data()); }
    [[nodiscard]] const Dbl3D &Point(std::size_t i, std::size_t j) const;
    [[nodiscard]] std::size_t Blocks() const { return blocks_; }
    [[nodiscard]] std::vector<unsigned char> Bytes() const;

private:
    std::size_t blocks_;
    RecordStorage storage_;
};

} // namespace clothtest
