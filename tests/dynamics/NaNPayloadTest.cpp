// SPDX-License-Identifier: MIT
// Which NaN a step gives, as a host sees it through Cloth.kzm: every NaN
// result carries the payload and sign that the formulas' operations, in
// their order and with their operands in their order, give it. x86 keeps the
// payload of a NaN operand (quieted) and, where both operands are NaN, the
// first one's. A spring whose length is not > 0 (here: NaN) has the
// direction (0, 0, 0), so all three components of its force are +0 times
// the signed size, that is the size's NaN, whatever NaN the vector to the
// neighbour holds.
//
// A signalling NaN comes out quiet (its quiet bit set) from every operation
// that it enters, and where it is the second operand and a quiet NaN the
// first, x86 keeps the first one. Settings and rest lengths are never
// written, so they are still signalling at every step.
#include "DynamicsSupport.h"
#include "ReferenceStep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using clothtest::Bits;
using clothtest::FromBits;
using clothtest::MakeSettings;
using clothtest::ModuleStep;
using clothtest::SameBits;
using clothtest::TestCloth;

// Quiet NaNs with payloads of their own.
constexpr std::uint64_t NaN1 = 0x7FF9000000000001;
constexpr std::uint64_t NaN2 = 0x7FFA000000000002;
constexpr std::uint64_t NaN3 = 0xFFFB000000000003; // negative
constexpr std::uint64_t NaN4 = 0x7FFC000000000004;
// Signalling NaNs (quiet bit clear), and the same quieted.
constexpr std::uint64_t Signalling5 = 0x7FF0000000000005;
constexpr std::uint64_t Quieted5 = 0x7FF8000000000005;
constexpr std::uint64_t Signalling6 = 0xFFF4000000000006; // negative
constexpr std::uint64_t Quieted6 = 0xFFFC000000000006;

struct Bits3 {
    std::uint64_t X, Y, Z;
};

Dbl3D Vector(const Bits3 &bits)
{
    return {FromBits(bits.X), FromBits(bits.Y), FromBits(bits.Z)};
}

const std::uint64_t Zero = 0;
const std::uint64_t One = 0x3FF0000000000000;  // 1.0
const std::uint64_t Two = 0x4000000000000000;  // 2.0
const std::uint64_t Five = 0x4014000000000000; // 5.0

// One free particle linked to one pinned neighbour, K0 = 5, one step; the
// free particle's Pos and Vel afterwards, bit for bit.
struct Case {
    const char *Name;
    std::int32_t Method;
    Bits3 Pos;       ///< of the free particle
    Bits3 Vel;       ///< of the free particle
    Bits3 Neighbour; ///< Pos of the pinned one
    std::uint64_t RestLength;
    std::uint64_t K1;
    std::uint64_t C;
    Bits3 NewPos;
    Bits3 NewVel;
};

