// SPDX-License-Identifier: MIT
#include "GuardedRecords.h"

#include <cstddef>
#include <memory>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace clothtest {

namespace {

std::size_t PageSize()
{
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

} // namespace

// Rounds the request up to whole pages, maps one page more as the guard, and places data_ so the
// usable bytes end where the guard begins. Example with 4096-byte pages and bytes = 100:
// usablePages is 1, mapped_ is 8192 and data_ is base_ + 3996. With bytes = 0 the only page is the
// guard. data_ keeps only the alignment that bytes itself gives it.
GuardedRegion::GuardedRegion(std::size_t bytes) : size_(bytes)
{
    const std::size_t page = PageSize();
    const std::size_t usablePages = (bytes + page - 1) / page;
    mapped_ = (usablePages + 1) * page;
#ifdef _WIN32
    base_ = static_cast<unsigned char *>(VirtualAlloc(nullptr, mapped_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (base_ == nullptr || VirtualProtect(base_ + (usablePages * page), page, PAGE_NOACCESS, &old) == 0) {
        throw std::bad_alloc();
    }
#else
    void *map = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
        throw std::bad_alloc();
    }
    base_ = static_cast<unsigned char *>(map);
    if (mprotect(base_ + (usablePages * page), page, PROT_NONE) != 0) {
        throw std::bad_alloc();
    }
#endif
    // The usable bytes end exactly where the guard page begins.
    data_ = base_ + (usablePages * page) - bytes;
}

// Clearing other.base_ is what makes the moved-from destructor skip the unmapping, so the mapping
// is released once.
GuardedRegion::GuardedRegion(GuardedRegion &&other) noexcept
    : base_(other.base_), mapped_(other.mapped_), data_(other.data_), size_(other.size_)
{
    other.base_ = nullptr;
}

GuardedRegion::~GuardedRegion()
{
    if (base_ == nullptr) {
        return;
    }
#ifdef _WIN32
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    // munmap needs the whole length, guard page included, which is why mapped_ is kept;
    // VirtualFree with MEM_RELEASE takes size 0 and frees the whole reservation.
    munmap(base_, mapped_);
#endif
}

namespace {

// A guarded region as the memory of a host record.
class GuardedMemory final : public hostkit::RecordMemory {
public:
    explicit GuardedMemory(std::size_t bytes) : region_(bytes) {}

    [[nodiscard]] unsigned char *Data() const override { return region_.Data(); }
    [[nodiscard]] std::size_t Size() const override { return region_.Size(); }

private:
    GuardedRegion region_;
};

} // namespace

// Heap asks for 4096 extra bytes, so the record's own bytes are followed by a page of readable
// slack and only then by the guard; an overrun within that slack goes unnoticed here. BeforeGuard
// puts the record's last byte right before the guard. Exact leaves the switch and takes hostkit's
// heap storage, as does any other enum value.
std::unique_ptr<hostkit::RecordMemory> PlaceRecord(std::size_t bytes, Placement placement)
{
    switch (placement) {
    case Placement::Heap:
        // Still a guarded region, with a page of slack after the end.
        return std::make_unique<GuardedMemory>(bytes + 4096);
    case Placement::BeforeGuard:
        return std::make_unique<GuardedMemory>(bytes);
    case Placement::Exact:
        break;
    }
    return hostkit::HeapMemory(bytes);
}

// Delegates with the stored count equal to the real count, so the 8 bytes before element 0 tell
// the truth.
HostParticles::HostParticles(std::size_t count, Placement placement)
    : HostParticles(count, static_cast<std::int64_t>(count), placement)
{
}

// The storage is sized from count alone; storedCount only sets what the header says, so tests can
// make it larger or smaller than the array.
HostParticles::HostParticles(std::size_t count, std::int64_t storedCount, Placement placement)
    : hostkit::ParticleArray(count, storedCount, PlaceRecord(hostkit::ParticleArrayBytes(count), placement))
{
}

// Passes Sentinel as the fill byte, so every byte of the grid record, blocks included, starts as
// 0xA5.
HostGrid::HostGrid(std::uint8_t kind, std::int32_t countI, std::int32_t countJ, std::size_t blocks, Placement placement)
    : hostkit::GridRecord(kind, countI, countJ, blocks, PlaceRecord(ClothGridBytes(blocks), placement), Sentinel)
{
}

} // namespace clothtest
