// SPDX-License-Identifier: MIT
// The time step on arbitrary particle arrays and links, inside the host's
// limits and beyond them: any doubles (NaN, infinities, subnormals), any
// Pinned byte and Method, links whose Index points outside the array, counts
// of 0 or less, a stored count whose high half is set or whose low half says
// less than the array holds. Every host record is allocated at exactly its
// size, so AddressSanitizer sees a read or write one byte past any of them.
//
// Limits the module cannot see are kept: LinkCount never exceeds the links
// stored, and the stored count never says more than the array holds.
//
// After each step, whatever the values:
// - every particle within the count has NewPos and NewVel (+0, +0, +0), a
//   pinned one keeps its Pos bit for bit and takes its old NewVel as Vel;
// - Pinned, the reserved bytes, LinkCount and Links, the links themselves,
//   the stored count and every particle beyond the count are unchanged;
// - a free particle without links under semi-implicit Euler moves by gravity
//   and damping alone, computed here from the formulas;
// - every particle within the count has the bits of the independent
//   reference step (testkit), run on the links inside the array, NaN
//   payloads and signs included: both hold the operand order of every + and
//   *, so even the NaN that survives is fixed;
// - the same cloth with its particles in another order (links renumbered)
//   gives the same particles, bit for bit: all particles are integrated
//   against the start of the step, whatever the order of the visit.
#include "Bits.h"
#include "GuardedRecords.h"
#include "ReferenceStep.h"
#include "dynamics/Step.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr int MaxParticles = 40;
constexpr int MaxLinks = 8;

double Interesting(FuzzedDataProvider &in)
{
    static const double Table[] = {
        0.0,
        -0.0,
        1.0,
        -1.0,
        0.5,
        2.0,
        5.0,
        0.001,
        1e-3,
        0.48,
        0.4,
        1e-300,
        -1e-300,
        1e300,
        -1e300,
        DBL_MAX,
        -DBL_MAX,
        DBL_MIN,
        4.9406564584124654e-324,
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
        1e10,
        -1e10,
        3.0,
        0.1,
    };
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        // Any bit pattern at all.
        const auto bits = in.ConsumeIntegral<std::uint64_t>();
        double d = 0.0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    if (in.ConsumeBool()) {
        return in.PickValueInArray(Table);
    }
    return static_cast<double>(in.ConsumeIntegralInRange(-8, 8)) * 0.25;
}

Dbl3D Vector(FuzzedDataProvider &in)
{
    // X, Y and Z are drawn in this order.
    const double x = Interesting(in);
    const double y = Interesting(in);
    const double z = Interesting(in);
    return Dbl3D{x, y, z};
}

bool SameBits(const void *a, const void *b, std::size_t n)
{
    return std::memcmp(a, b, n) == 0;
}

[[noreturn]] void Fail(const char *what, int particle)
{
    (void)std::fprintf(stderr, "step: %s (particle %d)\n", what, particle);
    std::abort();
}

// One particle as the fuzzer made it: its record and its links.
struct Blueprint {
    ClothParticle record{};
    std::vector<SpringLink> links; // exactly LinkCount of them when it is positive
};

// Host storage for a whole array, each piece allocated at its exact size.
class HostCloth {
public:
    HostCloth(const std::vector<Blueprint> &particles, std::uint64_t stored, bool nullArray)
        : particles_(particles.size(), static_cast<std::int64_t>(stored), clothtest::Placement::Exact),
          links_(particles.size(), nullptr)
    {
        for (std::size_t k = 0; k < particles.size(); ++k) {
            ClothParticle record = particles[k].record;
            if (!particles[k].links.empty()) {
                const std::size_t bytes = particles[k].links.size() * sizeof(SpringLink);
                links_[k] = static_cast<SpringLink *>(std::malloc(bytes));
                std::memcpy(links_[k], particles[k].links.data(), bytes);
                record.Links = links_[k];
            }
            std::memcpy(&particles_[k], &record, sizeof record);
        }
        variable_ = nullArray ? nullptr : particles_.First();
    }
    HostCloth(const HostCloth &) = delete;
    HostCloth &operator=(const HostCloth &) = delete;
    ~HostCloth()
    {
        for (SpringLink *links : links_) {
            std::free(links);
        }
    }

    [[nodiscard]] ClothParticle *const *Variable() const { return &variable_; }
    [[nodiscard]] const ClothParticle &operator[](std::size_t k) const { return particles_[k]; }
    [[nodiscard]] const SpringLink *Links(std::size_t k) const { return links_[k]; }
    [[nodiscard]] std::int64_t StoredCount() const { return particles_.StoredCount(); }

private:
    clothtest::HostParticles particles_;
    ClothParticle *variable_ = nullptr;
    std::vector<SpringLink *> links_;
};

