// SPDX-License-Identifier: MIT
#include "HostRecords.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace hostkit {

namespace {

// Heap keeps RecordMemory's bytes in one new[] block; a request for zero bytes still allocates one
// byte, so Data() is never null while Size() reports 0.
class Heap final : public RecordMemory {
public:
    // new[] aligns to at least 16 bytes, enough for the count and for the
    // doubles and addresses after it; () zeroes the bytes.
    explicit Heap(std::size_t bytes) : bytes_(bytes), data_(new unsigned char[bytes == 0 ? 1 : bytes]()) {}

    [[nodiscard]] unsigned char *Data() const override { return data_.get(); }
    [[nodiscard]] std::size_t Size() const override { return bytes_; }

private:
    // The requested size, not the allocated one, so a zero-byte Heap reports 0 even though one
    // byte exists.
    std::size_t bytes_;
    std::unique_ptr<unsigned char[]> data_;
};

} // namespace

std::unique_ptr<RecordMemory> HeapMemory(std::size_t bytes)
{
    return std::make_unique<Heap>(bytes);
}

// Delegates with the true count and memory of exactly ParticleArrayBytes(count) bytes, e.g. 8 + 3
// * sizeof(ClothParticle) for three particles.
ParticleArray::ParticleArray(std::size_t count)
    : ParticleArray(count, static_cast<std::int64_t>(count), HeapMemory(ParticleArrayBytes(count)))
{
}

ParticleArray::ParticleArray(std::size_t count, std::int64_t storedCount, std::unique_ptr<RecordMemory> memory)
    : count_(count), memory_(std::move(memory))
{
    // All of memory is zeroed first, slack included; the count is written last because this memset
    // would otherwise overwrite it.
    std::memset(memory_->Data(), 0, memory_->Size());
    unsigned char *element0 = memory_->Data() + sizeof(std::int64_t);
    for (std::size_t i = 0; i < count; ++i) {
        // Element i is constructed 8 bytes past the start, plus i whole records, in place in the
        // owner's memory.
        new (element0 + (i * sizeof(ClothParticle))) ClothParticle{};
    }
    // std::launder yields a pointer usable for the objects just created there; first_ is the
    // variable whose address Variable() hands out.
    first_ = std::launder(reinterpret_cast<ClothParticle *>(element0));
    SetStoredCount(storedCount);
}

void ParticleArray::SetStoredCount(std::int64_t count)
{
    // The count is copied byte-wise, so no int64 object need live in those 8 bytes.
    std::memcpy(memory_->Data(), &count, sizeof count);
}

std::int64_t ParticleArray::StoredCount() const
{
    std::int64_t count = 0;
    std::memcpy(&count, memory_->Data(), sizeof count);
    return count;
}

std::vector<unsigned char> ParticleArray::Bytes() const
{
    const auto *begin = reinterpret_cast<const unsigned char *>(first_);
    // Only the count_ elements: neither the stored count before them nor any slack after them.
    return {begin, begin + (count_ * sizeof(ClothParticle))};
}

std::vector<unsigned char> ParticleArray::StateBytes() const
{
    std::vector<unsigned char> bytes;
    // Each element contributes only its bytes before Links, so the Links address and every field
    // after it are left out.
    bytes.reserve(count_ * offsetof(ClothParticle, Links));
    for (std::size_t i = 0; i < count_; ++i) {
        const auto *first = reinterpret_cast<const unsigned char *>(&first_[i]);
        bytes.insert(bytes.end(), first, first + offsetof(ClothParticle, Links));
    }
    return bytes;
}

LinkStorage::LinkStorage(const ParticleArray &particles, const std::vector<std::vector<Spring>> &springs)
{
    std::size_t total = 0;
    for (const auto &list : springs) {
        total += list.size();
    }
    // Sized once, so the addresses handed to the particles stay valid.
    links_.reserve(total);
    // Stops at the shorter of the two: surplus spring lists are ignored, and particles without a
    // list keep their zeroed LinkCount and Links.
    for (std::size_t p = 0; p < springs.size() && p < particles.Size(); ++p) {
        const std::size_t first = links_.size();
        for (const Spring &spring : springs[p]) {
            SpringLink link{};
            link.Index = spring.Neighbour;
            link.RestLength = spring.RestLength;
            links_.push_back(link);
        }
        particles[p].LinkCount = static_cast<std::int32_t>(springs[p].size());
        // For list sizes {2, 0, 3}, particle 0 points at links_[0], particle 1 gets null, and
        // particle 2 points at links_[2].
        particles[p].Links = springs[p].empty() ? nullptr : links_.data() + first;
    }
}

// A negative countI is clamped to zero blocks, so such a record has a header but no point blocks;
// every byte starts as 0.
GridRecord::GridRecord(GridKind kind, std::int32_t countI, std::int32_t countJ)
    : GridRecord(static_cast<std::uint8_t>(kind), countI, countJ, static_cast<std::size_t>(std::max(countI, 0)),
                 HeapMemory(ClothGridBytes(static_cast<std::size_t>(std::max(countI, 0)))), 0)
{
}

GridRecord::GridRecord(std::uint8_t kind, std::int32_t countI, std::int32_t countJ, std::size_t blocks,
                       std::unique_ptr<RecordMemory> memory, unsigned char fill)
    : blocks_(blocks), memory_(std::move(memory))
{
    // Fill goes in before the header fields, so only bytes outside Kind, CountI and CountJ keep
    // the fill value.
    std::memset(memory_->Data(), fill, memory_->Size());
    SurfaceGrid *grid = Record();
    grid->Kind = kind;
    grid->CountI = countI;
    grid->CountJ = countJ;
}

std::vector<Dbl3D> GridRecord::Points() const
{
    // Negative counts clamp to zero, which yields an empty list.
    const auto countI = static_cast<std::size_t>(std::max(CountI(), 0));
    const auto countJ = static_cast<std::size_t>(std::max(CountJ(), 0));
    std::vector<Dbl3D> points;
    points.reserve(countI * countJ);
    for (std::size_t i = 0; i < countI; ++i) {
        for (std::size_t j = 0; j < countJ; ++j) {
            points.push_back(Point(i, j));
        }
    }
    return points;
}

std::vector<unsigned char> GridRecord::Bytes() const
{
    // Covers the whole memory, slack after the record included.
    return {memory_->Data(), memory_->Data() + memory_->Size()};
}

} // namespace hostkit
