// SPDX-License-Identifier: MIT
// The grid write-back on arbitrary grids and particle arrays, inside the
// host's limits and beyond them. Each host record starts right after an
// inaccessible page, and AddressSanitizer is told that the bytes after its
// end are not the host's, so a read or write one byte outside it is caught.
// Inside the limits the grid must come out as a plain, separate
// reading of the write-back rules says; beyond them the module may write or
// skip, but never outside the records, and never the grid's header or the
// particles.
//
// The fuzzer only breaks limits that the module can see from the records
// (counts against the stored element count, CountJ above 257, a seamed grid
// without columns, a stored count whose high half is set). A grid record
// shorter than its CountI is invisible to the module, so a grid is always
// given as many blocks as its CountI, unless the counts break a visible limit
// or address no point at all.
//
// Speed: the records live in two regions mapped once for the whole run, not
// allocated per input. The particles are written once and then made
// read-only (but for the page that holds the stored count), so a write by
// the module faults at once; only the bytes a record lacks are marked
// inaccessible anew for each input.
#include "uPluginDef.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr std::int64_t MaxBlocks = 72;
constexpr std::int64_t MaxParticles = 20000;
constexpr std::int64_t SlotsPerBlock = CLOTH_GRID_SLOTS_PER_BLOCK;

// The particles a grid needs and whether its counts are within the limits
// that the module can check, straight from the table of grid kinds.
struct Need {
    bool countsValid = true;
    std::int64_t particles = 0;
    bool writes = false; // whether the rules write any point at all
};

Need NeedOf(std::uint8_t kind, std::int64_t ci, std::int64_t cj)
{
    Need need;
    switch (kind) {
    case GridSphere:
        need.countsValid = ci >= 1 && cj >= 1 && cj <= 257;
        need.particles = cj >= 2 ? ((cj - 2) * (ci - 1)) + 2 : 1;
        need.writes = ci >= 1;
        break;
    case GridTorus:
        need.countsValid = ci >= 1 && cj >= 1 && cj <= 257;
        need.particles = (ci - 1) * (cj - 1);
        need.writes = ci >= 1 && cj >= 1;
        break;
    case GridSheet:
        need.countsValid = cj <= 257;
        need.particles = (ci > 0 && cj > 0) ? ci * cj : 0;
        need.writes = ci > 0 && cj > 0;
        break;
    case GridCylinder:
        need.countsValid = ci >= 1 && cj <= 257;
        need.particles = cj > 0 ? (ci - 1) * cj : 0;
        need.writes = cj > 0 && ci >= 1;
        break;
    default:
        need.writes = false;
        break;
    }
    return need;
}

// Memory mapped once, between two inaccessible pages. A record starts at the
// beginning; AddressSanitizer sees only its bytes as accessible, the rest of
// the region as someone else's.
class Region {
public:
    explicit Region(std::size_t capacity)
    {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        capacity_ = (capacity + page_ - 1) / page_ * page_;
        void *map = mmap(nullptr, capacity_ + (2 * page_), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            std::abort();
        }
        base_ = static_cast<unsigned char *>(map) + page_;
        mprotect(base_ - page_, page_, PROT_NONE);
        mprotect(base_ + capacity_, page_, PROT_NONE);
        ASAN_POISON_MEMORY_REGION(base_, capacity_);
    }
    Region(const Region &) = delete;
    Region &operator=(const Region &) = delete;
    ~Region() = default; // mapped for the whole run

    // Makes the first size bytes the record's and the rest inaccessible,
    // changing only what differs from the previous record (sizes are
    // multiples of 8, which the poisoning needs to be exact).
    unsigned char *Use(std::size_t size)
    {
        if (size > used_) {
            ASAN_UNPOISON_MEMORY_REGION(base_ + used_, size - used_);
        } else if (size < used_) {
            ASAN_POISON_MEMORY_REGION(base_ + size, used_ - size);
        }
        used_ = size;
        return base_;
    }

    // Makes everything after the first page read-only.
    void ProtectAfterFirstPage() { mprotect(base_ + page_, capacity_ - page_, PROT_READ); }

    [[nodiscard]] std::size_t Page() const { return page_; }

private:
    std::size_t page_ = 0;
    std::size_t capacity_ = 0;
    unsigned char *base_ = nullptr;
    std::size_t used_ = 0;
};

constexpr std::size_t CountBytes = sizeof(std::uint64_t);