// Euler for a free particle without springs, straight from the formulas:
// gravity alone stays below the cap, damping is subtracted after it. Plus
// and Times hold the operands of + and * in the formulas' order.
void EulerWithoutLinks(const ClothParticle &before, const ClothSettings &s, Dbl3D &pos, Dbl3D &vel)
{
    using clothtest::Plus;
    using clothtest::Times;
    const double mass = 0.001;
    const double dt = 0.005;
    const double ax = (0.0 / mass) - Times(before.Vel.X, s.C);
    const double ay = (0.0 / mass) - Times(before.Vel.Y, s.C);
    const double az = ((0.0 / mass) - 0.4) - Times(before.Vel.Z, s.C);
    vel =
        Dbl3D{Plus(before.Vel.X, Times(ax, dt)), Plus(before.Vel.Y, Times(ay, dt)), Plus(before.Vel.Z, Times(az, dt))};
    pos = Dbl3D{Plus(before.Pos.X, Times(vel.X, dt)), Plus(before.Pos.Y, Times(vel.Y, dt)),
                Plus(before.Pos.Z, Times(vel.Z, dt))};
}

// The particles within the count stepped by the reference step, which
// assumes every link lies inside the array: it gets only those (the module
// skips the others).
void CheckAgainstReference(const std::vector<Blueprint> &made, const HostCloth &after, std::int32_t visible,
                           const ClothSettings &settings)
{
    std::vector<ClothParticle> expected(static_cast<std::size_t>(visible));
    std::vector<std::vector<SpringLink>> kept(expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        expected[k] = made[k].record;
        for (const SpringLink &l : made[k].links) {
            if (l.Index >= 0 && l.Index < visible) {
                kept[k].push_back(l);
            }
        }
        if (expected[k].LinkCount > 0) {
            expected[k].Links = kept[k].data();
            expected[k].LinkCount = static_cast<std::int32_t>(kept[k].size());
        }
    }
    clothref::ReferenceStep(expected.data(), visible, settings);
    for (std::size_t k = 0; k < expected.size(); ++k) {
        if (!SameBits(&after[k], &expected[k], offsetof(ClothParticle, Pinned))) {
            Fail("the step differs from the reference step", static_cast<int>(k));
        }
    }
}