// D = Neighbour - Pos = (NaN1, 0, NaN2): its length is
// sqrt((NaN1 + 0) + NaN2) = NaN1, the stretch NaN1 - 1 = NaN1, and the size
// NaN1 * K1 = NaN1 (NaN > 0 is false); the force is (0, 0, 0) * NaN1.
// clang-format off
const Case cases[] = {
    // name, Method, Pos, Vel, neighbour's Pos, RestLength, K1, C; Pos and Vel after the step
    {"NaN length, Euler", 0, {NaN1, Zero, Zero}, {Zero, Zero, Zero}, {One, Zero, NaN2}, One, Five, One,
     {NaN1, NaN1, NaN1}, {NaN1, NaN1, NaN1}},
    {"NaN length, Heun", 1, {NaN1, Zero, Zero}, {Zero, Zero, Zero}, {One, Zero, NaN2}, One, Five, One,
     {NaN1, NaN1, NaN1}, {NaN1, NaN1, NaN1}},
    {"NaN length, Runge-Kutta", 2, {NaN1, Zero, Zero}, {Zero, Zero, Zero}, {One, Zero, NaN2}, One, Five, One,
     {NaN1, NaN1, NaN1}, {NaN1, NaN1, NaN1}},
    // The damping term and the updates put the velocity first: NewVel.X =
    // NaN3 + a.X * dt keeps NaN3, NewPos.X = NaN1 + NewVel.X * dt keeps NaN1.
    {"NaN length and a NaN velocity, Euler", 0, {NaN1, Zero, Zero}, {NaN3, Zero, Zero}, {One, Zero, NaN2}, One, Five,
     One, {NaN1, NaN1, NaN1}, {NaN3, NaN1, NaN1}},
    // A neighbour at the trial position: length 0, stretch -1, so K1 = NaN4
    // makes the size NaN4, and the direction (0, 0, 0) spreads it to all
    // three components.
    {"zero length and a NaN stiffness, Euler", 0, {Zero, Zero, Zero}, {Zero, Zero, Zero}, {Zero, Zero, Zero}, One, NaN4,
     One, {NaN4, NaN4, NaN4}, {NaN4, NaN4, NaN4}},
    {"zero length and a NaN stiffness, Runge-Kutta", 2, {Zero, Zero, Zero}, {Zero, Zero, Zero}, {Zero, Zero, Zero}, One,
     NaN4, One, {NaN4, NaN4, NaN4}, {NaN4, NaN4, NaN4}},
    // A length of 2 > 0: the direction is (1, 0, 0) and the size the rest
    // length's NaN: 2 - NaN2 = NaN2, times K0 or K1 (NaN2 > 0 is false).
    {"NaN rest length, Heun", 1, {Zero, Zero, Zero}, {Zero, Zero, Zero}, {Two, Zero, Zero}, NaN2, Five, One,
     {NaN2, NaN2, NaN2}, {NaN2, NaN2, NaN2}},
    // A signalling NaN alone comes out quieted: D.X = 1 - Signalling6, and
    // everything after it, the new position (Pos.X first) included.
    {"signalling NaN position, Euler", 0, {Signalling6, Zero, Zero}, {Zero, Zero, Zero}, {One, Zero, Zero}, One, Five,
     One, {Quieted6, Quieted6, Quieted6}, {Quieted6, Quieted6, Quieted6}},
    {"signalling NaN position, Runge-Kutta", 2, {Signalling6, Zero, Zero}, {Zero, Zero, Zero}, {One, Zero, Zero}, One,
     Five, One, {Quieted6, Quieted6, Quieted6}, {Quieted6, Quieted6, Quieted6}},
    // Quiet first, signalling second: the quiet one stays. The length is
    // NaN1 (from D.X = 1 - NaN1), the stretch NaN1 - Signalling5 = NaN1.
    {"quiet NaN length minus a signalling rest length, Euler", 0, {NaN1, Zero, Zero}, {Zero, Zero, Zero},
     {One, Zero, Zero}, Signalling5, Five, One, {NaN1, NaN1, NaN1}, {NaN1, NaN1, NaN1}},
    {"quiet NaN length minus a signalling rest length, Heun", 1, {NaN1, Zero, Zero}, {Zero, Zero, Zero},
     {One, Zero, Zero}, Signalling5, Five, One, {NaN1, NaN1, NaN1}, {NaN1, NaN1, NaN1}},
    // The stretch 2 - NaN2 = NaN2 takes K1: NaN2 * Signalling6 = NaN2.
    {"quiet NaN stretch times a signalling stiffness, Euler", 0, {Zero, Zero, Zero}, {Zero, Zero, Zero},
     {Two, Zero, Zero}, NaN2, Signalling6, One, {NaN2, NaN2, NaN2}, {NaN2, NaN2, NaN2}},
    // Damping: Vel * C = (NaN3 * Signalling5, 0 * Signalling5, ...) =
    // (NaN3, Quieted5, Quieted5), subtracted from a finite acceleration.
    {"quiet NaN velocity times a signalling damping, Euler", 0, {Zero, Zero, Zero}, {NaN3, Zero, Zero},
     {Two, Zero, Zero}, One, Five, Signalling5, {NaN3, Quieted5, Quieted5}, {NaN3, Quieted5, Quieted5}},
};
// clang-format on

TEST(NaNPayloads, FollowTheFormulas)
{
    for (const Case &c : cases) {
        // Particles 0 to 8 free and alike, so that every vector width fills
        // whole registers with the case, and particle 9 the pinned
        // neighbour of each.
        constexpr std::size_t free = 9;
        TestCloth cloth(free + 1);
        for (std::size_t i = 0; i < free; ++i) {
            cloth[i].Pos = Vector(c.Pos);
            cloth[i].Vel = Vector(c.Vel);
            cloth.AddLink(i, static_cast<std::int32_t>(free), FromBits(c.RestLength));
        }
        cloth[free].Pos = Vector(c.Neighbour);
        cloth[free].Pinned = 1;
        const ClothSettings settings = MakeSettings(5.0, FromBits(c.K1), FromBits(c.C), c.Method);
        // The reference step, which the other tests hold the module to,
        // gives these NaNs too.
        std::vector<ClothParticle> reference = cloth.Elements();
        clothref::ReferenceStep(reference.data(), static_cast<std::int32_t>(reference.size()), settings);
        ModuleStep(cloth, settings);
        for (std::size_t i = 0; i < free; ++i) {
            EXPECT_PRED_FORMAT2(SameBits, cloth[i].Pos, Vector(c.NewPos)) << c.Name << ", particle " << i;
            EXPECT_PRED_FORMAT2(SameBits, cloth[i].Vel, Vector(c.NewVel)) << c.Name << ", particle " << i;
            EXPECT_PRED_FORMAT2(SameBits, reference[i].Pos, Vector(c.NewPos)) << c.Name << ", reference " << i;
            EXPECT_PRED_FORMAT2(SameBits, reference[i].Vel, Vector(c.NewVel)) << c.Name << ", reference " << i;
        }
        EXPECT_EQ(Bits(cloth[free].Pos.Z), c.Neighbour.Z) << c.Name;
    }
}