// The particle array: the stored count, then MaxParticles elements whose
// bytes never change after the start. An array of n elements is the first n.
class ParticleStore {
public:
    ParticleStore() : region_(CountBytes + (MaxParticles * sizeof(ClothParticle)))
    {
        unsigned char *base = region_.Use(CountBytes + (MaxParticles * sizeof(ClothParticle)));
        auto *particles = reinterpret_cast<ClothParticle *>(base + CountBytes);
        for (std::int64_t k = 0; k < MaxParticles; ++k) {
            std::memset(&particles[k], static_cast<int>(k & 0x7F), sizeof(ClothParticle));
            const auto v = static_cast<double>(k);
            particles[k].Pos = Dbl3D{v, -v, v + 0.5};
        }
        firstPage_.assign(base, base + region_.Page());
        region_.ProtectAfterFirstPage();
    }

    // The array of n elements with the given stored count.
    ClothParticle *Array(std::int64_t n, std::uint64_t stored)
    {
        unsigned char *base = region_.Use(CountBytes + (static_cast<std::size_t>(n) * sizeof(ClothParticle)));
        std::memcpy(base, &stored, sizeof stored);
        std::memcpy(firstPage_.data(), &stored, sizeof stored);
        bytes_ = CountBytes + (static_cast<std::size_t>(n) * sizeof(ClothParticle));
        return reinterpret_cast<ClothParticle *>(base + CountBytes);
    }

    // Whether the stored count and the elements in the writable page are as
    // written (the other pages cannot be written at all).
    [[nodiscard]] bool Unchanged(const ClothParticle *array) const
    {
        const auto *base = reinterpret_cast<const unsigned char *>(array) - CountBytes;
        const std::size_t checked = bytes_ < firstPage_.size() ? bytes_ : firstPage_.size();
        return std::memcmp(base, firstPage_.data(), checked) == 0;
    }

private:
    Region region_;
    std::vector<unsigned char> firstPage_; // its bytes as they must stay
    std::size_t bytes_ = 0;
};

unsigned char *PointAt(void *grid, std::int64_t i, std::int64_t j)
{
    return static_cast<unsigned char *>(grid) + offsetof(SurfaceGrid, Points) +
           (sizeof(Dbl3D) * static_cast<std::size_t>((i * SlotsPerBlock) + j));
}

// The write-back rules, step by step, on a copy of the grid. Only called
// within the limits, where every index below lies inside the records.
void ReferenceWriteBack(void *grid, std::uint8_t kind, std::int64_t ci, std::int64_t cj, const ClothParticle *p)
{
    const auto fromParticle = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        std::memcpy(PointAt(grid, i, j), &p[k].Pos, sizeof(Dbl3D));
    };
    const auto fromPoint = [&](std::int64_t i, std::int64_t j, std::int64_t fi, std::int64_t fj) {
        std::memmove(PointAt(grid, i, j), PointAt(grid, fi, fj), sizeof(Dbl3D));
    };
    switch (kind) {
    case GridSphere:
        for (std::int64_t i = 0; i < ci; ++i) {
            fromParticle(i, 0, 0);
        }
        for (std::int64_t j = 1; j <= cj - 2; ++j) {
            for (std::int64_t i = 0; i <= ci - 2; ++i) {
                fromParticle(i, j, i + ((j - 1) * (ci - 1)) + 1);
            }
            fromPoint(ci - 1, j, 0, j);
        }
        for (std::int64_t i = 0; i < ci; ++i) {
            fromParticle(i, cj - 1, cj - 1 == 0 ? 0 : ((cj - 2) * (ci - 1)) + 1);
        }
        break;
    case GridTorus:
        for (std::int64_t j = 0; j <= cj - 2; ++j) {
            for (std::int64_t i = 0; i <= ci - 2; ++i) {
                fromParticle(i, j, i + (j * (ci - 1)));
            }
            fromPoint(ci - 1, j, 0, j);
        }
        for (std::int64_t i = 0; i < ci; ++i) {
            fromPoint(i, cj - 1, i, 0);
        }
        break;
    case GridSheet:
        for (std::int64_t j = 0; j < cj; ++j) {
            for (std::int64_t i = 0; i < ci; ++i) {
                fromParticle(i, j, i + (j * ci));
            }
        }
        break;
    case GridCylinder:
        for (std::int64_t j = 0; j < cj; ++j) {
            for (std::int64_t i = 0; i <= ci - 2; ++i) {
                fromParticle(i, j, i + (j * (ci - 1)));
            }
            fromPoint(ci - 1, j, 0, j);
        }
        break;
    default:
        break;
    }
}