void CheckStep(const std::vector<Blueprint> &made, const HostCloth &after, std::int64_t visible,
               const ClothSettings &settings)
{
    static const Dbl3D Zero{0.0, 0.0, 0.0};
    for (std::size_t k = 0; k < made.size(); ++k) {
        const ClothParticle &was = made[k].record;
        const ClothParticle &now = after[k];
        const int id = static_cast<int>(k);
        if (!SameBits(&now.Pinned, &was.Pinned, 4) || now.LinkCount != was.LinkCount) {
            Fail("Pinned, the reserved bytes or LinkCount changed", id);
        }
        if (!made[k].links.empty()) {
            if (now.Links != after.Links(k) ||
                !SameBits(after.Links(k), made[k].links.data(), made[k].links.size() * sizeof(SpringLink))) {
                Fail("the links changed", id);
            }
        } else if (now.Links != was.Links) {
            Fail("Links changed", id);
        }
        if (static_cast<std::int64_t>(k) >= visible) {
            if (!SameBits(&now, &was, offsetof(ClothParticle, Pinned))) {
                Fail("a particle beyond the count changed", id);
            }
            continue;
        }
        if (!SameBits(&now.NewPos, &Zero, sizeof Zero) || !SameBits(&now.NewVel, &Zero, sizeof Zero)) {
            Fail("NewPos or NewVel is not (+0, +0, +0) after the step", id);
        }
        if (was.Pinned != 0) {
            if (!SameBits(&now.Pos, &was.Pos, sizeof(Dbl3D)) || !SameBits(&now.Vel, &was.NewVel, sizeof(Dbl3D))) {
                Fail("a pinned particle moved, or its Vel is not its old NewVel", id);
            }
        } else if (was.LinkCount <= 0 && settings.Method != 1 && settings.Method != 2) {
            Dbl3D pos{};
            Dbl3D vel{};
            EulerWithoutLinks(was, settings, pos, vel);
            if (!SameBits(&now.Pos, &pos, sizeof pos) || !SameBits(&now.Vel, &vel, sizeof vel)) {
                Fail("a free particle without links does not follow gravity and damping", id);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);

    ClothSettings settings{};
    settings.K0 = Interesting(in);
    settings.K1 = Interesting(in);
    settings.C = Interesting(in);
    settings.T0 = in.ConsumeIntegral<std::int32_t>();
    settings.Method = in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 2) : in.ConsumeIntegral<std::int32_t>();

    const int n = in.ConsumeIntegralInRange(0, MaxParticles);
    // The stored count: its low half (as a signed count) never says more than
    // the array holds; its high half may hold anything.
    std::int64_t low = n;
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        low = in.ConsumeIntegralInRange<std::int64_t>(std::numeric_limits<std::int32_t>::min(), n);
    }
    const auto high = static_cast<std::uint64_t>(in.ConsumeBool() ? in.ConsumeIntegral<std::uint32_t>() : 0U);
    const std::uint64_t stored = (high << 32) | static_cast<std::uint32_t>(static_cast<std::int32_t>(low));
    const bool nullArray = in.ConsumeIntegralInRange(0, 31) == 0;
    const std::int64_t visible = nullArray ? 0 : std::max<std::int64_t>(low, 0);

    std::vector<Blueprint> made(static_cast<std::size_t>(n));
    for (Blueprint &b : made) {
        ClothParticle &p = b.record;
        p.Pos = Vector(in);
        p.Vel = Vector(in);
        p.NewPos = in.ConsumeBool() ? Vector(in) : Dbl3D{};
        p.NewVel = in.ConsumeBool() ? Vector(in) : Dbl3D{};
        p.Pinned = in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegral<std::uint8_t>() : 0;
        for (std::uint8_t &r : p.Reserved) {
            r = in.ConsumeIntegral<std::uint8_t>();
        }
        const int links = in.ConsumeIntegralInRange(-1, MaxLinks);
        if (links > 0) {
            p.LinkCount = links;
            b.links.resize(static_cast<std::size_t>(links));
            for (SpringLink &l : b.links) {
                // Mostly a neighbour in the array; now and then one just
                // outside it, or any index at all.
                switch (in.ConsumeIntegralInRange(0, 7)) {
                case 0:
                    l.Index = in.ConsumeIntegral<std::int32_t>();
                    break;
                case 1:
                    l.Index = in.ConsumeIntegralInRange(-2, n + 1);
                    break;
                default:
                    l.Index = in.ConsumeIntegralInRange(0, std::max(n - 1, 0));
                    break;
                }
                for (std::uint8_t &r : l.Reserved) {
                    r = in.ConsumeIntegral<std::uint8_t>();
                }
                l.RestLength = Interesting(in);
            }
        } else {
            // No springs: Links is not read, so it may point anywhere.
            p.LinkCount = links == 0 ? 0 : std::min(in.ConsumeIntegral<std::int32_t>(), 0);
            // NOLINTNEXTLINE(performance-no-int-to-ptr): an address never to read
            p.Links = in.ConsumeBool() ? nullptr : reinterpret_cast<SpringLink *>(std::uintptr_t{0x10});
        }
    }

    HostCloth cloth(made, stored, nullArray);
    cloth::StepCloth(cloth.Variable(), settings);
    if (cloth.StoredCount() != static_cast<std::int64_t>(stored)) {
        Fail("the stored count changed", -1);
    }
    CheckStep(made, cloth, visible, settings);
    CheckAgainstReference(made, cloth, static_cast<std::int32_t>(visible), settings);

    // The same cloth visited in another order: reverse the particles within
    // the count and renumber the links that point among them.
    if (visible >= 2) {
        const auto count = static_cast<std::int32_t>(visible);
        const auto moved = [count](std::int32_t k) { return (k >= 0 && k < count) ? count - 1 - k : k; };
        std::vector<Blueprint> reversed = made;
        for (std::int32_t k = 0; k < count; ++k) {
            reversed[static_cast<std::size_t>(moved(k))] = made[static_cast<std::size_t>(k)];
        }
        for (Blueprint &b : reversed) {
            for (SpringLink &l : b.links) {
                l.Index = moved(l.Index);
            }
        }
        HostCloth other(reversed, stored, false);
        cloth::StepCloth(other.Variable(), settings);
        for (std::int32_t k = 0; k < count; ++k) {
            const ClothParticle &a = cloth[static_cast<std::size_t>(k)];
            const ClothParticle &b = other[static_cast<std::size_t>(moved(k))];
            if (!SameBits(&a, &b, offsetof(ClothParticle, Pinned))) {
                Fail("the result depends on the order of the particles", k);
            }
        }
    }
    return 0;
}