TEST(NaNPayloads, RungeKuttaAddsTheSecondStageBeforeTheThird)
{
    // Stages that end in NaNs of their own, with a first stage that does
    // not: C = 800 makes DV1 = -4 V0, so the third trial position X0 + DX2 /
    // 2 is the mirror image of the second, X0 + DX1 / 2 = (s, 0, 0).
    // - At the second, the spring to (-T, 0, 0), T = sqrt(DBL_MAX), has a
    //   length whose square overflows: direction 0, size infinite, so its
    //   force is the processor's default NaN (0 * inf): DV2 = -NaN.
    // - At the third, the spring to (-s, 0, 0) has length 0, so the size
    //   (-5e138 * K1, K1 = NaN2) spreads NaN2: DV3 = NaN2.
    // - At the start both springs are stretched (K0 = 1) and finite.
    // NewVel = V0 + ((DV1 + (DV2 + DV3) * 2) + DV4) / 6 keeps DV2's NaN.
    constexpr double v = 4e141;
    constexpr double s = (v * 0.005) * 0.5;
    constexpr std::uint64_t defaultNaN = 0xFFF8000000000000;
    constexpr std::size_t free = 9;
    TestCloth cloth(free + 2);
    for (std::size_t i = 0; i < free; ++i) {
        cloth[i].Vel = {v, 0.0, 0.0};
        cloth.AddLink(i, free, 5e138);
        cloth.AddLink(i, free + 1, 0.0);
    }
    cloth[free].Pos = {-s, 0.0, 0.0};
    cloth[free].Pinned = 1;
    cloth[free + 1].Pos = {-1.3407807929942596e154, 0.0, 0.0};
    cloth[free + 1].Pinned = 1;
    ModuleStep(cloth, MakeSettings(1.0, FromBits(NaN2), 800.0, 2));
    for (std::size_t i = 0; i < free; ++i) {
        EXPECT_PRED_FORMAT2(SameBits, cloth[i].Vel, Vector({defaultNaN, defaultNaN, defaultNaN})) << "particle " << i;
    }
}

TEST(NaNPayloads, DoNotDependOnTheLanePartners)
{
    // The example particle beside ordinary ones, at every place of a group:
    // it keeps its own NaN, and the others their ordinary values.
    for (std::size_t place = 0; place < 9; ++place) {
        TestCloth cloth(10);
        for (std::size_t i = 0; i < 9; ++i) {
            cloth[i].Pos = {0.0, 0.5, 0.0};
            cloth.AddLink(i, 9, 1.0);
        }
        cloth[place].Pos = {FromBits(NaN1), 0.0, 0.0};
        cloth[9].Pos = {1.0, 0.0, FromBits(NaN2)};
        cloth[9].Pinned = 1;
        TestCloth other = cloth.Clone();
        other[place].Pos = {0.0, 0.5, 0.0};
        for (std::int32_t method : {0, 1, 2}) {
            TestCloth a = cloth.Clone();
            TestCloth b = other.Clone();
            ModuleStep(a, MakeSettings(5.0, 5.0, 1.0, method));
            ModuleStep(b, MakeSettings(5.0, 5.0, 1.0, method));
            for (std::size_t i = 0; i < 9; ++i) {
                if (i == place) {
                    EXPECT_PRED_FORMAT2(SameBits, a[i].Pos, Vector({NaN1, NaN1, NaN1}))
                        << "Method " << method << ", at " << place;
                } else {
                    EXPECT_PRED_FORMAT2(SameBits, a[i].Pos, b[i].Pos)
                        << "Method " << method << ", particle " << i << " beside " << place;
                }
            }
        }
    }
}

} // namespace