// Points from a fixed pseudo-random sequence, so no two points are alike and
// a point copied from the wrong point shows even where no particle is
// written. Made once: every grid starts with the first of these bytes.
std::vector<unsigned char> PointNoise()
{
    std::vector<unsigned char> bytes(ClothGridBytes(MaxBlocks) - offsetof(SurfaceGrid, Points));
    std::uint64_t noise = 0x9E3779B97F4A7C15ULL;
    for (unsigned char &b : bytes) {
        noise = (noise * 6364136223846793005ULL) + 1442695040888963407ULL;
        b = static_cast<unsigned char>(noise >> 56U);
    }
    return bytes;
}

std::int32_t Count(FuzzedDataProvider &in, std::int32_t low, std::int32_t high)
{
    // Mostly small counts, where the grids are; sometimes any 32-bit value.
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
        return in.ConsumeIntegral<std::int32_t>();
    }
    return in.ConsumeIntegralInRange(low, high);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const int kindChoice = in.ConsumeIntegralInRange(0, 4);
    const std::uint8_t kind =
        kindChoice < 4 ? static_cast<std::uint8_t>(kindChoice) : in.ConsumeIntegral<std::uint8_t>();
    const std::int32_t ci = Count(in, -2, 40);
    const std::int32_t cj = Count(in, -2, 260);
    const Need need = NeedOf(kind, ci, cj);

    // The array: often exactly what the grid needs, give or take one.
    std::int64_t n = 0;
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        n = need.particles + in.ConsumeIntegralInRange(-2, 2);
        break;
    case 1:
        n = in.ConsumeIntegralInRange<std::int64_t>(0, 64);
        break;
    default:
        n = in.ConsumeIntegralInRange<std::int64_t>(0, MaxParticles);
        break;
    }
    if (n < 0 || n > MaxParticles) {
        n = 0;
    }
    // The stored count: its low half (as a signed count) never says more than
    // the array holds; its high half may hold anything.
    std::int64_t low = n;
    if (in.ConsumeBool()) {
        low = in.ConsumeIntegralInRange<std::int64_t>(std::numeric_limits<std::int32_t>::min(), n);
    }
    const auto high = static_cast<std::uint64_t>(in.ConsumeBool() ? in.ConsumeIntegral<std::uint32_t>() : 0U);
    const std::uint64_t stored = (high << 32) | static_cast<std::uint32_t>(static_cast<std::int32_t>(low));
    const bool nullArray = in.ConsumeIntegralInRange(0, 15) == 0;
    const std::int64_t visible = nullArray ? 0 : (low > 0 ? low : 0);

    // Blocks: exactly CountI, or fewer only where the module must see that
    // the grid cannot be written.
    const bool visiblyBroken = !need.countsValid || need.particles > visible;
    std::int64_t blocks = ci;
    if (ci < 0 || ci > MaxBlocks) {
        blocks = in.ConsumeIntegralInRange<std::int64_t>(0, 2);
    }
    if (blocks < ci && need.writes && !visiblyBroken) {
        return 0; // the host would break a limit that the module cannot see
    }

    static ParticleStore store;
    static Region gridRegion(ClothGridBytes(MaxBlocks));
    static const std::vector<unsigned char> noise = PointNoise();
    static std::vector<unsigned char> expected(ClothGridBytes(MaxBlocks));

    ClothParticle *particles = store.Array(n, stored);
    ClothParticle *variable = nullArray ? nullptr : particles;

    const std::size_t gridSize = ClothGridBytes(static_cast<std::size_t>(blocks));
    auto *grid = reinterpret_cast<SurfaceGrid *>(gridRegion.Use(gridSize));
    std::memset(grid, 0xA5, offsetof(SurfaceGrid, Points));
    grid->Kind = kind;
    grid->CountI = ci;
    grid->CountJ = cj;
    std::memcpy(reinterpret_cast<unsigned char *>(grid) + offsetof(SurfaceGrid, Points), noise.data(),
                gridSize - offsetof(SurfaceGrid, Points));
    std::memcpy(expected.data(), grid, gridSize);

    cloth::WriteBackGrid(grid, &variable);

    if (!store.Unchanged(particles)) {
        std::abort(); // the particles or their count changed
    }
    if (std::memcmp(grid, expected.data(), offsetof(SurfaceGrid, Points)) != 0) {
        std::abort(); // the header changed
    }
    if (!visiblyBroken) {
        ReferenceWriteBack(expected.data(), kind, ci, cj, particles);
    }
    // A grid that visibly breaks a limit is skipped as a whole.
    if (std::memcmp(grid, expected.data(), gridSize) != 0) {
        std::abort(); // the points differ from the rules
    }
    return 0;
}
