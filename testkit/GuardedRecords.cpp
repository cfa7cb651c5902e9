#include "GuardedRecords.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>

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
    munmap(base_, mapped_);
#endif
}

RecordStorage::RecordStorage(std::size_t bytes, Placement placement)
{
    switch (placement) {
    case Placement::Heap:
        // Still a guarded region, with a page of slack after the end.
        guarded_.emplace(bytes + 4096);
        data_ = guarded_->Data();
        size_ = guarded_->Size();
        break;
    case Placement::BeforeGuard:
        guarded_.emplace(bytes);
        data_ = guarded_->Data();
        size_ = guarded_->Size();
        break;
    case Placement::Exact:
        exact_ = std::make_unique<unsigned char[]>(bytes == 0 ? 1 : bytes);
        data_ = exact_.get();
        size_ = bytes;
        break;
    }
}

HostParticles::HostParticles(std::size_t count, Placement placement)
    : HostParticles(count, static_cast<std::int64_t>(count), placement)
{
}

HostParticles::HostParticles(std::size_t count, std::int64_t storedCount, Placement placement)
    : count_(count), storage_(sizeof(std::int64_t) + (count * sizeof(ClothParticle)), placement)
{
    std::memset(storage_.Data(), 0, storage_.Size());
    variable_ = reinterpret_cast<ClothParticle *>(storage_.Data() + sizeof(std::int64_t));
    SetStoredCount(storedCount);
}

void HostParticles::SetStoredCount(std::int64_t count)
{
    std::memcpy(storage_.Data(), &count, sizeof count);
}

std::int64_t HostParticles::StoredCount() const
{
    std::int64_t count = 0;
    std::memcpy(&count, storage_.Data(), sizeof count);
    return count;
}

std::vector<unsigned char> HostParticles::Bytes() const
{
    const auto *begin = reinterpret_cast<const unsigned char *>(variable_);
    return {begin, begin + (count_ * sizeof(ClothParticle))};
}

std::vector<unsigned char> HostParticles::StateBytes() const
{
    std::vector<unsigned char> bytes;
    bytes.reserve(count_ * offsetof(ClothParticle, Links));
    for (std::size_t i = 0; i < count_; ++i) {
        const auto *first = reinterpret_cast<const unsigned char *>(&variable_[i]);
        bytes.insert(bytes.end(), first, first + offsetof(ClothParticle, Links));
    }
    return bytes;
}

HostGrid::HostGrid(std::uint8_t kind, std::int32_t countI, std::int32_t countJ, std::size_t blocks, Placement placement)
    : blocks_(blocks), storage_(ClothGridBytes(blocks), placement)
{
    std::memset(storage_.Data(), Sentinel, storage_.Size());
    SurfaceGrid *grid = Record();
    grid->Kind = kind;
    grid->CountI = countI;
    grid->CountJ = countJ;
}

const Dbl3D &HostGrid::Point(std::size_t i, std::size_t j) const
{
    return Record()->Points[i][j];
}

std::vector<unsigned char> HostGrid::Bytes() const
{
    return {storage_.Data(), storage_.Data() + storage_.Size()};
}

} // namespace clothtest
